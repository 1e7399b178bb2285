/*
 * Prepares what a command needs to work on a package: the key, paths in the library's form, and a
 * started library instance that Session owns until it is destroyed. Errors leave as exceptions.
 * When a package does not open, FailOpening first lets MountProblem examine the file itself for a
 * plainer reason and falls back on the library's last error. That error must therefore survive
 * from the failed call until the message is built.
 */
#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "libraryerrors.h"
#include "packagetables.h"
#include "port/debug_output.h"
#include "progress.h"
#include "vfs_def.h"

namespace kyrrel_tool {
namespace {

constexpr uint32_t kCacheBytes = 64u << 20;
constexpr size_t kMaxKeySize = 32;

// The library names a cut-short file as a header it does not know, and a file it may
// read but not write as one it cannot open: both said in the tool's words, or empty.
// The library's last error is kept.
std::string MountProblem(const std::string& what, const std::string& path, const std::string& libraryPath,
                         bool readonly, uint32_t code) {
  // Opening the file below uses the library's IO layer and may set a new last error, while
  // FailOpening still needs the old one when this returns empty.
  const kyrrel::LastErrorKeeper keep;
  PackageFile file;
  if (!file.Open(libraryPath)) return "";
  const std::string shortFile = ShortFileProblem(file, ReadHead(file));
  if (!shortFile.empty()) return what + ": " + shortFile;
  // The file has just been opened for reading, so failing to open it for reading and writing
  // points to missing write access. This mode neither creates nor empties the file.
  if (!readonly && code == VFS_ERROR_OPEN_FILE && !IsZipForm(path) &&
      !std::fstream(libraryPath, std::ios::in | std::ios::out | std::ios::binary))
    return "cannot change " + path + ": it is read-only (it can be read, but not written)";
  return "";
}

}  // namespace

// The search starts at index 2 to pass over a drive colon: "C:\a.vfs" is no zip form, while
// "C:\a.zip:b.vfs" has its second colon at index 8.
bool IsZipForm(const std::string& path) { return path.find(':', 2) != std::string::npos; }

PackageKey ReadKey(const ParsedArguments& arguments, std::string_view fileOption, std::string_view envOption) {
  const std::optional<std::string> file = arguments.Value(fileOption);
  const std::optional<std::string> variable = arguments.Value(envOption);
  if (file && variable) throw UsageError("give the key one way: --" + std::string(fileOption) + " or --" + std::string(envOption));
  PackageKey key;
  if (file) {
    // A key file that cannot be read is a failure of the run, not of the command line.
    std::error_code error;
    std::ifstream in(*file, std::ios::binary);
    // On some platforms a folder opens as a stream without an error, hence the separate test.
    if (!in || std::filesystem::is_directory(*file, error)) throw Failure("cannot read the key file '" + *file + "'");
    key.bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) throw Failure("cannot read the key file '" + *file + "'");
    // LF goes before CR so that a CRLF is dropped whole: "abc\r\n" gives "abc". Only one line end
    // goes: "abc\n\n" keeps its first LF and is a key of 4 bytes.
    if (!key.bytes.empty() && key.bytes.back() == '\n') key.bytes.pop_back();
    if (!key.bytes.empty() && key.bytes.back() == '\r') key.bytes.pop_back();
  } else if (variable) {
    const char* value = std::getenv(variable->c_str());
    if (value == nullptr) throw UsageError("environment variable " + *variable + " is not set");
    // Taken as it is; a line end in the variable stays part of the key.
    key.bytes = value;
  } else {
    // Leaves before the length check, because empty bytes are how the default key is expressed.
    return key;
  }
  // An empty key file or variable has to be refused here, or it would silently select the default
  // key.
  if (key.bytes.empty() || key.bytes.size() > kMaxKeySize)
    throw UsageError("a package key is 1 to 32 bytes long; the one given has " + std::to_string(key.bytes.size()));
  return key;
}

std::string LibraryPath(const std::string& path) {
  if (path.empty() || IsZipForm(path)) return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // When no absolute path can be made, the library gets the path as typed. Normalising works on
  // the text alone, so ".." is resolved without looking at links.
  return error ? path : absolute.lexically_normal().string();
}

std::string MountPathOf(std::string_view path) {
  std::string mountPath(path);
  for (char& c : mountPath)
    if (c == '/') c = '\\';
  // The leading separator is added before trailing ones are cut, and the cut stops at one
  // character: "a/b/" becomes "\a\b", while "" and "/" both become "\".
  if (mountPath.empty() || mountPath.front() != '\\') mountPath.insert(mountPath.begin(), '\\');
  while (mountPath.size() > 1 && mountPath.back() == '\\') mountPath.pop_back();
  return mountPath;
}

Session::Session(const ParsedArguments& arguments) {
  // The sink is set before the instance is created, so that lines written during creation and Init
  // are already routed.
  if (arguments.Has("verbose")) {
    port::SetDebugOutputSink([](std::string_view text) {
      Progress::ClearCurrentLine();
      std::fwrite(text.data(), 1, text.size(), stderr);
    });
  } else {
    port::SetDebugOutputSink([](std::string_view) {});
  }
  m_vfs = CreateVFS();
  if (m_vfs == nullptr) throw Failure("cannot create a library instance");
  if (!m_vfs->Init(kCacheBytes)) {
    // The text is built before the release, since LastError() asks the instance.
    const std::string failure = DescribeFailure("cannot start the library", LastError());
    ReleaseVFS(m_vfs);  // no destructor runs for a constructor that throws
    throw Failure(failure);
  }
}

Session::~Session() {
  if (m_vfs != nullptr) ReleaseVFS(m_vfs);
}

void Session::Fail(const std::string& what, int exitCode) { throw Failure(DescribeFailure(what, LastError()), exitCode); }

uint32_t Session::MountPackage(const std::string& path, const PackageKey& key, bool readonly) {
  const std::string libraryPath = LibraryPath(path);
  // A zip form names no file of its own on disk, so these tests would reject it; it goes straight
  // to Mount.
  if (!IsZipForm(path)) {
    std::error_code error;
    if (std::filesystem::is_directory(libraryPath, error)) throw Failure(path + " is a folder, not a package");
    if (!std::filesystem::exists(libraryPath, error)) throw Failure(path + ": no such file");
  }
  const uint32_t root = m_vfs->Mount(libraryPath.c_str(), kPackageMount, key.Data(), key.Size(), readonly);
  if (root != VFS_INVALID_HANDLE_VALUE) return root;
  FailOpening("cannot open " + path, path, readonly);
}

void Session::FailOpening(const std::string& what, const std::string& path, bool readonly) {
  // The error code is read here, before MountProblem opens the file.
  const std::string problem = MountProblem(what, path, LibraryPath(path), readonly, LastError());
  if (!problem.empty()) throw Failure(problem);
  Fail(what);
}

}  // namespace kyrrel_tool
