/*
 * Keeps finished downloads in one folder, each named by its MD5 digest in lower case, so that
 * another switch can reuse them. Content arrives as a link, a copy or a byte buffer, and goes
 * through a numbered part file and a rename when the kept name is taken. Files below the base may
 * first be only noted, in m_pending and in the journal; KeepPending turns the notes into kept
 * files and must run before Tidy, which removes the journal. Lookups go through Holder. m_heldLock
 * guards the held names and the notes, m_journalLock the open journal.
 */
#include "quoveralib/resumestore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "quoveralib/pathrules.h"
#include "quoveralib/qvlog.h"
#include "storageclient/digest.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

bool IsHexDigit(char c, bool lowerOnly) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F');
}

// An MD5 digest is 16 bytes, so its hex text has 32 digits. With lowerOnly this accepts only the
// folded form that names kept files.
bool IsDigest(std::string_view text, bool lowerOnly) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [&](char c) { return IsHexDigit(c, lowerOnly); });
}

// EIO stands in when the failed call left errno at 0, so a failure never comes out as an error
// code that means success.
std::error_code LastError() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

// Writes all of data to a new file at path (exclusive: only where no file is); the error
// of the first open, write, flush or close that failed.
std::error_code WriteNewFile(const std::string& path, const char* data, size_t size, bool exclusive) {
  // Cleared so that LastError cannot report what an earlier, unrelated call left behind.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), exclusive ? "wbx" : "wb");
  if (file == nullptr) return LastError();
  // Unbuffered: the bytes go out in one write, with no buffer to set up for them.
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::error_code error;
  if (size != 0 && std::fwrite(data, 1, size, file) != size) error = LastError();
  // Cleared again for the close, which may be the first to report a write that failed late; an
  // error found before it is the one returned.
  errno = 0;
  if (std::fclose(file) != 0 && !error) error = LastError();
  return error;
}

// A symbolic link is not followed and so counts as no regular file. size means something only when
// the result is true, since file_size yields its error value otherwise.
bool IsRegularFile(const std::string& path, uint64_t& size) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  size = fs::file_size(path, error);
  return !error;
}

// The journal of downloads kept late: one "<digest> <path below the base>" line each. Its
// name is no kept name, so a tidy removes it once it was read.
constexpr const char* kJournalName = "pending";

}  // namespace

// Names are appended to folder directly, so it must end with its separator. An empty base turns
// the noting of late copies off.
ResumeStore::ResumeStore(std::string folder, std::string base) : m_folder(std::move(folder)), m_base(std::move(base)) {}

ResumeStore::~ResumeStore() {
  if (m_journal != nullptr) std::fclose(m_journal);
}

std::string ResumeStore::JournalFile() const { return m_folder + kJournalName; }

bool ResumeStore::Keepable(std::string_view digest) { return IsDigest(digest, false); }

bool ResumeStore::IsKeptName(std::string_view name) { return IsDigest(name, true); }

// Part files, links, folders and names with upper-case digits are all strays. They are gathered
// first and removed after the walk, because a directory iterator need not cope with entries
// vanishing under it.
size_t ResumeStore::Tidy() {
  std::unordered_set<std::string> held;
  std::error_code error;
  std::vector<fs::path> strays;
  for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code statusError;
    const bool regular = fs::is_regular_file(it->symlink_status(statusError));
    std::string name = it->path().filename().string();
    if (!statusError && regular && IsKeptName(name)) {
      held.insert(std::move(name));
    } else {
      strays.push_back(it->path());
    }
  }
  for (const fs::path& stray : strays) fs::remove_all(stray, error);
  const size_t kept = held.size();
  std::lock_guard lock(m_heldLock);
  m_held = std::move(held);
  // A folder that could not be listed leaves the file system as the only answer.
  m_listed = !error;
  return kept;
}

// Looks at the disk alone, not at m_held. An entry whose type or size cannot be read is left out,
// so one bad file does not spoil the count.
KeptDownloads ResumeStore::Count(const std::string& folder) {
  KeptDownloads kept;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code statusError;
    if (!fs::is_regular_file(it->symlink_status(statusError)) || statusError) continue;
    if (!IsKeptName(it->path().filename().string())) continue;
    const uintmax_t size = fs::file_size(it->path(), statusError);
    if (statusError) continue;
    ++kept.files;
    kept.bytes += size;
  }
  return kept;
}

