/*
 * Remembers the MD5 of files by absolute path, and gives it back only while size and modification
 * time are unchanged. The constructor loads the entries, Find answers from them, Record adds what
 * had to be hashed, and Save writes them out. One mutex guards the entries and the hit count in
 * Find and Record; Save takes no lock, so it has to run after the threads using the cache are
 * done.
 */
#include "digestcache.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "filedigest.h"
#include "filetext.h"
#include "objectwriter.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

// A cache file larger than this is not read (it would be a damaged one).
constexpr uintmax_t kMaxCacheFileSize = 256u << 20;

// A file written this close to the moment it is recorded could still change within the
// same tick of the file system's clock and keep its stamp: such files are not recorded,
// and are hashed again next time.
constexpr std::chrono::seconds kSettleTime{1};

// Works on the text of the path and does not resolve links: in /srv, "x/../a.bin" becomes
// "/srv/a.bin". Find and Record both use it, so different spellings of one path meet at the same
// key. If the working directory cannot be had, the path is used as given.
std::string AbsolutePath(const std::string& path) {
  std::error_code code;
  const fs::path absolute = fs::absolute(path, code);
  return code ? path : absolute.lexically_normal().string();
}

// The path is the rest of a line in the cache file, so a line break in it would split the entry.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool IsMd5(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  // The test of end refuses trailing text: "12x" stops at the x. Empty text and numbers too large
  // for the type give an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
  std::error_code code;
  // Links are turned away here, because file_size and last_write_time below would follow them.
  const fs::file_status status = fs::symlink_status(path, code);
  if (code || !fs::is_regular_file(status)) return std::nullopt;
  FileStamp stamp;
  stamp.size = fs::file_size(path, code);
  if (code) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(path, code);
  if (code) return std::nullopt;
  // The count starts at the file clock's own epoch, so it compares only with times of that clock,
  // as Record does.
  stamp.modified = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  return stamp;
}

DigestCache::DigestCache(std::string path) : m_path(std::move(path)) {
  std::error_code code;
  // When file_size fails it returns the largest uintmax_t, which exceeds the limit, so that
  // failure also ends in an empty cache.
  if (m_path.empty() || !fs::is_regular_file(m_path, code) || fs::file_size(m_path, code) > kMaxCacheFileSize) return;
  std::string text;
  if (!ReadWholeFile(m_path, text)) return;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a last line without its end was cut short
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // Only the first three blanks separate fields, so a path may hold blanks: "<md5> 12 99 /a
    // b.bin" gives "/a b.bin". A missing blank carries npos through to third, and the line is
    // skipped.
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    const size_t third = second == std::string_view::npos ? second : line.find(' ', second + 1);
    if (third == std::string_view::npos || third + 1 >= line.size()) continue;
    Entry entry;
    entry.md5 = std::string(line.substr(0, first));
    if (!IsMd5(entry.md5) || !ParseNumber(line.substr(first + 1, second - first - 1), entry.stamp.size) ||
        !ParseNumber(line.substr(second + 1, third - second - 1), entry.stamp.modified)) {
      continue;
    }
    m_entries[std::string(line.substr(third + 1))] = std::move(entry);
  }
}

std::optional<std::string> DigestCache::Find(const std::string& path, const FileStamp& stamp) {
  const std::string key = AbsolutePath(path);
  std::lock_guard lock(m_lock);
  const auto it = m_entries.find(key);
  if (it == m_entries.end() || !(it->second.stamp == stamp)) return std::nullopt;
  // Marks the entry as belonging to this run, so that Save keeps it when it drops unused ones.
  it->second.used = true;
  ++m_hits;
  return it->second.md5;
}

void DigestCache::Record(const std::string& path, const FileStamp& stamp, const std::string& md5) {
  const std::string key = AbsolutePath(path);
  if (HasLineBreak(key) || !IsMd5(md5)) return;
  const auto now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(fs::file_time_type::clock::now().time_since_epoch()).count();
  // With now at 10.0 s, a file changed at 9.4 s is later than 9.0 s and is left out; one changed
  // at 7 s is recorded. A modification time in the future is left out too.
  if (stamp.modified > now - std::chrono::duration_cast<std::chrono::nanoseconds>(kSettleTime).count()) return;
  std::lock_guard lock(m_lock);
  m_entries[key] = {stamp, md5, true};
}

bool DigestCache::Save(bool dropUnused, std::string& error) const {
  if (m_path.empty()) return true;
  std::string text;
  for (const auto& [path, entry] : m_entries) {
    if (dropUnused && !entry.used) continue;
    text += entry.md5 + " " + std::to_string(entry.stamp.size) + " " + std::to_string(entry.stamp.modified) + " " +
            path + "\n";
  }
  ObjectResult result;
  // PutBytesObject leaves the file alone when the text is the same, and the map's order makes
  // equal entries give equal text.
  if (PutBytesObject(text, m_path, result, error)) return true;
  error = "cannot save the digest cache: " + error;
  return false;
}

std::string DefaultDigestCachePath(const std::string& tree, const std::string& bucket) {
  fs::path folder;
  // A relative value is passed over and HOME is tried next; an empty result makes a DigestCache
  // that neither loads nor saves.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
    folder = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    folder = fs::path(home) / ".cache";
  } else {
    return {};
  }
  // The line break between the two paths keeps pairs such as "/a" + "/b/c" and "/a/b" + "/c"
  // apart.
  return (folder / "arvendel-publish" / (Md5Hex(AbsolutePath(tree) + "\n" + AbsolutePath(bucket)) + ".digests"))
      .string();
}

}  // namespace publish
