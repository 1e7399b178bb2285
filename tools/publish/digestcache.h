// The digests of files hashed by earlier publishes, kept on the publishing machine so that
// an unchanged tree is not read again. An entry is keyed by the file's absolute path,
// size and modification time: a file whose size or time changed is always hashed again.
//
// File form: one line per file, "<md5> <size> <mtime in ns> <path>\n". A damaged line is
// skipped; a damaged file only costs hashing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace publish {

// The size and modification time of a file, as the cache keys them.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds of the file-time clock
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at path (links not followed); nullopt when there is none.
std::optional<FileStamp> StampOf(const std::string& path);

class DigestCache {
 public:
  // An empty cache that is not saved (no file).
  DigestCache() = default;
  // Loads the cache file at path; a missing or unreadable file gives an empty cache.
  explicit DigestCache(std::string path);

  // The digest recorded for path with that stamp. Thread-safe.
  std::optional<std::string> Find(const std::string& path, const FileStamp& stamp);
  // Records the digest of path with that stamp (see the .cpp on recent files). Thread-safe.
  void Record(const std::string& path, const FileStamp& stamp, const std::string& md5);

  // Writes the cache file in one step, creating its folder: with dropUnused only the
  // entries found or recorded since loading (the others' files were not part of a publish
  // that went through), else all. Without a file it does nothing. False with a message in
  // error.
  bool Save(bool dropUnused, std::string& error) const;

  size_t Hits() const { return m_hits; }

 private:
  struct Entry {
    FileStamp stamp;
    std::string md5;
    bool used = false;
  };
  std::string m_path;
  std::mutex m_lock;
  std::map<std::string, Entry> m_entries;  // absolute path -> entry
  size_t m_hits = 0;
};

// Where the cache of a tree published into a bucket lives by default: under the user's
// cache folder ($XDG_CACHE_HOME, else $HOME/.cache), one file per tree and bucket. Empty
// when neither variable is set.
std::string DefaultDigestCachePath(const std::string& tree, const std::string& bucket);

}  // namespace publish
