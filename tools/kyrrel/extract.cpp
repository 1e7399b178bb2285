// kyrrel extract: files of a package written to a folder, never outside it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "libraryerrors.h"
#include "packagewalk.h"
#include "printable.h"
#include "progress.h"
#include "session.h"

namespace kyrrel_tool {
namespace {

namespace fs = std::filesystem;

// Size of one read, 1048576 bytes. The buffer of Extractor is made with the same constant, and
// ReadFile is told this size, so the two must stay equal.
constexpr uint32_t kChunk = 1u << 20;

// The folder-relative form of a package path, or nullopt when a component could reach
// outside the target folder or name nothing (empty, ".", "..", a drive or stream colon).
std::optional<fs::path> SafeRelativePath(const std::string& packagePath) {
  // For "\textures\a.dds" the leading separator is skipped and the parts "textures" and "a.dds"
  // are joined. The root "\" has no parts and gives an empty path, which is valid and stands for
  // the target folder itself.
  fs::path relative;
  size_t start = packagePath.empty() || packagePath[0] != '\\' ? 0 : 1;
  while (start < packagePath.size()) {
    size_t end = packagePath.find('\\', start);
    if (end == std::string::npos) end = packagePath.size();
    const std::string component = packagePath.substr(start, end - start);
    // The explicit length 3 keeps the NUL in the set of refused characters; without it the string
    // would end after the colon. A '/' is refused because the file system could take it as a
    // further separator.
    if (component.empty() || component == "." || component == ".." ||
        component.find_first_of(std::string("/:\0", 3)) != std::string::npos)
      return std::nullopt;
    relative /= component;
    start = end + 1;
    // In "\textures\" the separator at index 9 is the last of 10 characters. The loop would end
    // here without seeing the empty last name, so it is refused now.
    if (end + 1 == packagePath.size()) return std::nullopt;  // a trailing separator: an empty last name
  }
  return relative;
}

// Makes every folder from root down to root/relative, refusing to pass through anything
// that is not a real folder (a symbolic link could lead outside root).
bool MakeFolders(const fs::path& root, const fs::path& relative, std::string& problem) {
  // The root itself is not checked, only the parts below it. For a\b that means root/a first and
  // then root/a/b, so each level is known to be a folder before the next one is looked at.
  fs::path at = root;
  for (const fs::path& part : relative) {
    at /= part;
    std::error_code error;
    // symlink_status reports a link as a link instead of following it. When the status cannot be
    // read, the type is neither not_found nor directory, and the path is refused below.
    const fs::file_status status = fs::symlink_status(at, error);
    if (status.type() == fs::file_type::not_found) {
      // create_directory also returns false, with no error set, when the folder is already there;
      // that counts as success.
      if (!fs::create_directory(at, error) && error) {
        problem = "cannot make folder " + at.string() + ": " + error.message();
        return false;
      }
    } else if (status.type() != fs::file_type::directory) {
      problem = at.string() + " is in the way (not a folder)";
      return false;
    }
  }
  return true;
}

class Extractor {
 public:
  Extractor(Session& session, fs::path root, bool force, Progress& progress)
      : m_session(session), m_root(std::move(root)), m_force(force), m_progress(progress) {}

  // False (with a line on standard error) when the entry could not be written.
  bool Extract(const PackageEntry& entry) {
    std::string problem;
    uint64_t written = 0;
    const bool ok = Write(entry, problem, written);
    if (!entry.IsDirectory()) m_progress.AddFile(written, !ok);
    if (!ok) {
      Progress::ClearCurrentLine();
      std::fprintf(stderr, "kyrrel extract: %s: %s\n", Printable(entry.path).c_str(), problem.c_str());
    }
    return ok;
  }

