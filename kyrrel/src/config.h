// Checked access to the build-time settings of the library.
#pragma once

#include <cstdint>

#include "kyrrel_config.h"

namespace kyrrel {

inline constexpr uint32_t kDefaultKeySize = sizeof(config::kDefaultKey) - 1;
static_assert(kDefaultKeySize == 21, "KYRREL_DEFAULT_KEY must be 21 bytes long");

// In the settings' own namespace: a test program that compiles it without inlining holds
// a copy of a build-time setting, not of the library.
namespace config {
inline constexpr const char* DefaultKey() { return kDefaultKey; }
}  // namespace config
using config::DefaultKey;

namespace detail {
constexpr bool IsValidAlphabet(const char (&alphabet)[17]) {
  for (int i = 0; i < 16; ++i) {
    if (alphabet[i] < 'A' || alphabet[i] > 'Z') return false;
    for (int j = 0; j < i; ++j)
      if (alphabet[i] == alphabet[j]) return false;
  }
  return alphabet[16] == '\0';
}
constexpr bool AreValidAlphabets() {
  for (const auto& alphabet : config::kCoderAlphabets)
    if (!IsValidAlphabet(alphabet)) return false;
  return true;
}
}  // namespace detail
static_assert(detail::AreValidAlphabets(), "each coder alphabet must be 16 distinct upper-case letters");

inline constexpr uint32_t kCoderAlphabetCount = 5;

}  // namespace kyrrel
