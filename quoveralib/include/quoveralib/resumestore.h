// Downloads that arrived whole and passed their digest check, kept in the working folder
// by digest (the file's name is its lower-case MD5), so that a switch that was killed,
// lost its network or lost power does not fetch them again.
//
// Only checked bytes get a digest's name: a checked file is linked under it, checked bytes
// are written to a new file under it (over an existing one, through a part file and a
// rename). Nothing is synced to the disk: a power cut, a crash or a kill while the bytes
// are written may leave a kept file empty or short, and that is why every reuse hashes the
// file again; a file that no longer matches is removed and the object fetched again. So a
// kept file is never trusted by its name alone, and a name that is not a digest is never
// used as a path at all.
//
// Thread-safe: the download threads share one store. Every call taking a digest refuses
// (false, or std::errc::invalid_argument) one that is not Keepable.
//
// The folder is the store's own: from the first Tidy on, the store remembers which names
// it holds (the listing, then what it kept and removed since), and a digest it does not
// hold is answered without asking the file system. Before the first Tidy every question
// goes to the file system.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quovera {

// Kept files and their bytes.
struct KeptDownloads {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// The share of the room on the game's disk the kept downloads may take by default: of
// the free space with their own bytes counted as free.
inline constexpr uint64_t kKeptShareDivisor = 4;
// What the default budget never goes below: a disk that filled up during a switch still
// keeps what that switch downloaded (up to this much), for the next one once there is room.
inline constexpr uint64_t kMinKeptBudget = uint64_t{256} << 20;

class ResumeStore {
 public:
  // folder: the store's folder, ending in "/" (made by the working folder).
  //
  // With a base (a folder ending in "/" that holds the store's folder), checked downloads
  // below it are kept late: KeepCopyOf only notes them in a journal in the store's folder,
  // and KeepPending links them in. A switch that installs them never pays for the links;
  // one that does not calls KeepPending before it removes its downloads, and a switch
  // that was killed has the next one call it before anything is removed. A download the
  // switch installed before it was killed has no file left to keep: the game holds it.
  // Until then the noted download itself serves Find, Verify, ReadVerified and Place.
  explicit ResumeStore(std::string folder, std::string base = {});
  ~ResumeStore();
  ResumeStore(const ResumeStore&) = delete;
  ResumeStore& operator=(const ResumeStore&) = delete;

  const std::string& Folder() const { return m_folder; }
  // Whether digest can have a kept file: 32 hexadecimal digits in either case.
  static bool Keepable(std::string_view digest);
  // Whether name is one a kept file has: 32 lower-case hexadecimal digits.
  static bool IsKeptName(std::string_view name);

  // Removes every entry that is not a regular file under a kept name: part files of an
  // interrupted switch and anything else found there. Returns the kept files left.
  size_t Tidy();
  // Removes kept files, the least recently written first, until those left take at most
  // budget bytes. Returns what it removed.
  KeptDownloads Trim(uint64_t budget);
  // The budget when none is set: 1/kKeptShareDivisor of the free space of folder's disk
  // with kept's bytes counted as free, at least kMinKeptBudget.
  static uint64_t DefaultBudget(const std::string& folder, uint64_t kept);
  // The regular files under kept names in folder (a store's folder, read without a store).
  static KeptDownloads Count(const std::string& folder);

  // Keeps a checked download at source as digest's file: linked under that name, else
  // (a kept file there already, or no links on the file system) linked or copied to a
  // part file, which is then renamed over it. A source below the base is only noted in
  // the journal (the error is the journal's).
  std::error_code KeepCopyOf(const std::string& source, const std::string& digest);
  // Keeps every download the journal notes whose file is still there, and empties the
  // journal. Journal lines are outside input: a line ParsePendingLine refuses is skipped.
  // Returns the files kept.
  size_t KeepPending();
  // One journal line (without its line end): a kept name, one space, and a safe path
  // relative to the base (IsSafeRelativePath). False for anything else.
  static bool ParsePendingLine(std::string_view line, std::string_view& digest, std::string_view& relative);
  // Keeps size checked bytes as digest's file: written under that name at once when there
  // is none (until complete it is not held, so no Find sees it), else to a part file that
  // is then renamed over it.
  std::error_code KeepBytes(const std::string& digest, const char* data, size_t size);

  // The size of digest's kept file when there is one (it is not hashed here).
  bool Find(const std::string& digest, uint64_t& size) const;
  // Whether digest's kept file still has that digest; one that does not is removed.
  bool Verify(const std::string& digest) const;
  // Reads digest's kept file into bytes when it still has that digest; one that does not
  // is removed.
  bool ReadVerified(const std::string& digest, std::vector<char>& bytes) const;
  // Puts a copy of digest's kept file at target (a hard link where the file system has
  // them), replacing what is there; its folders are made as needed.
  std::error_code Place(const std::string& digest, const std::string& target) const;

  // Counts a file taken from the store instead of the network.
  void CountReused(uint64_t bytes);
  uint64_t ReusedFiles() const { return m_reusedFiles; }
  uint64_t ReusedBytes() const { return m_reusedBytes; }

 private:
  std::string KeptFile(const std::string& digest) const;
  // A path in the folder no other writer uses, for a file of digest until it is complete.
  std::string PartFile(const std::string& digest);
  // Renames the complete part file to digest's file.
  std::error_code Keep(const std::string& part, const std::string& digest) const;
  // The held names, once a Tidy listed them.
  void Hold(const std::string& digest) const;

  // The file that holds digest's bytes: its kept file (or, before the first Tidy, where
  // that would be), else a download noted in the journal; empty when there is none.
  std::string Holder(const std::string& digest) const;
  // Drops the holder of digest's bytes that no longer has them: a kept file is removed, a
  // noted download only forgotten (it is the switch's, not the store's).
  void Discard(const std::string& digest, const std::string& holder) const;
  // Links source under digest's name now (what KeepCopyOf does without a base).
  std::error_code KeepNow(const std::string& source, const std::string& digest);
  std::string JournalFile() const;

  std::string m_folder;
  std::string m_base;
  std::mutex m_journalLock;
  std::FILE* m_journal = nullptr;  // opened for appending on the first note, under m_journalLock
  std::atomic<uint64_t> m_nextPart{0};
  std::atomic<uint64_t> m_reusedFiles{0};
  std::atomic<uint64_t> m_reusedBytes{0};
  mutable std::mutex m_heldLock;
  mutable std::unordered_set<std::string> m_held;  // lower-case digests
  // Noted downloads: lower-case digest -> the download's path. Under m_heldLock.
  mutable std::unordered_map<std::string, std::string> m_pending;
  bool m_listed = false;                           // set by the first Tidy, under m_heldLock
};

}  // namespace Quovera
