/*
 * Writes objects into the bucket folder through a temporary file beside the target, which a rename
 * then puts in place, so a half-written object does not appear under its final name.
 * StageFileObject copies and hashes; PutInPlace moves the result to its target and keeps the old
 * bytes until the caller ends with UndoPlacing or KeepPlacing. A staged object that is not placed
 * goes to DiscardObject. PutBytesObject does the whole job for text in memory. Threads share only
 * the counter behind the temporary names.
 */
#include "objectwriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "filedigest.h"
#include "filetext.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

// Each thread that uses both buffers holds two of these, 2 MiB, until it ends.
constexpr size_t kChunkSize = 1 << 20;

// ".<random>.<n>.publishing": short whatever the object's name (a temporary name built
// from a long file name would pass the file system's name limit), unique within the
// process, and unlike any name a tree would hold.
std::string TemporaryName() {
  // Made once per process; the random part keeps processes that write into the same folder apart.
  // The text takes 19 of the 24 bytes: two dots, 16 digits and the final NUL.
  static const std::string prefix = [] {
    std::random_device device;
    char text[24];
    std::snprintf(text, sizeof(text), ".%08x%08x.", device(), device());
    return std::string(text);
  }();
  static std::atomic<uint64_t> counter{0};
  return prefix + std::to_string(counter++) + ".publishing";
}

// A chunk buffer of this thread (which = 0 or 1), made once: a buffer made and freed for
// every file costs more than the file's comparison, in page faults.
char* ThreadBuffer(int which) {
  // The same buffer is handed out again on the next call, so a caller still using buffer 0 must
  // not call WriteNewFile, which fills it.
  thread_local std::unique_ptr<char[]> buffers[2];
  if (!buffers[which]) buffers[which].reset(new char[kChunkSize]);
  return buffers[which].get();
}

// Creates the folders of path that are missing, noting each one made.
bool MakeFolders(const fs::path& folder, std::vector<std::string>& created, std::string& error) {
  std::vector<fs::path> missing;
  std::error_code code;
  // Has to run before create_directories, after which nothing would be missing. It climbs from the
  // deepest folder until one exists.
  for (fs::path at = folder; !at.empty() && !fs::exists(at, code); at = at.parent_path()) {
    missing.push_back(at);
    // The root is its own parent, so the climb would not end there by itself.
    if (at == at.parent_path()) break;
  }
  fs::create_directories(folder, code);
  if (code) {
    error = "cannot create the folder " + folder.string() + ": " + code.message();
    return false;
  }
  // Reversed, so that parents come before children: with only "/b" present, "/b/x/y" notes "/b/x"
  // and then "/b/x/y". Removing them again has to go from the back.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) created.push_back(it->string());
  return true;
}

// Writes bytes from read(buffer, size) → count (0 at the end) into a new file at path,
// hashing them. False with a message in error; the file is removed then.
template <typename Read, typename Failed>
bool WriteNewFile(const fs::path& path, Read read, Failed failed, const std::string& sourceName, std::string& md5,
                  uint64_t& size, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot write " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  char* const chunk = ThreadBuffer(0);
  Md5 digest;
  size = 0;
  while (const size_t got = read(chunk, kChunkSize)) {
    digest.Update(chunk, got);
    out.write(chunk, static_cast<std::streamsize>(got));
    size += got;
  }
  // Closing writes out what the stream still buffers, so a full disk may show only now; the test
  // of out has to follow it.
  out.close();
  if (failed() || !out) {
    std::error_code code;
    fs::remove(path, code);
    error = failed() ? "cannot read " + sourceName : "cannot write " + path.string();
    return false;
  }
  md5 = digest.FinishHex();
  return true;
}

// Reads as many bytes as are available up to size (a short read only at the end).
size_t ReadFully(std::istream& in, char* buffer, size_t size) {
  in.read(buffer, static_cast<std::streamsize>(size));
  // At the end of the file read sets the fail bit although bytes arrived; gcount still tells how
  // many.
  return static_cast<size_t>(in.gcount());
}

}  // namespace

// False also covers a file that cannot be opened or read; md5 is set only when the result is true.
bool HoldSameBytes(const std::string& source, const std::string& target, std::string& md5) {
  std::ifstream ours(source, std::ios::binary), theirs(target, std::ios::binary);
  if (!ours || !theirs) return false;
  char* const a = ThreadBuffer(0);
  char* const b = ThreadBuffer(1);
  Md5 digest;
  while (true) {
    const size_t got = ReadFully(ours, a, kChunkSize);
    // The counts are compared before memcmp, so b is known to hold got bytes. A source of 3 bytes
    // against a target of 5 differs here already.
    if (ours.bad() || ReadFully(theirs, b, kChunkSize) != got || std::memcmp(a, b, got) != 0) return false;
    digest.Update(a, got);
    // A short chunk is the last one. A file of exactly 1 MiB takes another round, with 0 bytes on
    // both sides.
    if (got < kChunkSize) break;
  }
  if (theirs.peek() != std::ifstream::traits_type::eof()) return false;
  md5 = digest.FinishHex();
  return true;
}

