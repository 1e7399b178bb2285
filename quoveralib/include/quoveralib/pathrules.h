// Rules for names that come from the bucket (configuration documents, feature lists) and
// become object keys or local paths. Everything the engine builds a request or a file
// path from passes one of these checks first, so a hostile or damaged document can
// neither change which host a signed request goes to nor reach outside the game folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Quovera {

// Longest object key, key prefix or relative game path accepted.
inline constexpr size_t kMaxPathLength = 1024;

// Longest path of a file inside a package that the package library accepts.
inline constexpr size_t kMaxPackagePathLength = 511;

// Name of the engine's working folder inside the game folder; no game file may live
// below it.
inline constexpr std::string_view kTempFolderName = ".tmpswitch";

// Name of the hidden file in the game folder whose lock a switch, a repair and a check
// hold (see GameLock); no game file may take its place.
inline constexpr std::string_view kGameLockName = ".tmpswitch.lock";

// An object key: begins with "/", has no empty, "." or ".." component, no backslash and
// no control byte (below 0x20, or 0x7F), does not end with "/", and is at most
// kMaxPathLength bytes. A key without its leading "/" would become part of the host
// name the signed request goes to.
bool IsSafeObjectKey(std::string_view key);

// A key prefix (a branch's Path): "/" alone, or "/" + components + "/", where each
// component follows the object-key rule.
bool IsSafeKeyPrefix(std::string_view prefix);

// A path relative to the game folder with "/" separators: not empty, not absolute, no
// empty, "." or ".." component, no backslash, colon or control byte, first component not
// kTempFolderName or kGameLockName, at most kMaxPathLength bytes.
bool IsSafeRelativePath(std::string_view path);

// One component of a relative game path (a packed top-level directory name).
bool IsSafeDirectoryName(std::string_view name);

// ASCII letters folded to lower case; other bytes as they are. Two game paths with the
// same folded form name one file on the original platform and inside packages.
std::string FoldAsciiCase(std::string_view text);

// 32 lower-case hexadecimal digits of a new random UUID: a part for the name of a
// temporary file or folder beside game files that no game file has.
std::string UniqueNameSuffix();

// A name from the bucket as a message shows it: in double quotes, with '"', '\\' and
// control bytes written as \xNN, cut after 200 bytes.
std::string QuotedName(std::string_view name);

}  // namespace Quovera
