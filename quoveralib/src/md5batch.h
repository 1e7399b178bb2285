// MD5 digests of many small messages at once.
//
// One MD5 is a chain of dependent steps and cannot be split over cores or vector lanes,
// so a single stream runs at about 700 MB/s however wide the processor is. A game holds
// thousands of small files, though: on processors with 512-bit vector instructions the
// batch hashes sixteen messages side by side, one per lane, which is several times
// faster per core. Elsewhere each message is hashed on its own.
//
// Messages are written straight into the batch's memory (a file read, a decoded piece),
// padded there, and digested together by Digests().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quovera {

class Md5Batch {
 public:
  enum class Engine {
    kBest,    // the vector lanes where the processor has them
    kScalar,  // one message after another
  };

  explicit Md5Batch(Engine engine = Engine::kBest);
  Md5Batch(const Md5Batch&) = delete;
  Md5Batch& operator=(const Md5Batch&) = delete;

  // Room for size more bytes of the message being added; valid until the next call
  // that adds to the batch.
  char* Extend(size_t size);
  // Gives back the last size bytes of the message being added (a read that came short).
  void Trim(size_t size);
  // The bytes of the message being added so far.
  const char* CurrentData() const { return m_memory.get() + m_messageStart; }
  size_t CurrentSize() const { return m_used - m_messageStart; }
  // Ends the message being added; its digest is Digests()[the returned index].
  size_t EndMessage();
  // Forgets the message being added.
  void DiscardMessage() { m_used = m_messageStart; }

  // Bytes held, padding included.
  size_t Bytes() const { return m_used; }

  // The digests of the ended messages in their order, as 32 lower-case hexadecimal
  // digits.
  std::vector<std::string> Digests() const;
  // Empties the batch and keeps its memory.
  void Clear();

  // True when this processor has the vector instructions the lanes use.
  static bool VectorLanesAvailable();

 private:
  struct Message {
    uint32_t offset = 0;  // where its padded blocks start in the memory
    uint32_t blocks = 0;  // 64-byte blocks, padding included
    uint64_t size = 0;    // bytes before the padding
  };

  void Reserve(size_t size);

  bool m_vector = false;
  std::unique_ptr<char[]> m_memory;
  size_t m_capacity = 0;
  size_t m_used = 0;
  size_t m_messageStart = 0;
  std::vector<Message> m_messages;
};

}  // namespace Quovera
