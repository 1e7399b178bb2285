// Text as a JSON string literal.
#pragma once

#include <string>
#include <string_view>

namespace Arvendel::Cli {

// text in double quotes with '"', '\' and control characters escaped. Valid UTF-8 is
// kept; a text that is not valid UTF-8 (a file name may be anything) has each byte above
// 0x7F written as \u00XX, so the result is always valid JSON.
std::string JsonString(std::string_view text);

}  // namespace Arvendel::Cli
