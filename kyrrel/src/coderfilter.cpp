/*
 * Turns bytes into letters and back through a selected alphabet. SetSeedID must come first: it
 * keeps the alphabet for Encode and builds the reverse table for Decode. Both directions size the
 * output up front and set its data size only after the last byte, so a failed conversion never
 * reports partial data.
 */
#include "coderfilter.h"

#include "config.h"
#include "vfs_def.h"

namespace kyrrel {

template <typename T>
bool CoderFilter<T>::SetSeedID(uint8_t id) {
  if (id >= kCoderAlphabetCount) {
    SetLastError(VFS_ERROR_CODER_SEED);
    return false;
  }
  m_seed = config::kCoderAlphabets[id];
  // Clears the letters of an earlier alphabet, which Decode would otherwise still accept.
  m_nibbles.fill(-1);
  for (int i = 0; i < 16; ++i) m_nibbles[static_cast<uint8_t>(m_seed[i])] = static_cast<int8_t>(i);
  return true;
}

template <typename T>
bool CoderFilter<T>::Encode(const uint8_t* data, uint32_t size, Buffer& output) {
  // Keeps outSize within 32 bits; 16-bit letters take 4 bytes per input byte, so their limit is
  // 1073741823.
  if (size == 0 || size > UINT32_MAX / (2 * kUnitSize)) {
    SetLastError(VFS_ERROR_FILTER_INPUT);
    return false;
  }
  if (m_seed == nullptr) {
    SetLastError(VFS_ERROR_CODER_ENCODE);
    return false;
  }
  const uint32_t outSize = size * 2 * kUnitSize;
  if (!output.SetBufferSize(outSize)) return false;
  uint8_t* out = output.GetData();
  for (uint32_t i = 0; i < size; ++i) {
    for (const int nibble : {data[i] >> 4, data[i] & 15}) {
      *out++ = static_cast<uint8_t>(m_seed[nibble]);
      if constexpr (kUnitSize == 2) *out++ = 0;  // little-endian 16-bit letter
    }
  }
  output.SetDataSize(outSize);
  return true;
}

template <typename T>
bool CoderFilter<T>::Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t /*maxOutputSize*/) {
  constexpr uint32_t kGroup = 2 * kUnitSize;  // stored bytes per plain byte
  if (size == 0 || size % kGroup != 0) {
    SetLastError(VFS_ERROR_FILTER_INPUT);
    return false;
  }
  if (m_seed == nullptr) {
    SetLastError(VFS_ERROR_CODER_DECODE);
    return false;
  }
  const uint32_t outSize = size / kGroup;
  if (!output.SetBufferSize(outSize)) return false;
  uint8_t* out = output.GetData();
  for (uint32_t i = 0; i < outSize; ++i) {
    // Only the low (first) byte of a 16-bit letter is compared.
    const int high = m_nibbles[data[i * kGroup]];
    // With 16-bit letters kGroup is 4, so plain byte 1 comes from data[4] and data[6]; nibbles 3
    // and 10 give 58.
    const int low = m_nibbles[data[i * kGroup + kUnitSize]];
    if (high < 0 || low < 0) {
      SetLastError(VFS_ERROR_CODER_DECODE);
      return false;
    }
    out[i] = static_cast<uint8_t>((high << 4) | low);
  }
  output.SetDataSize(outSize);
  return true;
}

// The header declares both instantiations extern, so their code must be emitted here.
template class CoderFilter<char>;
template class CoderFilter<char16_t>;

}  // namespace kyrrel
