/*
 * Cuts the header at its unit, comma and dash, and turns a single range into a first offset and a
 * length. Text that does not parse gives kWhole, and range is written only when kRange is
 * returned.
 */
#include "byterange.h"

namespace standin {
namespace {

// Digits only, at most 19 of them (below 2^63).
std::optional<uint64_t> Number(std::string_view text) {
  // The largest 19-digit number is below 2^64, so the loop cannot wrap.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

RangeRequest ParseRange(std::string_view header, uint64_t size, ByteRange& range) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return RangeRequest::kWhole;
  const std::string_view ranges = header.substr(kUnit.size());
  if (ranges.find(',') != std::string_view::npos) return RangeRequest::kWhole;
  const size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeRequest::kWhole;
  const std::string_view from = ranges.substr(0, dash);
  const std::string_view to = ranges.substr(dash + 1);
  if (from.empty()) {
    // The last N bytes.
    const std::optional<uint64_t> suffix = Number(to);
    if (!suffix) return RangeRequest::kWhole;
    if (*suffix == 0 || size == 0) return RangeRequest::kUnsatisfiable;
    // With size 10, "-3" gives length 3 from offset 7, and "-50" gives all 10 bytes from offset 0.
    range.length = *suffix < size ? *suffix : size;
    range.first = size - range.length;
    return RangeRequest::kRange;
  }
  const std::optional<uint64_t> first = Number(from);
  if (!first) return RangeRequest::kWhole;
  // The zero case keeps size - 1 from wrapping; the check against size below then refuses every
  // start.
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const std::optional<uint64_t> end = Number(to);
    if (!end || *end < *first) return RangeRequest::kWhole;
    if (*end < last) last = *end;
  }
  if (*first >= size) return RangeRequest::kUnsatisfiable;
  range.first = *first;
  // Both ends are inclusive: "2-5" is 4 bytes.
  range.length = last - *first + 1;
  return RangeRequest::kRange;
}

}  // namespace standin