uint64_t ResumeStore::DefaultBudget(const std::string& folder, uint64_t kept) {
  std::error_code error;
  const fs::space_info space = fs::space(folder, error);
  if (error) return kept;  // nothing is known of the disk: what is kept stays
  // Kept bytes are added to the free ones because they would be free if removed, so filling the
  // store does not shrink its own budget: 60 free with 40 kept and 50 free with 50 kept both share
  // out 100. The minimum applies when the share is smaller.
  return std::max(kMinKeptBudget, (static_cast<uint64_t>(space.available) + kept) / kKeptShareDivisor);
}

// Removes the oldest kept files until the rest fits the budget, and returns what went. With a
// budget of 100 and files of 50, 40 and 30 from old to new, the total of 120 drops to 70 after the
// first, and the other two stay.
KeptDownloads ResumeStore::Trim(uint64_t budget) {
  struct Kept {
    fs::file_time_type written;
    std::string name;
    uint64_t size;
  };
  std::vector<Kept> files;
  uint64_t total = 0;
  std::error_code error;
  for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code statusError;
    std::string name = it->path().filename().string();
    if (!fs::is_regular_file(it->symlink_status(statusError)) || statusError || !IsKeptName(name)) continue;
    const uintmax_t size = fs::file_size(it->path(), statusError);
    const fs::file_time_type written = fs::last_write_time(it->path(), statusError);
    if (statusError) continue;
    files.push_back({written, std::move(name), static_cast<uint64_t>(size)});
    total += size;
  }
  KeptDownloads removed;
  if (total <= budget) return removed;
  // Equal times fall back to the name, so the order does not depend on how the folder was listed.
  std::sort(files.begin(), files.end(), [](const Kept& a, const Kept& b) {
    return a.written != b.written ? a.written < b.written : a.name < b.name;
  });
  for (const Kept& file : files) {
    if (total <= budget) break;
    std::error_code removeError;
    // A file that could not be removed still counts in the total, so the next one in age goes as
    // well.
    if (!fs::remove(m_folder + file.name, removeError)) continue;
    total -= file.size;
    ++removed.files;
    removed.bytes += file.size;
    // Taken for each file and not around the loop, so lookups on other threads need not wait for
    // the whole trim.
    std::lock_guard lock(m_heldLock);
    m_held.erase(file.name);
  }
  return removed;
}

// The running number keeps two parts of the same digest apart; number 3 gives "<digest>.3.part".
// That is no kept name, so Tidy clears away a part left by a killed switch.
std::string ResumeStore::PartFile(const std::string& digest) {
  return KeptFile(digest) + "." + std::to_string(m_nextPart++) + ".part";
}

// The part lies in the same folder as the kept name, so the rename puts a complete file there in
// one step, over an older one if need be. The digest is held only once that worked; after a
// failure the part is removed.
std::error_code ResumeStore::Keep(const std::string& part, const std::string& digest) const {
  std::error_code error;
  fs::rename(part, KeptFile(digest), error);
  if (error) {
    std::error_code ignored;
    fs::remove(part, ignored);
  } else {
    Hold(digest);
  }
  return error;
}

// A source below the base is only noted here, and Holder answers with the source itself until
// KeepPending runs, so it has to stay in place until then. With base "/g/" the source "/g/a/b.bin"
// is noted as "<digest> a/b.bin". A source elsewhere, or with an unsafe relative path, is kept at
// once.
std::error_code ResumeStore::KeepCopyOf(const std::string& source, const std::string& digest) {
  if (!Keepable(digest)) return std::make_error_code(std::errc::invalid_argument);
  if (m_base.empty() || !source.starts_with(m_base)) return KeepNow(source, digest);
  const std::string_view relative = std::string_view(source).substr(m_base.size());
  if (!IsSafeRelativePath(relative)) return KeepNow(source, digest);
  const std::string line = FoldAsciiCase(digest) + " " + std::string(relative) + "\n";
  {
    std::lock_guard lock(m_heldLock);
    // Noted before the journal is written, so this store can find the file even when that write
    // fails. The first source noted for a digest stays.
    m_pending.try_emplace(FoldAsciiCase(digest), source);
  }
  std::lock_guard lock(m_journalLock);
  errno = 0;
  if (m_journal == nullptr) {
    // Append mode keeps the lines an earlier switch left behind.
    m_journal = std::fopen(JournalFile().c_str(), "ab");
    if (m_journal == nullptr) return LastError();
    // Each line goes out whole at once: a switch killed later keeps all it noted.
    std::setvbuf(m_journal, nullptr, _IONBF, 0);
  }
  if (std::fwrite(line.data(), 1, line.size(), m_journal) != line.size()) return LastError();
  return {};
}

