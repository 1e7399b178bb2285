// A read/write filter turns bytes into their stored form and back: compression of file
// data (zlib, LZMA), encryption of file-table records (AES), and the name coder of
// version-1 packages. Filters keep no state between calls besides their key or
// alphabet, have no locks, and report failure through the library's last error.
#pragma once

#include <cstdint>

#include "buffer.h"

namespace kyrrel {

class IRWFilter {
 public:
  virtual ~IRWFilter() = default;

  // Stored form of size plain bytes. Replaces output's contents (its data size becomes
  // the number of bytes produced). An empty input is an error (48).
  virtual bool Encode(const uint8_t* data, uint32_t size, Buffer& output) = 0;
  // Plain bytes from size stored bytes. maxOutputSize is the expected plain size; zlib
  // and LZMA need it, AES and the coders ignore it.
  virtual bool Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t maxOutputSize) = 0;

  bool Encode(const Buffer& input, Buffer& output) { return Encode(input.GetData(), input.GetDataSize(), output); }
  bool Decode(const Buffer& input, Buffer& output, uint32_t maxOutputSize) {
    return Decode(input.GetData(), input.GetDataSize(), output, maxOutputSize);
  }
};

// What every file codec's Decode checks first: some input (else last error 48) and an
// expected plain size (else 51).
bool CheckCodecDecodeArguments(uint32_t size, uint32_t maxOutputSize);

}  // namespace kyrrel
