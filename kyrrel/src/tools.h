// The library's path rules and text conversions.
//
// Inside the library '\' and '/' both separate path components, a path inside a mount
// starts with '\', and comparisons ignore the case of ASCII letters (other bytes compare
// as they are). A package inside a zip archive is named "archive:inner", split at the
// last colon. None of these functions touch the disk unless noted.
#pragma once

#include <string>
#include <string_view>

namespace kyrrel {

inline bool IsSlash(char c) { return c == '\\' || c == '/'; }

// REQUIRES: path is not empty. False when the second character is ':' or the first is a
// separator.
bool IsRelativePath(std::string_view path);
// Removes spaces and tabs at both ends, then one trailing separator when more than one
// character is left.
std::string TrimPath(std::string_view path);
// Trims, turns separators into '\', removes "." components and resolves ".."
// components. A ".." that would climb above the top gives the empty string. Repeated
// separators are not merged. Examples: "a/b/./c" -> "a\b\c", "/x/y/../z/" -> "\x\z",
// "C:/" -> "C:", "/" -> "\", "../x" -> "".
std::string NormalizePath(std::string_view path);
// A path as the library stores it inside a package: it starts with '\', NormalizePath
// leaves it unchanged, and no component is empty, "." or "..". "\" (the root) is one.
bool IsCanonicalPath(std::string_view path);
// Joins a and b with exactly one sep at the seam (either may be empty).
std::string JoinPath(std::string_view a, std::string_view b, char sep);
// REQUIRES: path is not empty. One trailing separator is ignored. "\a" -> "\",
// "a" -> "", "\" -> "".
std::string GetParentPath(std::string_view path);
// REQUIRES: path is not empty. The last component; one trailing separator is ignored;
// empty when there is no separator.
std::string GetFileName(std::string_view path);
// Equal ignoring ASCII case.
bool IsEqualPath(std::string_view a, std::string_view b);
// REQUIRES: both non-empty. True when child lies below parent ("\a" is not a parent of "\ab").
bool IsChildPath(std::string_view parent, std::string_view child);
bool IsEqualOrChildPath(std::string_view parent, std::string_view child);
// REQUIRES: IsEqualOrChildPath(parent, child). The tail of child below parent, starting
// with a separator; "\" when both name the same place.
std::string GetRelativePath(std::string_view parent, std::string_view child);
// True when the path has a colon at index 2 or later (the zip form "archive:inner").
bool IsInZipFile(std::string_view path);

// The order of every ordered container of paths: ASCII letters folded, '\' before every
// other byte, bytes compared unsigned. So a directory is followed directly by everything
// below it, and "\A\B" and "\a\b" are equivalent.
bool FilePathLess(std::string_view a, std::string_view b);
struct FilePathLessCompare {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return FilePathLess(a, b); }
};
// Hashing and equality of paths with ASCII letters folded, for hashed containers that
// must find what FilePathLess orders as equal.
struct FoldedPathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const;
};
struct FoldedPathEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return IsEqualPath(a, b); }
};

// Disk queries and changes.
// REQUIRES: path is not empty. True for files and folders.
bool PathExists(const std::string& path);
// True for folders; a bare drive ("C:") is looked at as "C:\".
bool DirectoryExists(const std::string& path);
// Makes path and any missing ancestors as folders.
bool CreateDirectoryTree(const std::string& path);
// REQUIRES: path is not empty. Ensures a folder (isDirectory) or an empty file exists at
// path, making missing ancestors; false when something of the other kind is there.
bool CreatePath(const std::string& path, bool isDirectory);

// Text conversions between the ANSI code page (UTF-8 here), UTF-16 and UTF-8. A failed
// conversion gives an empty string.
std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);

}  // namespace kyrrel
