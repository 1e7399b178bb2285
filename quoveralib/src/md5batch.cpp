/*
 * Collects messages back to back in one growing buffer, pads each in place to whole MD5 blocks,
 * and hashes them all in one go. Bytes enter through Extend, Trim takes back an unused tail, and
 * EndMessage closes the message with a record of offset, block count and size, which Digests later
 * reads. Messages are recorded as offsets rather than pointers because growth moves the buffer.
 */
#include "md5batch.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "md5lanes.h"
#include "quoveralib/pathrules.h"
#include "storageclient/digest.h"
#include "storageclient/zebsign.h"

namespace Quovera {
namespace {

// Offsets are 32-bit lane indices into the memory.
constexpr size_t kMaxBytes = size_t{1} << 30;
constexpr size_t kFirstCapacity = size_t{1} << 20;

}  // namespace

Md5Batch::Md5Batch(Engine engine) : m_vector(engine == Engine::kBest && VectorLanesAvailable()) {}

bool Md5Batch::VectorLanesAvailable() {
#if defined(QUOVERA_MD5_AVX512)
  static const bool available = __builtin_cpu_supports("avx512f");
  return available;
#else
  return false;
#endif
}

void Md5Batch::Reserve(size_t size) {
  if (size <= m_capacity) return;
  if (size > kMaxBytes) throw std::length_error("an MD5 batch holds at most 1 GiB");
  // Doubling keeps repeated small additions from copying the buffer each time. With 1 MiB held, a
  // request for one byte more gives 2 MiB. The check above keeps the cap from falling below size.
  const size_t capacity = std::min(kMaxBytes, std::max({size, 2 * m_capacity, kFirstCapacity}));
  auto memory = std::make_unique_for_overwrite<char[]>(capacity);
  if (m_used != 0) std::memcpy(memory.get(), m_memory.get(), m_used);
  m_memory = std::move(memory);
  m_capacity = capacity;
}

char* Md5Batch::Extend(size_t size) {
  Reserve(m_used + size);
  char* at = m_memory.get() + m_used;
  m_used += size;
  return at;
}

// Clamped to the open message, so ended messages and their padding stay intact.
void Md5Batch::Trim(size_t size) { m_used -= std::min(size, CurrentSize()); }

size_t Md5Batch::EndMessage() {
  // 0x80, zeros, and the length in bits as eight little-endian bytes, up to a whole block.
  const uint64_t size = CurrentSize();
  // Leaves room for at least nine bytes, the 0x80 and the length: 55 bytes pad to 64, but 56 bytes
  // need 128.
  const uint64_t padded = (size + 8) / 64 * 64 + 64;
  const size_t start = m_messageStart;
  char* pad = Extend(padded - size);
  pad[0] = static_cast<char>(0x80);
  std::memset(pad + 1, 0, padded - size - 9);
  const uint64_t bits = size * 8;
  for (int i = 0; i < 8; ++i) pad[padded - size - 8 + i] = static_cast<char>(bits >> (8 * i));
  m_messages.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(padded / 64), size});
  m_messageStart = m_used;
  return m_messages.size() - 1;
}

std::vector<std::string> Md5Batch::Digests() const {
  std::vector<std::string> digests(m_messages.size());
  if (m_messages.empty()) return digests;
  if (!m_vector) {
    for (size_t i = 0; i < m_messages.size(); ++i) {
      const Message& message = m_messages[i];
      // Passes the unpadded size, because this call gets a plain buffer and not prepared blocks.
      digests[i] = FoldAsciiCase(Nimbra::HttpClient::Md5OfBuffer(m_memory.get() + message.offset, message.size));
    }
    return digests;
  }
  std::vector<uint32_t> order(m_messages.size());
  std::iota(order.begin(), order.end(), 0);
  // Longest first, as DigestJobs prefers: block counts 1, 3, 2 give the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return m_messages[a].blocks > m_messages[b].blocks; });
  std::vector<md5lanes::Job> jobs;
  jobs.reserve(order.size());
  for (const uint32_t index : order) jobs.push_back({m_messages[index].offset, m_messages[index].blocks});
  std::vector<unsigned char> raw(16 * jobs.size());
  md5lanes::DigestJobs(m_memory.get(), jobs.data(), jobs.size(), raw.data());
  // Result k belongs to message order[k], which undoes the sort.
  for (size_t k = 0; k < order.size(); ++k) digests[order[k]] = FoldAsciiCase(Nimbra::HttpClient::BytesToHex(raw.data() + 16 * k, 16));
  return digests;
}

void Md5Batch::Clear() {
  m_used = 0;
  m_messageStart = 0;
  m_messages.clear();
}

}  // namespace Quovera
