// kyrrel create and kyrrel add: files and folders of the disk put into a package.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "libraryerrors.h"
#include "progress.h"
#include "session.h"

namespace kyrrel_tool {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kDefaultUnitSize = 4u << 20;  // what the library gives folder copies
// Sizes in a package are 32-bit, and 0xFFFFFFFF stands for a failure where sizes are read.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFE;

// Shared by create and add. The differing defaults come from the fallback that each command hands
// to CompressionOf.
const OptionSpec kCompressOption{"compress", 'c', "none|zlib|lzma", "compression of the files (default: zlib for create, the package's default for add)"};
const OptionSpec kUnitOption{"unit-size", 'u', "BYTES",
                             "compress in units of BYTES (a multiple of 4096, K and M allowed; 0 = each file whole; default 4M)"};

// The filter id of --compress for CreateFile, or fallback when the option is absent.
uint32_t CompressionOf(const ParsedArguments& arguments, uint32_t fallback) {
  const std::optional<std::string> name = arguments.Value("compress");
  if (!name) return fallback;
  if (*name == "none") return RWFILTER_ID_STORE;
  if (*name == "zlib") return RWFILTER_ID_ZLIB;
  if (*name == "lzma") return RWFILTER_ID_LZMA;
  throw UsageError("--compress takes none, zlib or lzma, not '" + *name + "'");
}

// Zero passes the multiple-of-4096 test and is handed on as it is. 8192 is accepted; 6000 leaves a
// remainder of 1904 and is refused. The upper limit of 1 GiB keeps the cast to 32 bits lossless.
uint32_t UnitSizeOf(const ParsedArguments& arguments) {
  const uint64_t unit = arguments.Number("unit-size", kDefaultUnitSize, 0, 1u << 30);
  if (unit % 4096 != 0) throw UsageError("--unit-size must be a multiple of 4096");
  return static_cast<uint32_t>(unit);
}

// One thing to put into the package. Folders carry size 0, so summing the sizes gives the bytes of
// the files alone.
struct SourceEntry {
  fs::path source;
  std::string target;  // mount path in the package
  bool directory;
  uint64_t size;
};

// The root is itself the separator, so it must not get a second one: "\" and "a" give "\a", while
// "\a" and "b" give "\a\b".
std::string JoinMountPath(const std::string& directory, const std::string& name) {
  return directory == "\\" ? "\\" + name : directory + "\\" + name;
}

// The last component of a path as typed ("assets/" and "./assets" give "assets").
std::string NameOf(const fs::path& source) {
  std::error_code error;
  // Making the path absolute first gives even "." a name: in /work/game it becomes "/work/game/",
  // whose last component is empty, and the parent step below then leaves "game".
  fs::path path = fs::absolute(source, error).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  return path.filename().string();
}

// Everything below folder, to go under targetDir, sorted by path so that a package comes
// out the same every time. Symbolic links and names holding '\' (which separates inside
// a package) are skipped with a line on standard error.
void CollectFolder(const fs::path& folder, const std::string& targetDir, std::vector<SourceEntry>& entries) {
  std::vector<SourceEntry> found;
  std::error_code error;
  // An error while opening or advancing ends the loop instead of throwing; the test after the loop
  // turns it into a Failure.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string target = targetDir;
    bool valid = true;
    // Rebuilds the path below folder with the package's separator, component by component:
    // img/a.png under "\assets" becomes "\assets\img\a.png". Since every component is tested, the
    // contents of a folder with '\' in its name are skipped along with it.
    for (const fs::path& part : fs::relative(it->path(), folder)) {
      valid = valid && part.string().find('\\') == std::string::npos;
      target = JoinMountPath(target, part.string());
    }
    // Links have to be caught before the type tests below, because is_directory and
    // is_regular_file follow a link and would report its target.
    if (it->is_symlink() || !valid) {
      std::fprintf(stderr, "kyrrel: skipped %s (%s)\n", it->path().c_str(),
                   it->is_symlink() ? "a symbolic link" : "a '\\' in its name");
      continue;
    }
    if (it->is_directory())
      found.push_back({it->path(), target, true, 0});
    else if (it->is_regular_file())
      found.push_back({it->path(), target, false, it->file_size()});
  }
  // Both commands collect their sources before they open a session, so an unreadable folder ends
  // the command with the package untouched.
  if (error) throw Failure("cannot read the folder " + folder.string() + ": " + error.message());
  // A folder's path is a prefix of the paths below it and so sorts ahead of them, which lets
  // Packer make the folder before its contents. Only this folder's entries are sorted; those
  // already in the list keep their places.
  std::sort(found.begin(), found.end(), [](const SourceEntry& a, const SourceEntry& b) { return a.target < b.target; });
  entries.insert(entries.end(), found.begin(), found.end());
}

