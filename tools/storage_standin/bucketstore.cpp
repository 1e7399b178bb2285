/*
 * Turns request host names into bucket folders and object keys into open files, and computes the
 * MD5 of such files. Init fills m_buckets and must finish before other calls, since the lookups
 * read that map without a lock. A request passes from BucketForHost, which yields a bucket name,
 * to Open, which yields an ObjectFile, and Md5Of works on that open file rather than on a path.
 * The digest cache is the one table that changes after Init, and m_digestMutex guards it.
 */
#include "bucketstore.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <cstdlib>
#include <string_view>

namespace standin {
namespace {

// Changes ASCII letters only, so the result does not depend on the process's locale.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::optional<std::string> Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// Walks the key from slash to slash and judges each component. "/a/b.txt" passes, while "/a//b"
// and "/a/" fail because they contain an empty component. NUL has to be refused because c_str()
// would cut the path there and open a different file from the one named.
bool ValidKey(std::string_view key) {
  if (key.size() < 2 || key.size() > 4096 || key[0] != '/') return false;
  if (key.find('\0') != std::string_view::npos || key.find('\\') != std::string_view::npos) return false;
  size_t start = 1;
  for (;;) {
    const size_t end = key.find('/', start);
    const std::string_view part =
        key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Opens relative below the folder dirFd in one step; the kernel refuses any resolution
// (through "..", absolute or escaping links) that would leave the folder: -EXDEV.
// -ENOSYS where the kernel has no openat2.
int OpenBeneath(int dirFd, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof(how));
  // The error travels in the return value so that Open can tell -EXDEV from -ENOSYS.
  return fd >= 0 ? static_cast<int>(fd) : -errno;
}

}  // namespace

ObjectFile::~ObjectFile() { ::close(m_fd); }

bool BucketStore::Init(const std::vector<BucketOption>& buckets, const std::string& region,
                       const std::string& domainSuffix, std::string& error) {
  for (const BucketOption& option : buckets) {
    // The stored folder must be canonical, because OpenByCanonicalPath compares it as a prefix
    // with other canonical paths.
    std::optional<std::string> folder = Canonical(option.folder);
    struct stat info {};
    if (!folder || ::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      error = "bucket folder not found: " + option.folder;
      return false;
    }
    if (*folder == "/") {
      error = "refusing to serve the root folder";
      return false;
    }
    const int dirFd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      error = "bucket folder cannot be opened: " + option.folder;
      return false;
    }
    // With name "Photos", region "test-1" and suffix ".storage.example" the host becomes
    // "photos.zeb.test-1.storage.example". BucketForHost lowers its input too, so a plain
    // comparison is enough there.
    m_buckets[option.name] = Bucket{Lower(option.name + ".zeb." + region + domainSuffix), *folder, dirFd};
  }
  return true;
}

std::vector<std::string> BucketStore::HostNames() const {
  std::vector<std::string> names;
  for (const auto& [name, bucket] : m_buckets) names.push_back(bucket.host);
  return names;
}

std::optional<std::string> BucketStore::BucketForHost(const std::string& hostHeader) const {
  std::string host = Lower(hostHeader);
  const size_t colon = host.rfind(':');
  // "host:8443" becomes "host". A ']' marks a bracketed IPv6 address, whose last colon may belong
  // to the address itself, so such a value is left whole.
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  for (const auto& [name, bucket] : m_buckets) {
    if (bucket.host == host) return name;
  }
  return std::nullopt;
}

OpenStatus BucketStore::Open(const std::string& bucketName, const std::string& key,
                             std::shared_ptr<ObjectFile>& file) const {
  auto bucket = m_buckets.find(bucketName);
  if (bucket == m_buckets.end()) return OpenStatus::kNotFound;
  if (!ValidKey(key)) return OpenStatus::kInvalidKey;
  // Symbolic links inside the folder are followed only while they stay inside it.
  int fd = OpenBeneath(bucket->second.dirFd, key.substr(1));
  if (fd == -EXDEV) return OpenStatus::kInvalidKey;
  // Only a missing system call leads to the slower path check; its own -EXDEV is caught by the
  // next line.
  if (fd == -ENOSYS) fd = OpenByCanonicalPath(bucket->second.folder, key);
  if (fd == -EXDEV) return OpenStatus::kInvalidKey;
  if (fd < 0) return OpenStatus::kNotFound;
  struct stat info {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that was
  // opened. A directory can be opened read-only and is turned away here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return OpenStatus::kNotFound;
  }
  file = std::make_shared<ObjectFile>(fd, static_cast<uint64_t>(info.st_size));
  return OpenStatus::kOk;
}

int BucketStore::OpenByCanonicalPath(const std::string& folder, const std::string& key) {
  std::optional<std::string> resolved = Canonical(folder + key);
  if (!resolved) return -ENOENT;
  // The added slash matters: for folder "/srv/a", the path "/srv/ab/x" would otherwise pass as
  // being inside.
  if (resolved->compare(0, folder.size() + 1, folder + "/") != 0) return -EXDEV;
  // With O_NOFOLLOW the open fails if the last component has become a symbolic link since it was
  // resolved.
  const int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd >= 0 ? fd : -errno;
}

// The mutex is held for the lookup and the store but not while reading, so a large file does not
// hold up other requests. Two threads may therefore hash the same file at once.
std::string BucketStore::Md5Of(const ObjectFile& file) {
  struct stat info {};
  if (::fstat(file.Fd(), &info) != 0) return {};
  const auto id = std::make_pair(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
  const int64_t mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  {
    std::lock_guard<std::mutex> lock(m_digestMutex);
    auto it = m_digests.find(id);
    if (it != m_digests.end() && it->second.size == static_cast<uint64_t>(info.st_size) &&
        it->second.mtimeNs == mtimeNs)
      return it->second.md5;
  }

  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return {};
  }
  std::string block(1 << 20, '\0');
  off_t offset = 0;
  bool ok = true;
  for (;;) {
    // pread takes its own offset and leaves the descriptor's position alone, so several users of
    // one ObjectFile do not disturb each other.
    const ssize_t got = ::pread(file.Fd(), block.data(), block.size(), offset);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    EVP_DigestUpdate(context, block.data(), static_cast<size_t>(got));
    offset += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest, &size) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string md5;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0x3F gives "3f".
    md5.push_back(kHex[digest[i] >> 4]);
    md5.push_back(kHex[digest[i] & 0xF]);
  }
  std::lock_guard<std::mutex> lock(m_digestMutex);
  // A changed file keeps its key but fails the size or time comparison, so its new digest replaces
  // the old one here.
  m_digests[id] = CachedDigest{static_cast<uint64_t>(info.st_size), mtimeNs, md5};
  return md5;
}

}  // namespace standin
