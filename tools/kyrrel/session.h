// What every command of `kyrrel` works with: one library instance (through the public
// interface), the library's diagnostic lines routed by --verbose, package keys from a
// file or the environment, and the path forms of the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli.h"
#include "kyrrel/vfs.h"

namespace kyrrel_tool {

// Where a command mounts the package it works on.
inline constexpr char kPackageMount[] = "\\pkg";

// A package key is never taken from the command line itself, where every user of the
// machine could read it: it comes from a file or an environment variable.
inline const OptionSpec kKeyFileOption{"key-file", 0, "FILE",
                                       "read the package key from FILE (1 to 32 bytes; one final line end is dropped)"};
inline const OptionSpec kKeyEnvOption{"key-env", 0, "NAME", "take the package key from environment variable NAME"};

// A package key; empty bytes stand for the library's built-in default key.
struct PackageKey {
  std::string bytes;
  const char* Data() const { return bytes.empty() ? nullptr : bytes.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
};

// The key named by --<fileOption> or --<envOption>, or the default key when neither is
// given. Usage errors for both at once, an unset variable, or a key that is empty or
// longer than 32 bytes; a Failure for a key file that cannot be read.
PackageKey ReadKey(const ParsedArguments& arguments, std::string_view fileOption = "key-file",
                   std::string_view envOption = "key-env");

// True for the zip form "archive.zip:inner.vfs" of a package path.
bool IsZipForm(const std::string& path);
// A path of the command line for the library: absolute, the zip form "archive.zip:inner"
// kept as it is.
std::string LibraryPath(const std::string& path);
// A path inside a package as typed ("a/b.txt", "\a\b.txt", "/", "") as a mount path ("\a\b.txt", "\").
std::string MountPathOf(std::string_view path);

class Session {
 public:
  // A fresh, initialised library instance; the library's diagnostic lines go to standard
  // error with --verbose and nowhere otherwise.
  explicit Session(const ParsedArguments& arguments);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  VFS& Vfs() { return *m_vfs; }
  uint32_t LastError() { return m_vfs->GetErrorCode(); }
  // Throws Failure("<what>: error N (meaning). advice") with the library's last error.
  [[noreturn]] void Fail(const std::string& what, int exitCode = kExitFailure);

  // Mounts the package file at path on kPackageMount; a folder, a missing file or a
  // failed mount is a Failure naming the library's error, or saying that the file is
  // truncated or (for writing) read-only.
  uint32_t MountPackage(const std::string& path, const PackageKey& key, bool readonly);
  // Throws the Failure for a package at path that the library would not open (or, not
  // readonly, open for writing): "<what>: truncated (N of M bytes)", read-only, or the
  // library's last error.
  [[noreturn]] void FailOpening(const std::string& what, const std::string& path, bool readonly);

 private:
  VFS* m_vfs = nullptr;
};

}  // namespace kyrrel_tool