 private:
  // The name is checked before the disk is touched, then the parent folders are made, then the
  // target is examined. Parents are made for each file, so the result does not depend on a folder
  // entry coming before its files.
  bool Write(const PackageEntry& entry, std::string& problem, uint64_t& written) {
    const std::optional<fs::path> relative = SafeRelativePath(entry.path);
    if (!relative) {
      problem = "unsafe name, not extracted";
      return false;
    }
    if (entry.IsDirectory()) return MakeFolders(m_root, *relative, problem);
    if (!MakeFolders(m_root, relative->parent_path(), problem)) return false;
    const fs::path target = m_root / *relative;
    std::error_code error;
    // A link at the target shows up as a link and is refused even with --force; opening it for
    // writing would follow it to wherever it points.
    const fs::file_status status = fs::symlink_status(target, error);
    if (status.type() != fs::file_type::not_found) {
      if (status.type() != fs::file_type::regular) {
        problem = target.string() + " is in the way (not a plain file)";
        return false;
      }
      if (!m_force) {
        problem = target.string() + " exists (--force replaces it)";
        return false;
      }
    }
    VFS& vfs = m_session.Vfs();
    // The package side is opened before the output, because opening the output truncates it. A
    // file that cannot be opened in the package therefore leaves an existing target as it was.
    const uint32_t file = vfs.OpenFile(NamespacePath(entry.path).c_str());
    if (file == VFS_INVALID_HANDLE_VALUE) {
      problem = DescribeFailure("cannot open it in the package", vfs.GetErrorCode());
      return false;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    bool ok = static_cast<bool>(out);
    if (!ok) problem = "cannot write " + target.string();
    while (ok) {
      uint32_t got = 0;
      if (!vfs.ReadFile(file, m_buffer.data(), kChunk, &got)) {
        problem = DescribeFailure("cannot read it in the package", vfs.GetErrorCode());
        ok = false;
        break;
      }
      if (got == 0) break;
      ok = static_cast<bool>(out.write(m_buffer.data(), got));
      if (!ok) problem = "cannot write " + target.string();
      written += got;
    }
    vfs.CloseFile(file);
    // Closing writes out what the stream still buffers and can fail, for example on a full disk,
    // so the stream is tested again afterwards.
    out.close();
    if (ok && !out) {
      problem = "cannot write " + target.string();
      ok = false;
    }
    if (!ok) fs::remove(target, error);  // no half-written file stays
    return ok;
  }

  Session& m_session;
  fs::path m_root;
  bool m_force;
  Progress& m_progress;
  std::vector<char> m_buffer = std::vector<char>(kChunk);
};

// Works in two passes: it first walks each path and collects the entries, then extracts them. The
// file and byte totals are thus known before the progress starts, and a path missing from the
// package stops the run before the output folder is made.
int Run(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  std::vector<std::string> paths(arguments.Positionals().begin() + 1, arguments.Positionals().end());
  // With no PATH the walk starts at the root of the package, which covers everything in it.
  if (paths.empty()) paths.push_back("\\");
  const fs::path root = arguments.Value("output").value_or(".");
  const PackageKey key = ReadKey(arguments);
  Session session(arguments);
  session.MountPackage(package, key, true);

  std::vector<PackageEntry> entries;
  uint64_t files = 0, bytes = 0;
  for (const std::string& path : paths) {
    const std::string mountPath = MountPathOf(path);
    if (!WalkPackage(session.Vfs(), mountPath, [&](const PackageEntry& entry) {
          entries.push_back(entry);
          if (!entry.IsDirectory()) {
            ++files;
            bytes += entry.info.fileSize;
          }
        }))
      session.Fail("no " + path + " in " + package);
  }
  std::error_code error;
  fs::create_directories(root, error);
  // This test decides, not the error from create_directories. It follows links, so the output
  // folder itself may be a link to a folder, unlike the folders below it.
  if (!fs::is_directory(root, error)) throw Failure("cannot make the folder " + root.string());

  Progress progress("extracting", files, bytes);
  Extractor extractor(session, root, arguments.Has("force"), progress);
  uint64_t failed = 0;
  for (const PackageEntry& entry : entries)
    if (!extractor.Extract(entry)) ++failed;
  // This counts files alone, while failed below also counts folders that could not be made.
  const uint64_t done = progress.FilesDone() - progress.FilesFailed();
  Progress::ClearCurrentLine();
  std::printf("extracted %llu files (%s) to %s", static_cast<unsigned long long>(done),
              HumanBytes(progress.BytesDone()).c_str(), root.string().c_str());
  if (failed != 0) std::printf("; %llu entries failed", static_cast<unsigned long long>(failed));
  std::printf("\n");
  return failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace

const CommandSpec& ExtractCommand() {
  // Built on the first call and kept until the program ends, as ParsedArguments points to it. One
  // positional, the package, is enough here because the paths are optional.
  static const CommandSpec spec{
      "extract",
      "[options] PACKAGE [PATH...]",
      "write files of a package into a folder",
      "Writes each PATH (default: everything) with the folders above it into the output\n"
      "folder. Nothing is ever written outside that folder: names that could lead out of it\n"
      "(\"..\", empty components) and symbolic links in the way are refused and reported.\n"
      "Existing files are kept unless --force is given.",
      {{"output", 'o', "DIR", "folder to write into (default: the current folder); made when missing"},
       {"force", 'f', "", "replace files that already exist"},
       kKeyFileOption,
       kKeyEnvOption,
       kVerboseOption},
      1,
      SIZE_MAX,
      false,
      Run,
  };
  return spec;
}

}  // namespace kyrrel_tool
