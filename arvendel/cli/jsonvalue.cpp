/*
 * Reads JSON text into a tree of JsonValue by recursive descent and writes such a tree back as
 * text. The reader keeps one position that its methods move forward; Value looks at the next
 * character and hands over to the method for that kind, and arrays and objects call Value again
 * for their parts. A failure is an empty optional passed up through the callers, which refuses the
 * whole text. Writing visits the variant and recurses in the same way.
 */
#include "jsonvalue.h"

#include <cstdint>

#include "jsontext.h"

namespace Arvendel::Cli {
namespace {

class Reader {
 public:
  // Only a view is kept, so the text must outlive the reader; the values it returns own their
  // strings.
  explicit Reader(std::string_view text) : m_text(text) {}

  std::optional<JsonValue> Document() {
    std::optional<JsonValue> value = Value(0);
    SkipSpace();
    // The value must use up the text: "1 2" is refused because the 2 is left over.
    if (!value || m_at != m_text.size()) return std::nullopt;
    return value;
  }

 private:
  void SkipSpace() {
    while (m_at < m_text.size() &&
           (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r')) {
      ++m_at;
    }
  }
  // Moves on only when the character matches, so callers can try one alternative after another.
  bool Take(char c) {
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    // substr cuts off at the end of the text, so a rest that is too short compares unequal. What
    // follows the word is not looked at: "nullx" leaves the x, which the caller then refuses.
    if (m_text.substr(m_at, word.size()) != word) return false;
    m_at += word.size();
    return true;
  }

  std::optional<JsonValue> Value(size_t depth) {
    // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 33 nested
    // empty arrays are read and a 34th is refused.
    if (depth > kJsonMaxDepth) return std::nullopt;
    SkipSpace();
    if (m_at >= m_text.size()) return std::nullopt;
    const char c = m_text[m_at];
    if (c == '{') return ObjectValue(depth);
    if (c == '[') return ArrayValue(depth);
    if (c == '"') {
      std::optional<std::string> text = StringText();
      if (!text) return std::nullopt;
      return JsonValue{std::move(*text)};
    }
    if (Word("null")) return JsonValue{nullptr};
    if (Word("true")) return JsonValue{true};
    if (Word("false")) return JsonValue{false};
    // Whatever starts none of the kinds above ends here too and fails for want of a digit.
    return NumberValue();
  }

  // The value made in place: GCC 12 at -O3 takes a moved-in variant for one that may be
  // used uninitialised (a false warning that -Werror would turn into a failed build).
  template <typename T>
  static std::optional<JsonValue> Made(T&& part) {
    std::optional<JsonValue> made(std::in_place);
    made->value.emplace<std::decay_t<T>>(std::forward<T>(part));
    return made;
  }

  std::optional<JsonValue> ObjectValue(size_t depth) {
    ++m_at;
    JsonObject object;
    SkipSpace();
    if (Take('}')) return Made(std::move(object));
    for (;;) {
      SkipSpace();
      // After a comma this must find another key, so the trailing comma in {"a":1,} is refused, as
      // is a key without quotes.
      std::optional<std::string> key = StringText();
      if (!key) return std::nullopt;
      SkipSpace();
      if (!Take(':')) return std::nullopt;
      std::optional<JsonValue> member = Value(depth + 1);
      // A repeated key has no one meaning: refused rather than guessed.
      if (!member || !object.emplace(std::move(*key), std::move(*member)).second) return std::nullopt;
      SkipSpace();
      if (Take('}')) return Made(std::move(object));
      if (!Take(',')) return std::nullopt;
    }
  }

  std::optional<JsonValue> ArrayValue(size_t depth) {
    ++m_at;
    JsonArray array;
    SkipSpace();
    if (Take(']')) return Made(std::move(array));
    for (;;) {
      // A trailing comma fails here, because Value finds no value at the closing bracket.
      std::optional<JsonValue> item = Value(depth + 1);
      if (!item) return std::nullopt;
      array.push_back(std::move(*item));
      SkipSpace();
      if (Take(']')) return Made(std::move(array));
      if (!Take(',')) return std::nullopt;
    }
  }

  bool Digits() {
    const size_t start = m_at;
    while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
    return m_at > start;
  }

  // Checks the grammar and keeps the text as written, without converting it, so neither range nor
  // precision is lost.
  std::optional<JsonValue> NumberValue() {
    const size_t start = m_at;
    Take('-');
    // A leading zero must be the whole integer part: "0.5" passes, "01" does not. A lone "-" fails
    // in Digits.
    if (Take('0')) {
      if (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') return std::nullopt;
    } else if (!Digits()) {
      return std::nullopt;
    }
    if (Take('.') && !Digits()) return std::nullopt;
    if (Take('e') || Take('E')) {
      // Accepts one sign at most; the minus is tried only when there is no plus.
      if (!Take('+')) Take('-');
      if (!Digits()) return std::nullopt;
    }
    return JsonValue{JsonValue::Number{std::string(m_text.substr(start, m_at - start))}};
  }

  std::optional<uint32_t> Hex4() {
    // m_at never passes the size, so the subtraction cannot wrap.
    if (m_text.size() - m_at < 4) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_at++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  // Picks the length by the size of code: 0x20AC takes three bytes, E2 82 AC. Surrogates are not
  // checked here; StringText refuses or combines them before the call.
  static void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // One UTF-8 sequence starting at m_at, copied to out; false when it is not a valid one
  // (overlong forms, surrogates and code points above U+10FFFF included).
  bool Utf8Sequence(std::string& out) {
    const auto byte = [this](size_t i) { return static_cast<unsigned char>(m_text[i]); };
    const unsigned char lead = byte(m_at);
    size_t length = 0;
    uint32_t code = 0;
    // Leads C0 and C1 could only start overlong forms, and those above F4 only code points that
    // are too large.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads the following bytes without a check of its own.
    if (m_text.size() - m_at < length) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((byte(m_at + i) & 0xC0) != 0x80) return false;
      code = (code << 6) | (byte(m_at + i) & 0x3F);
    }
    // Catches what the lead byte cannot show: E0 80 80 would give 0 in three bytes, and F4 90 80
    // 80 gives 0x110000.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    out.append(m_text.substr(m_at, length));
    m_at += length;
    return true;
  }

  // Serves both values and object keys, and returns the text with its escapes resolved.
  std::optional<std::string> StringText() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    for (;;) {
      if (m_at >= m_text.size()) return std::nullopt;
      const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
      if (c == '"') {
        ++m_at;
        return out;
      }
      // Raw control characters, a line break among them, are allowed only as escapes.
      if (c < 0x20) return std::nullopt;
      if (c >= 0x80) {
        // Utf8Sequence moves m_at itself, so this stands before the step over a single character.
        if (!Utf8Sequence(out)) return std::nullopt;
        continue;
      }
      ++m_at;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (m_at >= m_text.size()) return std::nullopt;
      const char escape = m_text[m_at++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<uint32_t> code = Hex4();
          if (!code) return std::nullopt;
          // A low surrogate with no high one before it stands for no character.
          if (*code >= 0xDC00 && *code <= 0xDFFF) return std::nullopt;
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            // A high surrogate must be followed by its low half.
            if (!Word("\\u")) return std::nullopt;
            const std::optional<uint32_t> low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(out, *code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  std::string_view m_text;
  size_t m_at = 0;
};

}  // namespace

std::optional<JsonValue> ParseJson(std::string_view text) { return Reader(text).Document(); }

std::string WriteJson(const JsonValue& value) {
  struct Writer {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const JsonValue::Number& n) const { return n.text; }
    std::string operator()(const std::string& s) const { return JsonString(s); }
    std::string operator()(const JsonArray& array) const {
      std::string out = "[";
      for (size_t i = 0; i < array.size(); ++i) out += (i == 0 ? "" : ",") + WriteJson(array[i]);
      return out + "]";
    }
    std::string operator()(const JsonObject& object) const {
      std::string out = "{";
      // The map is sorted, so members come out in key order, not in the order they were read.
      for (const auto& [key, member] : object) {
        // A size of 1 means that only the brace is there, so the first member gets no comma.
        out += (out.size() == 1 ? "" : ",") + JsonString(key) + ":" + WriteJson(member);
      }
      return out + "}";
    }
  };
  return std::visit(Writer{}, value.value);
}

}  // namespace Arvendel::Cli