// Puts collected entries into a mounted package one at a time and carries on after a failure. It
// keeps a reference to the session, which must outlive it, and leaves the unmounting to Finish.
class Packer {
 public:
  Packer(Session& session, uint32_t root, uint32_t filter, uint32_t unit)
      : m_session(session), m_root(root), m_filter(filter), m_unit(unit) {}

  // Adds every entry, reporting through the library's copy-progress interface; returns
  // the number of entries that failed. An existing file is replaced, an existing folder kept.
  uint64_t Add(const std::vector<SourceEntry>& entries, ICopyProgress& progress) {
    // Only files count towards the progress total; folders are made without being reported.
    uint64_t files = 0;
    for (const SourceEntry& entry : entries) files += entry.directory ? 0 : 1;
    progress.OnCopyBegin(static_cast<uint32_t>(files));
    uint64_t failed = 0, done = 0;
    for (const SourceEntry& entry : entries) {
      std::string problem;
      if (!AddOne(entry, problem)) {
        ++failed;
        if (!entry.directory) ++m_failedFiles;
        Progress::ClearCurrentLine();
        std::fprintf(stderr, "kyrrel: %s: %s\n", entry.source.c_str(), problem.c_str());
      }
      // A failed file is reported too, so that the count reaches the total announced at the start.
      // Finish takes the failures off again.
      if (!entry.directory)
        progress.OnFileCopied(static_cast<uint32_t>(++done), entry.target.c_str(), static_cast<uint32_t>(entry.size));
    }
    progress.OnCopyEnd(failed == 0);
    return failed;
  }
  uint64_t FailedFiles() const { return m_failedFiles; }

