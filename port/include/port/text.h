// Text conversions. The narrow "ANSI code page" of the system is UTF-8 here, also for
// the texts the windows show (the widgets convert them themselves); 16-bit text stored on
// disk is explicit UTF-16LE held in char16_t units.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace port {

// UTF-8 to UTF-16 and back; nullopt for malformed input (overlong forms, surrogates
// encoded in UTF-8, unpaired surrogates, truncated sequences, code points above U+10FFFF).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// UTF-16 code units stored little-endian in bytes, and back.
std::u16string Utf16FromLittleEndian(std::string_view bytes);  // a trailing odd byte is ignored
std::string Utf16ToLittleEndian(std::u16string_view text);

}  // namespace port
