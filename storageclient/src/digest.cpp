/*
 * Computes MD5 digests through OpenSSL over a memory block, over a file read back in blocks, or
 * over bytes as they arrive. Md5Pipeline feeds its stream on the calling thread while the total is
 * small, then passes blocks through a bounded queue to one worker thread. A digest that could not
 * be computed comes out as an empty string, which DigestsMatch refuses.
 */
#include "storageclient/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "storageclient/zebsign.h"

namespace Nimbra::HttpClient {
namespace {

// Read-back block: large enough that the digest runs at memory speed, small enough to
// stay in the cache.
constexpr size_t kFileBlockSize = 1 << 20;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Finalises the context, so it works once per initialisation. MD5 yields 16 bytes, hence 32
// digits.
std::string FinishDigest(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context, digest, &size) != 1) return {};
  return BytesToHex(digest, size);
}

// Unlike std::tolower, independent of the locale.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Md5OfBuffer(const char* data, size_t size) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
  // Skipping the update for size 0 lets data be null; the result is then the digest of empty
  // input.
  if (size != 0 && EVP_DigestUpdate(context.get(), data, size) != 1) return {};
  return FinishDigest(context.get());
}

Md5Stream::Md5Stream() : m_context(EVP_MD_CTX_new()) {
  m_failed = m_context == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_md5(), nullptr) != 1;
}

Md5Stream::~Md5Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context)); }

// A failure sticks: later bytes are ignored and Finish returns an empty string.
void Md5Stream::Update(const char* data, size_t size) {
  if (!m_failed && size != 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), data, size) != 1)
    m_failed = true;
}

std::string Md5Stream::Finish() {
  return m_failed ? std::string() : FinishDigest(static_cast<EVP_MD_CTX*>(m_context));
}

namespace {

constexpr size_t kInlineBytes = size_t{4} << 20;
constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kBlocksInFlight = 4;  // the receiver waits when the thread is this far behind

}  // namespace

Md5Pipeline::Md5Pipeline() = default;

Md5Pipeline::~Md5Pipeline() { Stop(); }

void Md5Pipeline::Stop() {
  if (!m_thread.joinable()) return;
  {
    // Set under the lock, so that the worker cannot miss the change between testing its condition
    // and going to sleep.
    std::lock_guard lock(m_lock);
    m_end = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void Md5Pipeline::Update(const char* data, size_t size) {
  // Once the thread runs, all further bytes go through the queue, which keeps their order and
  // leaves m_md5 to the worker. After 3 MiB, a piece of 1 MiB is still hashed here; one byte more
  // starts the thread.
  if (!m_thread.joinable() && m_inline + size <= kInlineBytes) {
    m_inline += size;
    m_md5.Update(data, size);
    return;
  }
  if (!m_thread.joinable()) m_thread = std::thread(&Md5Pipeline::HashBlocks, this);
  while (size > 0) {
    if (!m_filling.bytes) {
      std::unique_lock lock(m_lock);
      if (!m_spare.empty()) {
        m_filling = std::move(m_spare.back());
        m_spare.pop_back();
        m_filling.size = 0;
      }
    }
    if (!m_filling.bytes) m_filling.bytes = std::make_unique_for_overwrite<char[]>(kBlockSize);
    // With pieces of 600 KiB, the second one puts 424 KiB into the first block and 176 KiB into
    // the next.
    const size_t piece = std::min(size, kBlockSize - m_filling.size);
    std::memcpy(m_filling.bytes.get() + m_filling.size, data, piece);
    m_filling.size += piece;
    data += piece;
    size -= piece;
    if (m_filling.size == kBlockSize) Hand(std::move(m_filling));
  }
}

void Md5Pipeline::Hand(Block block) {
  // Starts afresh, so that Update and Finish see no leftover size from the block moved away.
  m_filling = Block();
  std::unique_lock lock(m_lock);
  // This bound limits the memory held when hashing is slower than the transfer.
  m_changed.wait(lock, [&] { return m_queue.size() < kBlocksInFlight; });
  m_queue.push_back(std::move(block));
  lock.unlock();
  // The receiver and the worker wait on the same condition variable for different conditions,
  // hence notify_all.
  m_changed.notify_all();
}

void Md5Pipeline::HashBlocks() {
  std::unique_lock lock(m_lock);
  for (;;) {
    m_changed.wait(lock, [&] { return !m_queue.empty() || m_end; });
    if (m_queue.empty()) return;
    Block block = std::move(m_queue.front());
    m_queue.erase(m_queue.begin());
    // Hashing runs without the lock so that the receiver can go on queueing; m_md5 needs none, as
    // the caller touches it again only after the join.
    lock.unlock();
    m_changed.notify_all();
    m_md5.Update(block.bytes.get(), block.size);
    lock.lock();
    m_spare.push_back(std::move(block));
  }
}

std::string Md5Pipeline::Finish() {
  if (m_thread.joinable()) {
    if (m_filling.size > 0) Hand(std::move(m_filling));
    Stop();  // the thread hashes what is queued before it ends
  }
  return m_md5.Finish();
}

std::string Md5OfFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return {};
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // whole blocks are read; no second copy
  // One block per thread: small downloads in a loop should not map and unmap it each time.
  thread_local std::vector<char> block(kFileBlockSize);
  for (;;) {
    const size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got != 0 && EVP_DigestUpdate(context.get(), block.data(), got) != 1) return {};
    // A short read means the end or an error, told apart below. A file of exactly 2 MiB takes a
    // third read that returns 0.
    if (got < block.size()) break;
  }
  if (std::ferror(file.get())) return {};
  return FinishDigest(context.get());
}

bool DigestsMatch(std::string_view expected, std::string_view local) {
  if (expected.empty() || expected.size() != local.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (AsciiLower(expected[i]) != AsciiLower(local[i])) return false;
  }
  return true;
}

}  // namespace Nimbra::HttpClient