 private:
  bool AddOne(const SourceEntry& entry, std::string& problem) {
    VFS& vfs = m_session.Vfs();
    // GetFileInfo wants the path with the mount point in front, whereas the calls that change the
    // package take the root handle and the path inside it.
    const std::string inside = std::string(kPackageMount) + entry.target;
    VFileInfo existing{};
    const bool exists = vfs.GetFileInfo(inside.c_str(), &existing);
    const bool existingIsDirectory = exists && (existing.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0;
    if (entry.directory) {
      if (existingIsDirectory) return true;
      return Check(vfs.CreateFile(m_root, entry.target.c_str(), true, RWFILTER_ID_STORE, 0), "cannot make the folder",
                   problem);
    }
    // Tested before the buffer is allocated, and it also keeps the later casts of the size to 32
    // bits lossless: 4294967294 bytes pass, 4294967295 do not.
    if (entry.size > kMaxFileSize) {
      problem = "larger than a package can hold (4 GiB)";
      return false;
    }
    // The file is read whole into memory before anything in the package changes, so an unreadable
    // source leaves an existing file in place. If the source has shrunk since it was listed, the
    // read comes up short and counts as a failure.
    std::vector<char> data(entry.size);
    std::ifstream in(entry.source, std::ios::binary);
    if (!in || !in.read(data.data(), static_cast<std::streamsize>(data.size()))) {
      problem = "cannot read it";
      return false;
    }
    if (existingIsDirectory) {
      problem = "a folder of that name is in the package";
      return false;
    }
    if (exists && !Check(vfs.DeleteFile(m_root, entry.target.c_str()), "cannot replace it", problem)) return false;
    // An empty file is complete once created, so FillFile is skipped for it. The chain stops at
    // the first failing step, and problem describes that step.
    return Check(vfs.CreateFile(m_root, entry.target.c_str(), false, m_filter, m_unit), "cannot add it", problem) &&
           (data.empty() || Check(vfs.FillFile(m_root, entry.target.c_str(), data.data(),
                                               static_cast<uint32_t>(data.size())),
                                  "cannot store it", problem));
  }

  // Must directly follow the library call it judges, because it reads the session's last error,
  // which a further call could replace.
  bool Check(bool ok, const char* what, std::string& problem) {
    if (!ok) problem = DescribeFailure(what, m_session.LastError());
    return ok;
  }

  Session& m_session;
  uint32_t m_root;
  uint32_t m_filter;
  uint32_t m_unit;
  // Counts files only, unlike the result of Add: if one folder and two files fail, Add returns 3
  // and this holds 2.
  uint64_t m_failedFiles = 0;
};

int Finish(Session& session, uint32_t root, const Packer& packer, uint64_t failed, const Progress& progress,
           const std::string& package, const char* verb) {
  // The result of Unmount decides whether the package was saved, so it is checked before any
  // success is printed.
  if (!session.Vfs().Unmount(root)) session.Fail("cannot save " + package);
  Progress::ClearCurrentLine();
  // Failed files were reported as done as well, hence the subtraction: ten reported with two
  // failed print as 8 files.
  std::printf("%s %s: %llu files, %s", verb, package.c_str(),
              static_cast<unsigned long long>(progress.FilesDone() - packer.FailedFiles()),
              HumanBytes(progress.BytesDone()).c_str());
  if (failed != 0) std::printf("; %llu entries failed", static_cast<unsigned long long>(failed));
  std::printf("\n");
  return failed == 0 ? kExitOk : kExitFailure;
}

// Options, key and folder are all dealt with before CreateVFSFile, so a wrong command line or an
// unreadable folder does not leave a new package behind.
int RunCreate(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  const fs::path folder = arguments.Positionals()[1];
  const uint32_t filter = CompressionOf(arguments, RWFILTER_ID_ZLIB);
  const uint32_t unit = UnitSizeOf(arguments);
  const uint64_t sector = arguments.Number("sector-size", 4096, 512, 1u << 24);
  if (sector % 512 != 0) throw UsageError("--sector-size must be a multiple of 512");
  const PackageKey key = ReadKey(arguments);
  std::error_code error;
  if (!fs::is_directory(folder, error)) throw UsageError(folder.string() + " is not a folder");
  std::vector<SourceEntry> entries;
  CollectFolder(folder, "\\", entries);  // the folder's contents make the package's root

  Session session(arguments);
  VFS_CREATE_INFO info{};
  info.sectorSize = static_cast<uint32_t>(sector);
  // Storing without compression is written as default 0 rather than as RWFILTER_ID_STORE; the zlib
  // and lzma ids go in unchanged.
  info.defaultRWFilterID = static_cast<uint8_t>(filter == RWFILTER_ID_STORE ? 0 : filter);
  // The key must fit info.key. Whatever it does not fill stays zero from the initialisation above.
  std::memcpy(info.key, key.bytes.data(), key.bytes.size());
  info.keySize = key.Size();
  const uint32_t root = session.Vfs().CreateVFSFile(LibraryPath(package).c_str(), &info, kPackageMount);
  if (root == VFS_INVALID_HANDLE_VALUE) session.Fail("cannot create " + package);
  uint64_t bytes = 0;
  for (const SourceEntry& entry : entries) bytes += entry.size;
  Progress progress("creating", 0, bytes);
  CopyProgress reporter(progress);
  Packer packer(session, root, filter, unit);
  const uint64_t failed = packer.Add(entries, reporter);
  return Finish(session, root, packer, failed, progress, package, "created");
}

int RunAdd(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  const std::string targetDir = MountPathOf(arguments.Value("to").value_or(""));
  const uint32_t unit = UnitSizeOf(arguments);
  const uint32_t filter = CompressionOf(arguments, RWFILTER_ID_NONE);  // 0: the package's default
  const PackageKey key = ReadKey(arguments);
  std::vector<SourceEntry> entries;
  // Starts at 1 because position 0 is the package.
  for (size_t i = 1; i < arguments.Positionals().size(); ++i) {
    const fs::path source = arguments.Positionals()[i];
    const std::string target = JoinMountPath(targetDir, NameOf(source));
    std::error_code error;
    // Looks at the path itself without following a link, so a symbolic link given as SOURCE is
    // refused below, as is a path that does not exist.
    const fs::file_status status = fs::symlink_status(source, error);
    if (status.type() == fs::file_type::directory) {
      // Unlike create, add keeps the folder itself: SOURCE "assets" becomes "\assets" with its
      // contents below, not loose files in the target folder.
      entries.push_back({source, target, true, 0});
      CollectFolder(source, target, entries);
    } else if (status.type() == fs::file_type::regular) {
      entries.push_back({source, target, false, fs::file_size(source, error)});
    } else {
      throw UsageError(source.string() + " is not a file or folder");
    }
  }
  Session session(arguments);
  const uint32_t root = session.MountPackage(package, key, false);
  // The root needs no making, and a folder that is already there is used as it is. This comes
  // before the packing, so that the entries have a folder to go into.
  if (targetDir != "\\" && !session.Vfs().FileExists((std::string(kPackageMount) + targetDir).c_str()) &&
      !session.Vfs().CreateFile(root, targetDir.c_str(), true, RWFILTER_ID_STORE, 0))
    session.Fail("cannot make " + targetDir + " in " + package);
  uint64_t bytes = 0;
  for (const SourceEntry& entry : entries) bytes += entry.size;
  Progress progress("adding", 0, bytes);
  CopyProgress reporter(progress);
  Packer packer(session, root, filter, unit);
  const uint64_t failed = packer.Add(entries, reporter);
  return Finish(session, root, packer, failed, progress, package, "updated");
}

}  // namespace

