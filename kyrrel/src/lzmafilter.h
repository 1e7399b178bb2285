// LZMA compression of file data in the LZMA-86 layout:
//   byte 0      1 when the x86 branch-call-jump filter ran before compression, else 0
//   bytes 1-5   LZMA properties (lc/lp/pb byte, dictionary size as 32-bit LE)
//   bytes 6-13  uncompressed size, 64-bit LE
//   bytes 14-   raw LZMA stream (written without end marker; read with or without one)
// Encoding uses level 5 with a 16 MiB dictionary and keeps the smaller of the filtered
// and unfiltered results (unfiltered on a tie). Not thread-safe; the owning package
// serialises calls.
#pragma once

#include <cstdint>
#include <memory>

#include "rwfilter.h"

namespace kyrrel {

inline constexpr uint32_t kLzma86HeaderSize = 14;
inline constexpr uint32_t kLzmaDictionarySize = 16u << 20;

class LZMAFilter final : public IRWFilter {
 public:
  LZMAFilter();
  ~LZMAFilter() override;
  LZMAFilter(const LZMAFilter&) = delete;
  LZMAFilter& operator=(const LZMAFilter&) = delete;

  // Empty input: 48; compression failure: 49. REQUIRES: data does not alias output.
  bool Encode(const uint8_t* data, uint32_t size, Buffer& output) override;
  // The output is exactly the declared uncompressed size. Empty input: 48;
  // maxOutputSize 0: 51; header shorter than 14 bytes or declaring 0 bytes: 53; declared
  // size above 32 bits or above maxOutputSize: 52; filter byte above 1 or a damaged
  // stream: 50. Memory grows with the bytes the stream really produces, whatever size it
  // declares. REQUIRES: data does not alias output.
  bool Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t maxOutputSize) override;
  using IRWFilter::Decode;
  using IRWFilter::Encode;

 private:
  // liblzma's coders, kept between calls so that their memory is reused when it is small.
  struct Coders;
  std::unique_ptr<Coders> m_coders;
};

}  // namespace kyrrel
