// zlib compression of file data: a zlib-format stream (RFC 1950) at zlib's default
// level, made by libdeflate (zlib where libdeflate's stream would not fit zlib's bound);
// decoded whole with libdeflate. Not thread-safe; the owning
// package serialises calls.
#pragma once

#include <cstdint>
#include <memory>

#include "rwfilter.h"

namespace kyrrel {

class ZlibFilter final : public IRWFilter {
 public:
  ZlibFilter();
  ~ZlibFilter() override;
  ZlibFilter(const ZlibFilter&) = delete;
  ZlibFilter& operator=(const ZlibFilter&) = delete;

  // Compresses in one piece. Empty input: 48; compress bound not representable: 54;
  // compression failure: 55. REQUIRES: data does not alias output.
  bool Encode(const uint8_t* data, uint32_t size, Buffer& output) override;
  // Inflates one whole stream of at most maxOutputSize bytes; the output size is the
  // inflated size. The buffer starts at a multiple of the input and grows only as far
  // as the stream really inflates, whatever maxOutputSize says. Empty input: 48;
  // maxOutputSize 0: 51; a damaged stream or one that inflates beyond maxOutputSize: 56.
  // REQUIRES: data does not alias output.
  bool Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t maxOutputSize) override;
  using IRWFilter::Decode;
  using IRWFilter::Encode;

 private:
  bool DeflateWithZlib(const uint8_t* data, uint32_t size, uint32_t bound, Buffer& output);

  // The coders, made on first use and kept between calls so that a call allocates
  // nothing beyond its output buffer.
  struct Streams;
  std::unique_ptr<Streams> m_streams;
};

}  // namespace kyrrel
