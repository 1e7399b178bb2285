/*
 * Copies a name byte by byte, turning control bytes into four-character escapes: a line feed
 * becomes \x0A.
 */
#include "printable.h"

#include <cstdio>

namespace kyrrel_tool {

std::string Printable(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would be escaped without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
    out += escaped;
  }
  return out;
}

}  // namespace kyrrel_tool