bool StageFileObject(const std::string& source, const std::string& target, StagedObject& staged,
                     std::vector<std::string>& createdFolders, std::string& error) {
  const fs::path targetPath(target);
  if (!MakeFolders(targetPath.parent_path(), createdFolders, error)) return false;
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    error = "cannot open " + source + ": " + std::strerror(errno);
    return false;
  }
  // In the target's own folder, because a rename works only within one file system.
  const fs::path temporary = targetPath.parent_path() / TemporaryName();
  const auto read = [&](char* buffer, size_t size) {
    in.read(buffer, static_cast<std::streamsize>(size));
    return static_cast<size_t>(in.gcount());
  };
  // The last short read sets the end and fail bits, which are normal here; only bad means that
  // reading broke off.
  const auto failed = [&] { return in.bad(); };
  if (!WriteNewFile(temporary, read, failed, source, staged.md5, staged.size, error)) return false;
  // Set only after success. After a failed write WriteNewFile has removed its file itself, so
  // there is nothing to discard.
  staged.temporary = temporary.string();
  staged.target = target;
  return true;
}

bool CommitObject(const StagedObject& staged, std::string& error) {
  std::error_code code;
  // Replaces an existing file in one step. When it fails the temporary file is still there, and
  // the caller has to discard it.
  fs::rename(staged.temporary, staged.target, code);
  if (!code) return true;
  error = "cannot put the object in place at " + staged.target + ": " + code.message();
  return false;
}

// After false the new bytes are not in place, and the staged file is left for DiscardObject.
// UndoPlacing belongs only to a call that returned true: if the hard link failed, previous is
// empty although the old file still stands, and undoing would remove it.
bool PutInPlace(const StagedObject& staged, PlacedObject& placed, std::string& error) {
  placed = PlacedObject{staged.target, ""};
  std::error_code code;
  if (fs::is_regular_file(fs::symlink_status(staged.target, code))) {
    const fs::path previous = fs::path(staged.target).parent_path() / TemporaryName();
    // Gives the old bytes a second name without copying them. The rename then takes over only the
    // target's name, and the old bytes live on under previous.
    fs::create_hard_link(staged.target, previous, code);
    if (code) {
      error = "cannot keep the previous bytes of " + staged.target + ": " + code.message();
      return false;
    }
    placed.previous = previous.string();
  }
  if (CommitObject(staged, error)) return true;
  // The target still has its old bytes, so the second name is no longer needed.
  KeepPlacing(placed);
  return false;
}

void UndoPlacing(const PlacedObject& placed) {
  std::error_code code;
  // No previous name means that no regular file was there before, so undoing is removing.
  if (placed.previous.empty()) {
    fs::remove(placed.target, code);
  } else {
    fs::rename(placed.previous, placed.target, code);
  }
}

// Ends a placing for good: once the second name is gone, UndoPlacing can no longer bring the old
// bytes back.
void KeepPlacing(const PlacedObject& placed) {
  std::error_code code;
  if (!placed.previous.empty()) fs::remove(placed.previous, code);
}

// Does no harm after a successful commit, since the rename has taken the temporary name away.
void DiscardObject(const StagedObject& staged) {
  std::error_code code;
  if (!staged.temporary.empty()) fs::remove(staged.temporary, code);
}

bool PutBytesObject(std::string_view bytes, const std::string& target, ObjectResult& result, std::string& error) {
  // Digest and size are set before anything can fail; written is set only when the call succeeds.
  result.md5 = Md5Hex(bytes);
  result.size = bytes.size();
  std::error_code code;
  // Documents are small: what is there is compared as a whole.
  if (fs::is_regular_file(fs::symlink_status(target, code)) && fs::file_size(target, code) == bytes.size()) {
    std::string existing;
    if (ReadWholeFile(target, existing) && existing == bytes) {
      // The file is not touched, so its modification time stays too.
      result.written = false;
      return true;
    }
  }
  const fs::path targetPath(target);
  std::vector<std::string> created;
  if (!MakeFolders(targetPath.parent_path(), created, error)) return false;
  const fs::path temporary = targetPath.parent_path() / TemporaryName();
  size_t offset = 0;
  const auto read = [&](char* buffer, size_t size) {
    // For a text of 5 bytes the first call copies 5 and the second finds 0 left, which ends the
    // loop in WriteNewFile.
    const size_t count = std::min(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, count);
    offset += count;
    return count;
  };
  std::string md5;
  uint64_t size = 0;
  const auto failed = [] { return false; };
  if (!WriteNewFile(temporary, read, failed, "the generated text", md5, size, error)) return false;
  const StagedObject staged{temporary.string(), target, md5, size};
  if (!CommitObject(staged, error)) {
    // WriteNewFile removes its file when writing fails, but after a failed rename the finished
    // temporary file remains and has to be removed here.
    DiscardObject(staged);
    return false;
  }
  result.written = true;
  return true;
}

}  // namespace publish
