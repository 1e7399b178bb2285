// Decodes arbitrary bytes with each read/write filter. The first byte picks the filter
// (value % 5: AES, zlib, LZMA, narrow coder, wide coder) and the output limit (value / 5);
// the rest is the stored form. A decode that succeeds must respect its limit and must
// survive a round trip through the same filter.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "aesfilter.h"
#include "buffer.h"
#include "coderfilter.h"
#include "lzmafilter.h"
#include "zlibfilter.h"

namespace {

using namespace kyrrel;

constexpr uint32_t kLimits[] = {1, 17, 100, 4096, 65536, 1u << 20, 4u << 20};
constexpr uint32_t kRoundTripLimit = 1u << 16;  // re-encoding bigger outputs only slows the run

struct Filters {
  AESFilter aes;
  ZlibFilter zlib;
  LZMAFilter lzma;
  CoderFilter<char> narrow;
  CoderFilter<char16_t> wide;
  Filters() {
    if (!aes.SetKey("fuzz key", 8) || !narrow.SetSeedID(1) || !wide.SetSeedID(3)) std::abort();
  }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Filters filters;  // shared across inputs, as a package's filters are across reads
  if (size < 1 || size > (8u << 20)) return 0;
  const uint8_t selector = data[0];
  const uint32_t limit = kLimits[(selector / 5) % (sizeof kLimits / sizeof kLimits[0])];
  IRWFilter* filter = nullptr;
  switch (selector % 5) {
    case 0: filter = &filters.aes; break;
    case 1: filter = &filters.zlib; break;
    case 2: filter = &filters.lzma; break;
    case 3: filter = &filters.narrow; break;
    default: filter = &filters.wide; break;
  }
  const uint8_t* stored = data + 1;
  const uint32_t storedSize = static_cast<uint32_t>(size - 1);

  Buffer plain;
  if (!filter->Decode(stored, storedSize, plain, limit)) return 0;
  const uint32_t plainSize = plain.GetDataSize();
  Check(plainSize <= plain.GetBufferSize());
  switch (selector % 5) {
    case 0: Check(plainSize == storedSize - 1 - stored[storedSize - 1]); break;
    case 1: Check(plainSize <= limit); break;
    case 2: Check(plainSize <= limit && plainSize > 0); break;
    case 3: Check(plainSize == storedSize / 2); break;
    default: Check(plainSize == storedSize / 4); break;
  }
  if (plainSize == 0 || plainSize > kRoundTripLimit) return 0;

  Buffer again, back;
  Check(filter->Encode(plain, again));
  Check(filter->Decode(again, back, plainSize));
  Check(back.GetDataSize() == plainSize && std::memcmp(back.GetData(), plain.GetData(), plainSize) == 0);
  return 0;
}
