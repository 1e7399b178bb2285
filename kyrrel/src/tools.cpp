/*
 * Path helpers that work on text alone, followed by disk operations and text conversions built on
 * the port layer. NormalizePath is the base for IsCanonicalPath, while comparison, ordering and
 * hashing share one case folding. CreatePath relies on CreateDirectoryTree, which climbs with
 * GetParentPath. Several functions look at the first or last character directly, so they need a
 * non-empty path.
 */
#include "tools.h"

#include <algorithm>

#include "port/file.h"
#include "port/text.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

// Folds A to Z only; bytes of multi-byte characters pass unchanged. Equality, FilePathLess and
// FoldedPathHash must all fold the same way, or equal paths could get different hashes or sort
// apart.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

}  // namespace

// Requires a non-empty path. A colon in second place makes the path absolute even without a
// separator after it, as in C:a.
bool IsRelativePath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return false;
  return !IsSlash(path[0]);
}

std::string TrimPath(std::string_view path) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!path.empty() && isBlank(path.front())) path.remove_prefix(1);
  while (!path.empty() && isBlank(path.back())) path.remove_suffix(1);
  // Drops one trailing separator at most, and keeps a path that is only a separator.
  if (path.size() > 1 && IsSlash(path.back())) path.remove_suffix(1);
  return std::string(path);
}

