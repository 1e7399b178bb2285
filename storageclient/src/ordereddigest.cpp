/*
 * Feeds the written pieces to one MD5 in file order. m_busy marks the one thread that hashes; it
 * releases the lock while hashing or reading, so that other writers can record their ends
 * meanwhile, and CatchUp looks at those ends again before it stops. Finish picks up whatever is
 * left.
 */
#include "ordereddigest.h"

#include <algorithm>

namespace Nimbra::HttpClient {
namespace {

constexpr size_t kReadBackBlock = size_t{1} << 20;

// Offsets go through fseek's long: 64 bits wide where this is built.
static_assert(sizeof(long) >= 8, "file offsets need a 64-bit long");

}  // namespace

OrderedDigest::OrderedDigest(const std::string& path, uint64_t size, std::vector<uint64_t> pieceStarts)
    : m_size(size), m_starts(std::move(pieceStarts)), m_ends(m_starts) {
  m_readBack = std::fopen(path.c_str(), "rb");
  // Without a buffer, a read fetches the file's present bytes, not ones read ahead before their
  // writer filled them in.
  if (m_readBack != nullptr) std::setvbuf(m_readBack, nullptr, _IONBF, 0);
}

OrderedDigest::~OrderedDigest() {
  if (m_readBack != nullptr) std::fclose(m_readBack);
}

uint64_t OrderedDigest::WrittenEnd(size_t piece) const {
  std::lock_guard lock(m_lock);
  return m_ends[piece];
}

void OrderedDigest::Written(size_t piece, uint64_t offset, const char* data, size_t size) {
  std::unique_lock lock(m_lock);
  m_ends[piece] = std::max(m_ends[piece], offset + size);
  // Ahead of the frontier, or another thread is hashing: whoever hashes reads it back.
  if (m_busy || offset != m_hashed) return;
  m_busy = true;
  lock.unlock();
  m_md5.Update(data, size);
  lock.lock();
  m_hashed = offset + size;
  CatchUp(lock);
  m_busy = false;
}

void OrderedDigest::CatchUp(std::unique_lock<std::mutex>& lock) {
  while (m_hashed < m_size && !m_failed) {
    // The last piece that starts at or before the frontier: with starts 0, 100 and 200, a frontier
    // at 100 gives index 2 less 1, piece 1.
    const size_t piece =
        static_cast<size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), m_hashed) - m_starts.begin()) - 1;
    const uint64_t available = m_ends[piece] - m_hashed;
    // The frontier waits for its piece's next bytes, whose writer hashes them.
    if (available == 0) return;
    const uint64_t from = m_hashed;
    lock.unlock();
    if (m_block.empty()) m_block.resize(kReadBackBlock);
    uint64_t done = 0;
    bool ok = m_readBack != nullptr && std::fseek(m_readBack, static_cast<long>(from), SEEK_SET) == 0;
    while (ok && done < available) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(available - done, m_block.size()));
      ok = std::fread(m_block.data(), 1, want, m_readBack) == want;
      if (ok) m_md5.Update(m_block.data(), want);
      done += ok ? want : 0;
    }
    lock.lock();
    if (!ok) m_failed = true;
    // After a failed read, done counts just the blocks that were hashed.
    m_hashed = from + done;
  }
}

std::string OrderedDigest::Finish() {
  std::unique_lock lock(m_lock);
  // No writer is left to hold the flag, so it is taken without a check.
  m_busy = true;
  CatchUp(lock);
  if (m_failed || m_hashed != m_size) return {};
  lock.unlock();
  return m_md5.Finish();
}

}  // namespace Nimbra::HttpClient
