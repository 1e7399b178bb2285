/*
 * Decides by text alone, without touching the file system, whether an object key, key prefix,
 * relative path or directory name is acceptable, and words names for messages. The checks share
 * one scan over the components and differ in the outer slashes they expect and in whether a colon
 * may occur.
 */
#include "quoveralib/pathrules.h"

#include "port/uuid.h"

namespace Quovera {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Components separated by "/": none empty, none "." or "..", no forbidden byte.
bool ComponentsAreSafe(std::string_view text, bool allowColon) {
  // In "a//b" the second search starts at 2 and finds the slash there, so the part is empty and
  // the text is refused. A trailing slash leaves an empty last part in the same way.
  size_t start = 0;
  while (true) {
    const size_t end = text.find('/', start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (IsControlByte(c) || c == '\\' || (!allowColon && c == ':')) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

bool IsSafeObjectKey(std::string_view key) {
  if (key.size() < 2 || key.size() > kMaxPathLength || key.front() != '/') return false;
  return ComponentsAreSafe(key.substr(1), /*allowColon=*/true);
}

bool IsSafeKeyPrefix(std::string_view prefix) {
  if (prefix == "/") return true;
  // The shortest prefix besides "/" is "/a/". Both outer slashes are cut off below, as the scan
  // would take them for empty components.
  if (prefix.size() < 3 || prefix.size() > kMaxPathLength || prefix.front() != '/' || prefix.back() != '/') {
    return false;
  }
  return ComponentsAreSafe(prefix.substr(1, prefix.size() - 2), /*allowColon=*/true);
}

bool IsSafeRelativePath(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathLength || path.front() == '/') return false;
  if (!ComponentsAreSafe(path, /*allowColon=*/false)) return false;
  // Just the first component is compared with the reserved names, so they may occur deeper in the
  // path.
  const std::string_view first = path.substr(0, path.find('/'));
  return first != kTempFolderName && first != kGameLockName;
}

bool IsSafeDirectoryName(std::string_view name) {
  return name.find('/') == std::string_view::npos && IsSafeRelativePath(name);
}

std::string FoldAsciiCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string QuotedName(std::string_view name) {
  static constexpr size_t kShown = 200;
  std::string shown = "\"";
  // The limit counts bytes of the name, not of the output: a line feed counts once but is shown as
  // the four characters \x0a.
  for (char c : name.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsControlByte(c) || c == '\\' || c == '"') {
      shown += "\\x";
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown + (name.size() > kShown ? "...\"" : "\"");
}

std::string UniqueNameSuffix() {
  std::string suffix;
  for (uint8_t byte : port::CreateUuid().value_or(port::Uuid{})) {
    suffix += kHexDigits[byte >> 4];
    suffix += kHexDigits[byte & 15];
  }
  return suffix;
}

}  // namespace Quovera