// Works from the journal and not from m_pending, so the notes of a switch that was killed count
// too. Lines that do not parse, or whose source is gone, are skipped. Digests are not compared
// here; Verify and ReadVerified do that at reuse.
size_t ResumeStore::KeepPending() {
  {
    std::lock_guard lock(m_journalLock);
    // Closed before the file is read and removed; a later KeepCopyOf opens a new journal.
    if (m_journal != nullptr) std::fclose(m_journal);
    m_journal = nullptr;
  }
  size_t kept = 0;
  if (m_base.empty()) return kept;
  std::ifstream journal(JournalFile(), std::ios::binary);
  for (std::string line; std::getline(journal, line);) {
    std::string_view digest, relative;
    if (!ParsePendingLine(line, digest, relative)) continue;
    std::error_code ignored;
    const std::string source = m_base + std::string(relative);
    if (fs::is_regular_file(fs::symlink_status(source, ignored)) && !KeepNow(source, std::string(digest))) ++kept;
  }
  journal.close();
  std::error_code ignored;
  fs::remove(JournalFile(), ignored);
  std::lock_guard lock(m_heldLock);
  m_pending.clear();
  return kept;
}

// Splits at the first space, which a digest cannot contain, so the path may hold spaces. The path
// check keeps a damaged line from naming a file outside the base. Both views point into line and
// end with it.
bool ResumeStore::ParsePendingLine(std::string_view line, std::string_view& digest, std::string_view& relative) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  digest = line.substr(0, space);
  relative = line.substr(space + 1);
  return IsKeptName(digest) && IsSafeRelativePath(relative);
}

// Tries a link under the kept name, then a link under a part name, then a copy. The first fails
// when the name is taken, which the rename in Keep can replace; the copy serves where links are
// not possible, such as across file systems. A link shares its bytes with the source, so writing
// into the source later changes the kept file too.
std::error_code ResumeStore::KeepNow(const std::string& source, const std::string& digest) {
  std::error_code error;
  // The source is complete and checked, so its link may take the kept name at once.
  fs::create_hard_link(source, KeptFile(digest), error);
  if (!error) {
    Hold(digest);
    return error;
  }
  const std::string part = PartFile(digest);
  error.clear();
  fs::create_hard_link(source, part, error);
  if (error) {
    error.clear();
    fs::copy_file(source, part, fs::copy_options::overwrite_existing, error);
  }
  if (!error) return Keep(part, digest);
  std::error_code ignored;
  fs::remove(part, ignored);
  return error;
}

std::error_code ResumeStore::KeepBytes(const std::string& digest, const char* data, size_t size) {
  if (!Keepable(digest)) return std::make_error_code(std::errc::invalid_argument);
  std::error_code ignored;
  // One create in the folder instead of a create and a rename. A file cut short by a
  // crash fails its digest check at reuse, like a renamed one a power cut left short.
  std::error_code error = WriteNewFile(KeptFile(digest), data, size, true);
  if (!error) {
    Hold(digest);
    return error;
  }
  // The name being taken is the one failure that goes on to a part file. After any other, a short
  // file may lie under the kept name and is removed.
  if (error != std::errc::file_exists) {
    fs::remove(KeptFile(digest), ignored);
    return error;
  }
  const std::string part = PartFile(digest);
  error = WriteNewFile(part, data, size, false);
  if (!error) return Keep(part, digest);
  fs::remove(part, ignored);
  return error;
}