const CommandSpec& CreateCommand() {
  static const CommandSpec spec{
      "create",
      "[options] PACKAGE FOLDER",
      "make a new package from the contents of a folder",
      "Makes PACKAGE (which must not exist) holding everything below FOLDER. Symbolic links\n"
      "are skipped. The compression chosen is also the package's default for later additions.",
      {kCompressOption, kUnitOption,
       {"sector-size", 0, "BYTES", "allocation granule of the package (a multiple of 512; default 4096)"},
       kKeyFileOption, kKeyEnvOption, kVerboseOption},
      2,
      2,
      false,
      RunCreate,
  };
  return spec;
}

// The counts ask for the package and at least one source, and SIZE_MAX leaves the number of
// sources open, which the loop in RunAdd relies on.
const CommandSpec& AddCommand() {
  static const CommandSpec spec{
      "add",
      "[options] PACKAGE SOURCE...",
      "add files and folders to a package",
      "Adds each SOURCE file, or everything below each SOURCE folder, under the --to folder\n"
      "of the package (default: its root). A file that is already there is replaced.",
      {{"to", 't', "PATH", "folder inside the package to add to (made when missing)"}, kCompressOption, kUnitOption,
       kKeyFileOption, kKeyEnvOption, kVerboseOption},
      2,
      SIZE_MAX,
      false,
      RunAdd,
  };
  return spec;
}

}  // namespace kyrrel_tool
