// The request reader of `arvendel-cli serve` on arbitrary bytes, as a launcher (or anyone
// who can write to the program's standard input) may send them: it never crashes, and a
// text it accepts is written back as JSON that reads as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jsonvalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Arvendel::Cli::JsonValue> value = Arvendel::Cli::ParseJson(text);
  if (!value) return 0;
  const std::string written = Arvendel::Cli::WriteJson(*value);
  const std::optional<Arvendel::Cli::JsonValue> again = Arvendel::Cli::ParseJson(written);
  if (!again || Arvendel::Cli::WriteJson(*again) != written) std::abort();
  return 0;
}
