#include "quoveralib/resumestore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "quoveralib/qvlog.h"
#include "storageclient/digest.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

bool IsHexDigit(char c, bool lowerOnly) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F');
}

bool IsDigest(std::string_view text, bool lowerOnly) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [&](char c) { return IsHexDigit(c, lowerOnly); });
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::error_code LastError() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

// Writes all of data to a new file at path (exclusive: only where no file is); the error
// of the first open, write, flush or close that failed.
std::error_code WriteNewFile(const std::string& path, const char* data, size_t size, bool exclusive) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), exclusive ? "wbx" : "wb");
  if (file == nullptr) return LastError();
  // Unbuffered: the bytes go out in one write, with no buffer to set up for them.
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::error_code error;
  if (size != 0 && std::fwrite(data, 1, size, file) != size) error = LastError();
  errno = 0;
  if (std::fclose(file) != 0 && !error) error = LastError();
  return error;
}

bool IsRegularFile(const std::string& path, uint64_t& size) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  size = fs::file_size(path, error);
  return !error;
}

}  // namespace

ResumeStore::ResumeStore(std::string folder) : m_folder(std::move(folder)) {}

bool ResumeStore::Keepable(std::string_view digest) { return IsDigest(digest, false); }

bool ResumeStore::IsKeptName(std::string_view name) { return IsDigest(name, true); }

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

std::string ResumeStore::PartFile(const std::string& digest) {
  return KeptFile(digest) + "." + std::to_string(m_nextPart++) + ".part";
}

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

std::error_code ResumeStore::KeepCopyOf(const std::string& source, const std::string& digest) {
  if (!Keepable(digest)) return std::make_error_code(std::errc::invalid_argument);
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

bool ResumeStore::Find(const std::string& digest, uint64_t& size) const {
  return Keepable(digest) && MayHold(digest) && IsRegularFile(KeptFile(digest), size);
}

bool ResumeStore::Verify(const std::string& digest) const {
  uint64_t size = 0;
  if (!Find(digest, size)) return false;
  if (Nimbra::HttpClient::DigestsMatch(digest, Nimbra::HttpClient::Md5OfFile(KeptFile(digest)))) return true;
  Discard(digest);
  return false;
}

bool ResumeStore::ReadVerified(const std::string& digest, std::vector<char>& bytes) const {
  uint64_t size = 0;
  if (!Find(digest, size)) return false;
  bytes.resize(size);
  std::FILE* file = std::fopen(KeptFile(digest).c_str(), "rb");
  bool read = file != nullptr;
  if (read) {
    read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fgetc(file) == EOF;
    std::fclose(file);
  }
  if (read && Nimbra::HttpClient::DigestsMatch(digest, Nimbra::HttpClient::Md5OfBuffer(bytes.data(), bytes.size()))) {
    return true;
  }
  bytes.clear();
  Discard(digest);
  return false;
}

std::error_code ResumeStore::Place(const std::string& digest, const std::string& target) const {
  if (!Keepable(digest)) return std::make_error_code(std::errc::invalid_argument);
  std::error_code error;
  const fs::path to(target);
  fs::create_directories(to.parent_path(), error);
  if (error) return error;
  fs::remove(to, error);
  if (error) return error;
  fs::create_hard_link(KeptFile(digest), to, error);
  if (!error) return error;
  fs::copy_file(KeptFile(digest), to, fs::copy_options::overwrite_existing, error);
  return error;
}

void ResumeStore::CountReused(uint64_t bytes) {
  ++m_reusedFiles;
  m_reusedBytes += bytes;
}

std::string ResumeStore::KeptFile(const std::string& digest) const { return m_folder + LowerCase(digest); }

void ResumeStore::Discard(const std::string& digest) const {
  QVLog::Instance().Warning("[VersionSwitcher::Download] A kept download no longer has its digest and is fetched again: " +
                            LowerCase(digest));
  std::error_code ignored;
  fs::remove(KeptFile(digest), ignored);
  std::lock_guard lock(m_heldLock);
  m_held.erase(LowerCase(digest));
}

void ResumeStore::Hold(const std::string& digest) const {
  std::lock_guard lock(m_heldLock);
  if (m_listed) m_held.insert(LowerCase(digest));
}

bool ResumeStore::MayHold(const std::string& digest) const {
  std::lock_guard lock(m_heldLock);
  return !m_listed || m_held.count(LowerCase(digest)) != 0;
}

}  // namespace Quovera
