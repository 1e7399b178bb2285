// The name coder of version-1 file tables: each byte becomes two letters of one of five
// fixed 16-letter alphabets (high nibble first). CoderFilter<char> writes 8-bit letters;
// CoderFilter<char16_t> writes 16-bit little-endian letters and, when reading, looks at
// the low byte of each only. Not thread-safe; one conversion owns one coder.
#pragma once

#include <array>
#include <cstdint>

#include "rwfilter.h"

namespace kyrrel {

template <typename T>
class CoderFilter final : public IRWFilter {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2, "8-bit or 16-bit characters");

 public:
  // Selects alphabet id (0 to 4); above 4: last error 57 and the selection stays.
  bool SetSeedID(uint8_t id);

  // Empty input (or one whose output would not fit 32 bits): 48. No alphabet selected: 58.
  bool Encode(const uint8_t* data, uint32_t size, Buffer& output) override;
  // The length must be a non-zero multiple of 2 (8-bit) or 4 (16-bit), checked before
  // any character (else 48); a character outside the alphabet, or no alphabet: 59.
  // maxOutputSize is ignored. REQUIRES: data does not alias output.
  bool Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t maxOutputSize) override;
  using IRWFilter::Decode;
  using IRWFilter::Encode;

 private:
  static constexpr uint32_t kUnitSize = sizeof(T);  // bytes per stored character

  const char* m_seed = nullptr;         // the selected alphabet, 16 letters
  std::array<int8_t, 256> m_nibbles{};  // letter -> nibble, -1 for other bytes
};

extern template class CoderFilter<char>;
extern template class CoderFilter<char16_t>;

}  // namespace kyrrel