std::string NormalizePath(std::string_view path) {
  std::string p = TrimPath(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  if (p.empty()) return p;

  // With a separator at both ends, the searches below find dot components at the start and end of
  // the path too. The one added in front is taken off again at the end.
  const bool added = p.front() != '\\';
  if (added) p.insert(p.begin(), '\\');
  if (p.back() != '\\') p.push_back('\\');

  // "\.\" becomes "\": drop the ".\" after the first separator.
  for (size_t at = p.find("\\.\\"); at != std::string::npos; at = p.find("\\.\\")) p.erase(at + 1, 2);

  for (size_t at = p.find("\\..\\"); at != std::string::npos; at = p.find("\\..\\")) {
    // A ".." with nothing before it to cancel makes the whole result empty, for relative paths as
    // well: "..\a" gives "".
    if (at == 0) return {};
    // Everything from the previous separator through "\..\" becomes one separator.
    const size_t previous = p.rfind('\\', at - 1);
    // For "a/../b" the text is "\a\..\b\" with at = 2 and previous = 0, so 5 characters go from
    // index 1, leaving "\b\" and finally "b".
    p.erase(previous + 1, at + 3 - previous);
  }

  // A relative path that cancels out, such as "a\..", ends empty here, while "\a\.." ends as the
  // lone root separator.
  if (added) p.erase(p.begin());
  if (p.size() > 1 && p.back() == '\\') p.pop_back();
  return p;
}

bool IsCanonicalPath(std::string_view path) {
  if (path.empty() || path.front() != '\\') return false;
  if (path.size() == 1) return true;
  if (NormalizePath(path) != path) return false;  // '/', a trailing separator, blanks at the ends
  for (size_t start = 1;;) {
    const size_t end = std::min(path.find('\\', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    // NormalizePath leaves doubled separators in place, so "\a\\b" gets this far and is refused
    // for its empty component.
    if (component.empty() || component == "." || component == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

std::string JoinPath(std::string_view a, std::string_view b, char sep) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  const bool aEnds = a.back() == sep;
  const bool bStarts = b.front() == sep;
  std::string joined;
  joined.reserve(a.size() + b.size() + 1);
  // Exactly one sep ends up at the joint; only sep itself is recognised, not the other kind of
  // slash.
  if (aEnds && bStarts) {
    joined.append(a.substr(0, a.size() - 1)).append(b);
  } else if (aEnds || bStarts) {
    joined.append(a).append(b);
  } else {
    joined.append(a).push_back(sep);
    joined.append(b);
  }
  return joined;
}

// Ignores one trailing separator, then cuts at the last one left: "\a\b" gives "\a", "\a" gives
// "\", and "C:\a" gives "C:". A name without a separator, or the root itself, gives an empty
// string.
std::string GetParentPath(std::string_view path) {
  size_t end = path.size();
  if (IsSlash(path[end - 1])) --end;
  while (end > 0 && !IsSlash(path[end - 1])) --end;
  if (end == 0) return {};
  const size_t separator = end - 1;
  if (separator == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, separator));
}

std::string GetFileName(std::string_view path) {
  size_t end = path.size();
  if (IsSlash(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsSlash(path[start - 1])) --start;
  // Without a separator before it the name is not returned: "a" gives "", whereas "\a" gives "a".
  if (start == 0) return {};
  return std::string(path.substr(start, end - start));
}

bool IsEqualPath(std::string_view a, std::string_view b) { return EqualIgnoringCase(a, b); }

bool IsChildPath(std::string_view parent, std::string_view child) {
  if (parent.size() >= child.size()) return false;
  if (!EqualIgnoringCase(parent, child.substr(0, parent.size()))) return false;
  // The match must end at a component boundary: "\ab" is no child of "\a". A parent that ends in a
  // separator, like the root, already provides that boundary.
  return IsSlash(child[parent.size()]) || IsSlash(parent.back());
}

bool IsEqualOrChildPath(std::string_view parent, std::string_view child) {
  if (parent.size() < child.size()) return IsChildPath(parent, child);
  if (parent.size() == child.size()) return EqualIgnoringCase(parent, child);
  return false;
}

// Compares nothing: child must already be known to equal parent or lie below it. The result keeps
// its leading separator, so "\a" and "\a\b" give "\b".
std::string GetRelativePath(std::string_view parent, std::string_view child) {
  if (parent.size() == child.size()) return "\\";
  const size_t from = IsSlash(parent.back()) ? parent.size() - 1 : parent.size();
  return std::string(child.substr(from));
}

bool IsInZipFile(std::string_view path) {
  const size_t colon = path.rfind(':');
  // A colon at index 1 is a drive letter, so only one further along counts.
  return colon != std::string_view::npos && colon >= 2;
}

bool FilePathLess(std::string_view a, std::string_view b) {
  unsigned char x = 0;
  unsigned char y = 0;
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (i >= b.size()) return false;  // b is a proper prefix of a
    x = static_cast<unsigned char>(FoldAscii(a[i]));
    y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) break;
  }
  if (i == a.size()) return i < b.size();
  // At the first difference a backslash sorts before everything else, which keeps a folder's
  // contents right behind it: "\a", "\a\x", "\a b", although a space has the lower byte value.
  if (x == '\\') return true;
  if (y == '\\') return false;
  return x < y;
}

size_t FoldedPathHash::operator()(std::string_view path) const {
  // FNV-1a over the folded bytes.
  uint64_t hash = 14695981039346656037ull;
  for (char c : path) hash = (hash ^ static_cast<unsigned char>(FoldAscii(c))) * 1099511628211ull;
  return static_cast<size_t>(hash);
}

bool PathExists(const std::string& path) { return port::PathExists(path.c_str()); }

bool DirectoryExists(const std::string& path) {
  // On Windows a bare "C:" means the current directory of that drive, so the separator is added to
  // ask for its root.
  if (path.size() == 2 && path[1] == ':') return port::IsDirectory((path + "\\").c_str());
  return port::IsDirectory(path.c_str());
}

bool CreateDirectoryTree(const std::string& path) {
  const std::string parent = GetParentPath(path);
  // Recurses up to the nearest ancestor that exists, or to a path without a parent, then makes the
  // folders on the way back down.
  if (parent.empty() || PathExists(parent) || CreateDirectoryTree(parent))
    return port::MakeDirectory(path.c_str());
  return false;
}

bool CreatePath(const std::string& path, bool isDirectory) {
  // An existing path is success only when it is of the kind asked for.
  if (PathExists(path)) return DirectoryExists(path) == isDirectory;
  if (isDirectory) return CreateDirectoryTree(path);
  const std::string parent = GetParentPath(path);
  // A bare file name has no parent text and is refused.
  if (parent.empty()) return false;
  if (!PathExists(parent) && !CreateDirectoryTree(parent)) return false;
  port::File* file = port::OpenFile(path.c_str(), false, true, port::Disposition::kCreateNew);
  if (file == nullptr) {
    SetLastError(VFS_ERROR_CREATE_FILE);
    return false;
  }
  if (!port::CloseFile(file)) {
    SetLastError(VFS_ERROR_CLOSE_FILE);
    return false;
  }
  return true;
}

// The Ansi functions here use the same UTF-8 conversions as their Utf8 counterparts. A conversion
// that yields no value comes back as an empty string, so callers cannot tell it from an empty
// result.
std::u16string AnsiToUtf16(std::string_view text) { return port::Utf8ToUtf16(text).value_or(std::u16string()); }
std::string Utf16ToAnsi(std::u16string_view text) { return port::Utf16ToUtf8(text).value_or(std::string()); }
std::u16string Utf8ToUtf16(std::string_view text) { return port::Utf8ToUtf16(text).value_or(std::u16string()); }
std::string Utf16ToUtf8(std::u16string_view text) { return port::Utf16ToUtf8(text).value_or(std::string()); }
std::string AnsiToUtf8(std::string_view text) { return Utf16ToUtf8(AnsiToUtf16(text)); }
std::string Utf8ToAnsi(std::string_view text) { return Utf16ToAnsi(Utf8ToUtf16(text)); }

}  // namespace kyrrel
