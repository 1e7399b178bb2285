/*
 * Converts text between UTF-8, UTF-16 and little-endian UTF-16 bytes. The two conversions between
 * encodings are strict: at the first malformed sequence or unpaired surrogate they give no text at
 * all, rather than a replacement character. The two byte conversions check nothing, so a lone
 * surrogate passes through them and is refused only once Utf16ToUtf8 sees it.
 */
#include "port/text.h"

#include <cstdint>

namespace port {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes one code point at text[i], advancing i; false for malformed input.
bool DecodeUtf8(std::string_view text, size_t& i, char32_t& out) {
  // The caller guarantees i < text.size(). On failure i and out keep their values, since both are
  // set only after the whole sequence has passed.
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length;
  char32_t value;
  // The smallest value that needs this length. It refuses overlong forms: C0 80 decodes to 0,
  // which is below 0x80.
  char32_t minimum;
  if (lead < 0x80) {
    out = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // Subtracting cannot wrap because i is inside the text, and it keeps the loop below from reading
  // past a sequence that is cut off.
  if (text.size() - i < length) return false;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > kMaxCodePoint || IsSurrogate(value)) return false;
  out = value;
  i += length;
  return true;
}

void EncodeUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 needs bytes, so this one reservation is enough.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    if (!DecodeUtf8(text, i, c)) return std::nullopt;
    if (c >= 0x10000) {
      // U+1F600 becomes 0xF600 here; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
      // give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed at once by a low one; the end of the text counts as
      // unpaired too.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    EncodeUtf8(c, out);
  }
  return out;
}

std::u16string Utf16FromLittleEndian(std::string_view bytes) {
  // An odd last byte is dropped: five bytes give two units.
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

std::string Utf16ToLittleEndian(std::u16string_view text) {
  std::string out(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

}  // namespace port
