// The buckets the stand-in serves: endpoint host -> folder, object key -> open file, and
// a cache of the objects' MD5 digests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace standin {

// An open object file; closed when the last reference goes.
class ObjectFile {
 public:
  ObjectFile(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
  ~ObjectFile();
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;
  int Fd() const { return m_fd; }
  uint64_t Size() const { return m_size; }

 private:
  int m_fd;
  uint64_t m_size;
};

enum class OpenStatus { kOk, kInvalidKey, kNotFound };

class BucketStore {
 public:
  // False with a message in error when a folder cannot be used.
  bool Init(const std::vector<BucketOption>& buckets, const std::string& region, const std::string& domainSuffix,
            std::string& error);

  // The endpoint host names, one per bucket.
  std::vector<std::string> HostNames() const;

  // The bucket named by a Host header value (any case, an optional ":port"); nullopt when
  // it names none.
  std::optional<std::string> BucketForHost(const std::string& hostHeader) const;

  // Opens bucket's object key for reading. A key is "/" + components separated by "/";
  // empty, "." and ".." components, backslashes and NUL bytes are refused, and so is any
  // file that resolves outside the bucket's folder. Thread-safe.
  OpenStatus Open(const std::string& bucket, const std::string& key, std::shared_ptr<ObjectFile>& file) const;

  // Lower-case hexadecimal MD5 of the open object; empty when it cannot be read.
  // Cached by file identity, size and modification time. Thread-safe.
  std::string Md5Of(const ObjectFile& file);

 private:
  struct Bucket {
    std::string host;    // lower case
    std::string folder;  // canonical, without a trailing '/'
    int dirFd;           // the folder, open for the process's lifetime
  };
  struct CachedDigest {
    uint64_t size;
    int64_t mtimeNs;
    std::string md5;
  };

  // For kernels without openat2: resolves the path and checks that it stays inside.
  // A descriptor, or -errno (-EXDEV when the key leads outside).
  static int OpenByCanonicalPath(const std::string& folder, const std::string& key);

  std::map<std::string, Bucket> m_buckets;  // by name
  std::mutex m_digestMutex;
  std::map<std::pair<uint64_t, uint64_t>, CachedDigest> m_digests;  // by (device, inode)
};

}  // namespace standin
