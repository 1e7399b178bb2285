// Compiled with 512-bit vector instructions enabled and called only where the processor
// has them; it therefore uses no library templates, whose out-of-line copies could be
// shared with code that runs everywhere.
#include "md5lanes.h"

#if defined(QUOVERA_MD5_AVX512)

// GCC 12's own intrinsics start their results from a deliberately undefined register and
// then warn about it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstring>
#include <utility>

namespace Quovera::md5lanes {
namespace {

constexpr int kLanes = 16;

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word each step adds.
constexpr int WordOf(int step) {
  switch (step / 16) {
    case 0:
      return step;
    case 1:
      return (5 * step + 1) % 16;
    case 2:
      return (3 * step + 5) % 16;
    default:
      return (7 * step) % 16;
  }
}

// F, G, H and I as three-input truth tables (bit b*4 + c*2 + d of the table is the
// function of those bits).
constexpr int kFunction[4] = {0xCA, 0xE4, 0x96, 0x39};

constexpr uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// One MD5 step on all lanes. The four state words stay in place; which of them plays
// a, b, c and d turns with the step.
template <int kStep>
inline void Step(__m512i (&s)[4], const __m512i (&x)[16]) {
  constexpr int turn = kStep & 3;
  __m512i& a = s[(4 - turn) & 3];
  const __m512i b = s[(5 - turn) & 3];
  const __m512i c = s[(6 - turn) & 3];
  const __m512i d = s[(7 - turn) & 3];
  // Named constants: unoptimised builds expand the intrinsics to macros that take only
  // plain constant expressions as immediates.
  constexpr int function = kFunction[kStep / 16];
  constexpr int shift = kShift[kStep / 16][kStep & 3];
  constexpr int word = WordOf(kStep);
  const __m512i f = _mm512_ternarylogic_epi32(b, c, d, function);
  const __m512i constant = _mm512_add_epi32(x[word], _mm512_set1_epi32(static_cast<int>(kSine[kStep])));
  const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(a, f), constant);
  a = _mm512_add_epi32(b, _mm512_rol_epi32(sum, shift));
}

template <int... kSteps>
inline void AllSteps(__m512i (&s)[4], const __m512i (&x)[16], std::integer_sequence<int, kSteps...>) {
  (Step<kSteps>(s, x), ...);
}

}  // namespace

void DigestJobs(const char* base, const Job* jobs, size_t count, unsigned char* digests) {
  alignas(64) uint32_t state[4][kLanes];
  alignas(64) uint32_t offset[kLanes] = {};  // an idle lane rereads the first block
  alignas(64) uint32_t advance[kLanes] = {};  // 64 on a busy lane, 0 on an idle one
  uint32_t remaining[kLanes] = {};
  size_t jobOfLane[kLanes] = {};
  size_t next = 0;
  int busy = 0;
  for (;;) {
    for (int lane = 0; lane < kLanes && next < count; ++lane) {
      if (advance[lane] != 0) continue;
      jobOfLane[lane] = next;
      offset[lane] = jobs[next].offset;
      remaining[lane] = jobs[next].blocks;
      advance[lane] = 64;
      for (int word = 0; word < 4; ++word) state[word][lane] = kInitial[word];
      ++next;
      ++busy;
    }
    if (busy == 0) break;
    // Run every lane until the first of them ends its message.
    uint32_t run = UINT32_MAX;
    for (int lane = 0; lane < kLanes; ++lane) {
      if (advance[lane] != 0 && remaining[lane] < run) run = remaining[lane];
    }
    __m512i s[4];
    for (int word = 0; word < 4; ++word) s[word] = _mm512_load_si512(state[word]);
    __m512i where = _mm512_load_si512(offset);
    const __m512i step = _mm512_load_si512(advance);
    for (uint32_t block = 0; block < run; ++block) {
      __m512i x[16];
      for (int word = 0; word < 16; ++word) x[word] = _mm512_i32gather_epi32(where, base + 4 * word, 1);
      const __m512i before[4] = {s[0], s[1], s[2], s[3]};
      AllSteps(s, x, std::make_integer_sequence<int, 64>{});
      for (int word = 0; word < 4; ++word) s[word] = _mm512_add_epi32(s[word], before[word]);
      where = _mm512_add_epi32(where, step);
    }
    for (int word = 0; word < 4; ++word) _mm512_store_si512(state[word], s[word]);
    _mm512_store_si512(offset, where);
    for (int lane = 0; lane < kLanes; ++lane) {
      if (advance[lane] == 0) continue;
      remaining[lane] -= run;
      if (remaining[lane] != 0) continue;
      for (int word = 0; word < 4; ++word) std::memcpy(digests + 16 * jobOfLane[lane] + 4 * word, &state[word][lane], 4);
      advance[lane] = 0;
      offset[lane] = 0;
      --busy;
    }
  }
}

}  // namespace Quovera::md5lanes

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
