/*
 * Reads two numbers-in-text from a response: the bounds of a Content-Range value and the status
 * code of the status line. The range parser consumes its view from the front, each helper removing
 * what it matched, so the calls must follow the text's order.
 */
#include "contentrange.h"

#include "storageclient/objectlimits.h"

namespace Nimbra::HttpClient {
namespace {

// Leading digits of text as a number no larger than kMaxDownloadableFileSize; consumes them.
std::optional<uint64_t> TakeNumber(std::string_view& text) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after every digit, so value * 10 + 9 cannot overflow 64 bits however many digits
    // arrive.
    if (value > kMaxDownloadableFileSize) return std::nullopt;
    ++i;
  }
  if (i == 0) return std::nullopt;
  text.remove_prefix(i);
  return value;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text[0] != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  ContentRange range;
  const std::optional<uint64_t> first = TakeNumber(value);
  if (!first || !TakeChar(value, '-')) return std::nullopt;
  const std::optional<uint64_t> last = TakeNumber(value);
  if (!last || *last < *first || !TakeChar(value, '/')) return std::nullopt;
  range.first = *first;
  range.last = *last;
  // An unknown total leaves range.total at its default.
  if (value == "*") return range;
  const std::optional<uint64_t> total = TakeNumber(value);
  // last is inclusive: "bytes 0-99/100" passes, "bytes 0-99/99" does not; trailing text is refused
  // too.
  if (!total || !value.empty() || *total <= *last) return std::nullopt;
  range.total = static_cast<int64_t>(*total);
  return range;
}

int StatusCodeOf(const ResponseInfo& info) {
  const std::string_view line = info.StatusLine;
  const size_t space = line.find(' ');
  // Three characters must follow the first space; "HTTP/1.1 206" gives 206.
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

}  // namespace Nimbra::HttpClient
