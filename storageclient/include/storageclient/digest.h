// MD5 digests of downloaded bytes, as 32 upper-case hexadecimal digits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Nimbra::HttpClient {

std::string Md5OfBuffer(const char* data, size_t size);

// The MD5 of bytes that arrive in pieces (a download, as it is received).
class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;
  void Update(const char* data, size_t size);
  // The digest of everything given; empty when the digest failed. Once only.
  std::string Finish();

 private:
  void* m_context;  // EVP_MD_CTX
  bool m_failed = false;
};
// The MD5 of a long stream of pieces, such as a large download, hashed beside the thread
// that receives it: past the first few MiB (hashed as they come, so that small downloads
// start no thread) the pieces are copied into blocks that a thread of the pipeline hashes
// while the next ones arrive. One MD5 runs at about 700 MB/s, slower than a transfer
// decrypts and writes; beside it, it no longer holds the transfer back.
class Md5Pipeline {
 public:
  Md5Pipeline();
  ~Md5Pipeline();  // stops the thread, hashed or not
  Md5Pipeline(const Md5Pipeline&) = delete;
  Md5Pipeline& operator=(const Md5Pipeline&) = delete;
  void Update(const char* data, size_t size);
  // The digest of everything given; empty when the digest failed. Once only.
  std::string Finish();

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };
  void Hand(Block block);
  void HashBlocks();
  void Stop();

  Md5Stream m_md5;  // touched by the thread alone once it runs
  size_t m_inline = 0;
  Block m_filling;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Block> m_queue;  // in order
  std::vector<Block> m_spare;  // hashed blocks, for reuse
  bool m_end = false;
  std::thread m_thread;
};

// The digest of the file's bytes; empty when the file cannot be read to its end.
std::string Md5OfFile(const std::string& path);
// True when both digests are non-empty and equal apart from ASCII case.
bool DigestsMatch(std::string_view expected, std::string_view local);

}  // namespace Nimbra::HttpClient
