/*
 * Builds the literal in one pass over the bytes, after a single check of the whole text has
 * settled how bytes above 0x7F are written.
 */
#include "jsontext.h"

#include <cstdio>

#include "port/text.h"

namespace Arvendel::Cli {

std::string JsonString(std::string_view text) {
  const bool utf8 = port::Utf8ToUtf16(text).has_value();
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\t') {
      json += "\\t";
    } else if (byte < 0x20 || byte == 0x7F || (byte > 0x7F && !utf8)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

}  // namespace Arvendel::Cli
