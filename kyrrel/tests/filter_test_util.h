// Small helpers shared by the filter tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "buffer.h"
#include "rwfilter.h"
#include "vfs_def.h"

namespace kyrrel::test {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Contents(const Buffer& buffer) {
  return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetDataSize());
}

inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Compressible text-like bytes: words drawn from a small vocabulary.
inline Bytes TextBytes(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"texture ", "model ", "sound ", "level\n", "actor ", "script ", "data "};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) text += kWords[rng() % 7];
  text.resize(size);
  return ToBytes(text);
}

// Runs one filter call, returning the output bytes (empty on failure) and the last error
// it left (0 when it succeeded and set nothing).
struct Outcome {
  bool ok;
  uint32_t error;
  Bytes output;
};
inline Outcome EncodeWith(IRWFilter& filter, const Bytes& input) {
  SetLastError(0);
  Buffer out;
  const bool ok = filter.Encode(input.data(), static_cast<uint32_t>(input.size()), out);
  return {ok, GetLastError(), ok ? Contents(out) : Bytes{}};
}
inline Outcome DecodeWith(IRWFilter& filter, const Bytes& input, uint32_t maxOutputSize = 0) {
  SetLastError(0);
  Buffer out;
  const bool ok = filter.Decode(input.data(), static_cast<uint32_t>(input.size()), out, maxOutputSize);
  return {ok, GetLastError(), ok ? Contents(out) : Bytes{}};
}

}  // namespace kyrrel::test