// Tells presence and size only; the content is not read, so a damaged file is found as well.
bool ResumeStore::Find(const std::string& digest, uint64_t& size) const {
  const std::string holder = Holder(digest);
  return !holder.empty() && IsRegularFile(holder, size);
}

bool ResumeStore::Verify(const std::string& digest) const {
  const std::string holder = Holder(digest);
  uint64_t size = 0;
  if (holder.empty() || !IsRegularFile(holder, size)) return false;
  if (Nimbra::HttpClient::DigestsMatch(digest, Nimbra::HttpClient::Md5OfFile(holder))) return true;
  Discard(digest, holder);
  return false;
}

// Hashes the same bytes it hands out, so a change on disk after the read cannot slip between check
// and use. When no file is found bytes stays as it was; after a failed read or check it is empty.
bool ResumeStore::ReadVerified(const std::string& digest, std::vector<char>& bytes) const {
  const std::string holder = Holder(digest);
  uint64_t size = 0;
  if (holder.empty() || !IsRegularFile(holder, size)) return false;
  bytes.resize(size);
  std::FILE* file = std::fopen(holder.c_str(), "rb");
  bool read = file != nullptr;
  if (read) {
    // Reading on to the end of the file shows that it did not grow after its size was taken.
    read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fgetc(file) == EOF;
    std::fclose(file);
  }
  if (read && Nimbra::HttpClient::DigestsMatch(digest, Nimbra::HttpClient::Md5OfBuffer(bytes.data(), bytes.size()))) {
    return true;
  }
  bytes.clear();
  Discard(digest, holder);
  return false;
}

// The digest is not checked here; a caller that needs that runs Verify first. The target may end
// up as a link sharing its bytes with the kept file.
std::error_code ResumeStore::Place(const std::string& digest, const std::string& target) const {
  if (!Keepable(digest)) return std::make_error_code(std::errc::invalid_argument);
  std::error_code error;
  const fs::path to(target);
  fs::create_directories(to.parent_path(), error);
  if (error) return error;
  // A link cannot be made over an existing file. Removing the old target also means that the copy
  // below writes a new file and not into other links of the old one. A missing target is no error.
  fs::remove(to, error);
  if (error) return error;
  std::string holder = Holder(digest);
  if (holder.empty()) holder = KeptFile(digest);  // fails as a missing kept file
  fs::create_hard_link(holder, to, error);
  if (!error) return error;
  fs::copy_file(holder, to, fs::copy_options::overwrite_existing, error);
  return error;
}

void ResumeStore::CountReused(uint64_t bytes) {
  ++m_reusedFiles;
  m_reusedBytes += bytes;
}

std::string ResumeStore::KeptFile(const std::string& digest) const { return m_folder + FoldAsciiCase(digest); }

// The holder is either the kept file or a noted source. A source is not the store's own, so only
// its note is dropped, while a kept file is deleted along with its entry in m_held.
void ResumeStore::Discard(const std::string& digest, const std::string& holder) const {
  const std::string name = FoldAsciiCase(digest);
  QVLog::Instance().Warning("[VersionSwitcher::Download] A kept download no longer has its digest and is fetched again: " +
                            name);
  std::lock_guard lock(m_heldLock);
  if (holder != m_folder + name) {
    m_pending.erase(name);
    return;
  }
  std::error_code ignored;
  fs::remove(holder, ignored);
  m_held.erase(name);
}

void ResumeStore::Hold(const std::string& digest) const {
  std::lock_guard lock(m_heldLock);
  // Without a listing Holder does not consult the set, so nothing is recorded.
  if (m_listed) m_held.insert(FoldAsciiCase(digest));
}

// Returns an empty string when the digest is not held. A kept file goes before a noted source.
// Without a listing the kept path is returned unchecked, which is why the callers test the file
// themselves.
std::string ResumeStore::Holder(const std::string& digest) const {
  if (!Keepable(digest)) return {};
  const std::string name = FoldAsciiCase(digest);
  std::lock_guard lock(m_heldLock);
  if (!m_listed || m_held.count(name) != 0) return m_folder + name;
  const auto pending = m_pending.find(name);
  return pending == m_pending.end() ? std::string() : pending->second;
}

}  // namespace Quovera
