// kyrrel create and kyrrel add: files and folders of the disk put into a package.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "codectable.h"
#include "commands.h"
#include "libraryerrors.h"
#include "progress.h"
#include "session.h"
#include "tools.h"
#include "vfs_format.h"

namespace kyrrel_tool {
namespace {

namespace fs = std::filesystem;

// 4 << 20 is 4,194,304 bytes, a multiple of 4096, so the default passes the check in UnitSizeOf
// like a value that was typed.
constexpr uint64_t kDefaultUnitSize = 4u << 20;  // what the library gives folder copies
// Sizes in a package are 32-bit, and 0xFFFFFFFF stands for a failure where sizes are read.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFE;

const OptionSpec kSkipCollisionsOption{
    "skip-case-collisions", 0, "",
    "store the first of names that differ only in letter case and skip the others (default: refuse)"};

// "none" and the file codecs of the codec table, joined as "a|b|c" or "a, b or c".
std::string CompressionNames(bool prose) {
  // "none" is added by hand because it means storing without a codec. Rows of the codec table that
  // are not file codecs are left out, since --compress could not use them.
  std::vector<std::string> names{"none"};
  for (const kyrrel::CodecRow& row : kyrrel::CodecRows())
    if (row.fileCodec) names.emplace_back(row.name);
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first, and in prose the last one gets " or ".
    // Three names a, b, c give "a, b or c" in prose and "a|b|c" otherwise; two give "a or b".
    if (i != 0) text += !prose ? "|" : i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

// Must stay above kCompressOption, which reads it: constants of one source file are initialized in
// the order they are written. CodecRows() is therefore called before main and has to work that
// early.
const std::string kCompressChoices = CompressionNames(false);
const OptionSpec kCompressOption{"compress", 'c', kCompressChoices, "compression of the files (default: zlib for create, the package's default for add)"};
const OptionSpec kUnitOption{"unit-size", 'u', "BYTES",
                             "compress in units of BYTES (a multiple of 4096, K and M allowed; 0 = each file whole; default 4M)"};

// The filter id of --compress for CreateFile, or fallback when the option is absent.
uint32_t CompressionOf(const ParsedArguments& arguments, uint32_t fallback) {
  // An absent option and "none" are different answers: the first gives the caller's fallback, the
  // second asks for plain storing even where the package's default would compress. A name the
  // codec table doesn't know ends in a usage error that lists the valid ones.
  const std::optional<std::string> name = arguments.Value("compress");
  if (!name) return fallback;
  if (*name == "none") return RWFILTER_ID_STORE;
  if (const std::optional<kyrrel::CodecRow> codec = kyrrel::FindFileCodec(*name)) return codec->id;
  throw UsageError("--compress takes " + CompressionNames(true) + ", not '" + *name + "'");
}

uint32_t UnitSizeOf(const ParsedArguments& arguments) {
  const uint64_t unit = arguments.Number("unit-size", kDefaultUnitSize, 0, 1u << 30);
  // 0 passes this test, as it must, because it stands for compressing each file whole. 8192 passes
  // too, while 6000 leaves 1904 and is refused.
  if (unit % 4096 != 0) throw UsageError("--unit-size must be a multiple of 4096");
  return static_cast<uint32_t>(unit);
}

// One thing to store. Entries come from CollectFolder or RunAdd, are checked and thinned out as a
// list, and are then stored by Packer in list order, so a folder has to stand before what it
// contains.
struct SourceEntry {
  fs::path source;
  std::string target;  // mount path in the package
  bool directory;
  uint64_t size;
};

std::string JoinMountPath(const std::string& directory, const std::string& name) {
  // The root already ends in the separator, so it gets no second one: "\" and "a" give "\a", while
  // "\a" and "b" give "\a\b".
  return directory == "\\" ? "\\" + name : directory + "\\" + name;
}

// The last component of a path as typed ("assets/" and "./assets" give "assets").
std::string NameOf(const fs::path& source) {
  std::error_code error;
  // Making the path absolute first gives even "." a name, that of the current folder. Normalizing
  // leaves a trailing slash in place, which makes filename() empty; the next line then steps up to
  // the part before the slash.
  fs::path path = fs::absolute(source, error).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  return path.filename().string();
}

// Everything below folder, to go under targetDir, sorted by path so that a package comes
// out the same every time. Symbolic links and names holding '\' (which separates inside
// a package) are skipped with a line on standard error.
void CollectFolder(const fs::path& folder, const std::string& targetDir, std::vector<SourceEntry>& entries) {
  // Collected apart from entries so that the sort below touches only this folder's contents, and
  // so that a failed scan adds nothing to the caller's list.
  std::vector<SourceEntry> found;
  std::error_code error;
  // The iterator does not go into linked folders, so a link cannot lead the scan out of the folder
  // or round in a circle. The first error ends the loop and is reported after it.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string target = targetDir;
    bool valid = true;
    // Every component is tested, not just the last. The scan still goes into a folder with '\' in
    // its name, and this is what makes everything below it be skipped as well.
    for (const fs::path& part : fs::relative(it->path(), folder)) {
      valid = valid && part.string().find('\\') == std::string::npos;
      target = JoinMountPath(target, part.string());
    }
    // Links have to be sorted out before the tests below, because is_directory and is_regular_file
    // follow a link and would answer for what it points to.
    if (it->is_symlink() || !valid) {
      std::fprintf(stderr, "kyrrel: skipped %s (%s)\n", it->path().c_str(),
                   it->is_symlink() ? "a symbolic link" : "a '\\' in its name");
      continue;
    }
    // Folders get entries of their own, so empty ones are stored too. What is neither folder nor
    // regular file, such as a socket or a device, is passed over without a message.
    if (it->is_directory())
      found.push_back({it->path(), target, true, 0});
    else if (it->is_regular_file())
      found.push_back({it->path(), target, false, it->file_size()});
  }
  if (error) throw Failure("cannot read the folder " + folder.string() + ": " + error.message());
  // A folder's target is the beginning of the targets below it, so "\a" sorts before "\a\b" and is
  // made first. Capitals sort before small letters, so of "\README" and "\readme" the first is the
  // one kept on a collision.
  std::sort(found.begin(), found.end(), [](const SourceEntry& a, const SourceEntry& b) { return a.target < b.target; });
  entries.insert(entries.end(), found.begin(), found.end());
}

// Files the format cannot hold, refused before anything is made or changed.
void RefuseTooLarge(const std::vector<SourceEntry>& entries) {
  // All files that are too large are gathered into one message, so the user sees them in a single
  // run. A file of 4,294,967,294 bytes still passes; one byte more is refused.
  std::string text;
  for (const SourceEntry& entry : entries)
    if (!entry.directory && entry.size > kMaxFileSize)
      text += "\n  " + entry.source.string() + " (" + HumanBytes(entry.size) + ", " + std::to_string(entry.size) + " bytes)";
  if (!text.empty())
    throw Failure("a package holds files of at most " + std::to_string(kMaxFileSize) +
                  " bytes (sizes are 32-bit); these are larger, so nothing was stored:" + text);
}

// Names in a package compare without ASCII letter case, so two sources whose targets
// differ only in case would become one entry, the second replacing the first. Without
// skip they are refused before anything is made; with it the first of each (in the
// sorted order) is kept and the others, with everything below a skipped folder, are
// left out with a line on standard error.
void HandleCaseCollisions(std::vector<SourceEntry>& entries, bool skip) {
  // The map and the lists below hold pointers into entries, so entries must not grow, shrink or be
  // reordered before the last line of this function replaces it.
  std::unordered_map<std::string, const SourceEntry*, kyrrel::FoldedPathHash, kyrrel::FoldedPathEqual> first;
  std::vector<std::pair<const SourceEntry*, const SourceEntry*>> collisions;
  for (const SourceEntry& entry : entries) {
    // emplace leaves an earlier entry in place, so each later one is paired with the first:
    // "\README", "\Readme" and "\readme" give two pairs, both with "\README". Equal targets
    // collide as well, as when two sources of an add end in the same name.
    const auto [it, inserted] = first.emplace(entry.target, &entry);
    if (!inserted) collisions.emplace_back(&entry, it->second);
  }
  if (collisions.empty()) return;
  if (!skip) {
    std::string text = "names that differ only in letter case, which a package holds as one name:";
    for (const auto& [entry, kept] : collisions) text += "\n  " + kept->source.string() + " and " + entry->source.string();
    throw Failure(text + "\nRename them, or give --skip-case-collisions to store the first of each and skip the others. "
                         "Nothing was stored.");
  }
  std::unordered_set<const SourceEntry*> collided;
  std::vector<std::string> skippedFolders;
  std::vector<SourceEntry> kept;
  for (const auto& [entry, keeper] : collisions) {
    std::fprintf(stderr, "kyrrel: skipped %s%s: its name differs from %s only in letter case\n", entry->source.c_str(),
                 entry->directory ? " and everything in it" : "", keeper->source.c_str());
    collided.insert(entry);
    if (entry->directory) skippedFolders.push_back(entry->source.string());
  }
  // A second list is built instead of erasing in place, because erasing would move the entries
  // that the pointers in collided refer to.
  for (const SourceEntry& entry : entries) {
    bool skipped = collided.count(&entry) != 0;
    // The search from position 0 compares only the start of the path, and the added "/" keeps a
    // skipped "src/a" from also matching "src/ab".
    for (const std::string& folder : skippedFolders)
      skipped = skipped || entry.source.string().rfind(folder + "/", 0) == 0;
    if (!skipped) kept.push_back(entry);
  }
  entries = std::move(kept);
}

// Stores a list of entries in a package that is already mounted. It neither mounts nor unmounts:
// the caller owns root and must save the package after Add. The session is held by reference and
// has to outlive the packer.
class Packer {
 public:
  Packer(Session& session, uint32_t root, uint32_t filter, uint32_t unit)
      : m_session(session), m_root(root), m_filter(filter), m_unit(unit) {}

  // Adds every entry; returns the number of entries that failed. An existing file is
  // replaced, an existing folder kept.
  uint64_t Add(const std::vector<SourceEntry>& entries, Progress& progress) {
    // A first pass over the list sets the totals before anything is stored. Folders count neither
    // as files nor as bytes, here and in the progress below.
    uint64_t files = 0, bytes = 0;
    for (const SourceEntry& entry : entries) {
      files += entry.directory ? 0 : 1;
      bytes += entry.directory ? 0 : entry.size;
    }
    progress.SetTotals(files, bytes);
    uint64_t failed = 0;
    for (const SourceEntry& entry : entries) {
      std::string problem;
      // A failure is reported and counted, but the remaining entries are still tried. Whether the
      // package may be kept after that is decided by the caller: RunCreate drops it, RunAdd keeps
      // it.
      const bool added = AddOne(entry, problem);
      if (!added) {
        ++failed;
        Progress::ClearCurrentLine();
        std::fprintf(stderr, "kyrrel: %s: %s\n", entry.source.c_str(), problem.c_str());
      }
      if (entry.directory) continue;
      progress.AddFile(added ? entry.size : 0, !added);
      if (added) {
        ++m_storedFiles;
        m_storedBytes += entry.size;
      }
    }
    return failed;
  }
  uint64_t StoredFiles() const { return m_storedFiles; }
  uint64_t StoredBytes() const { return m_storedBytes; }

 private:
  bool AddOne(const SourceEntry& entry, std::string& problem) {
    VFS& vfs = m_session.Vfs();
    // The two kinds of call address the same entry differently: GetFileInfo takes a full path that
    // begins with the mount point, the changing calls take the root handle and the path inside the
    // package.
    const std::string inside = std::string(kPackageMount) + entry.target;
    VFileInfo existing{};
    const bool exists = vfs.GetFileInfo(inside.c_str(), &existing);
    const bool existingIsDirectory = exists && (existing.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0;
    if (entry.directory) {
      if (existingIsDirectory) return true;
      return Check(vfs.CreateFile(m_root, entry.target.c_str(), true, RWFILTER_ID_STORE, 0), "cannot make the folder",
                   problem);
    }
    // Keeps the cast to uint32_t in the FillFile call below from cutting off the size.
    if (entry.size > kMaxFileSize) {
      problem = "larger than a package can hold (4 GiB)";
      return false;
    }
    // The whole file is held in memory, at the size seen when the list was made. If it has shrunk
    // since, the read comes up short and the entry fails; if it has grown, only the first
    // entry.size bytes are stored.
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
    // The old file is deleted only after the new content has been read and the name is known not
    // to be a folder. An unreadable source thus leaves the package's file as it was.
    if (exists && !Check(vfs.DeleteFile(m_root, entry.target.c_str()), "cannot replace it", problem)) return false;
    // An empty file is complete once it is created, so FillFile is called only when there are
    // bytes. The && chain stops at the first failing call, whose error is the one described.
    return Check(vfs.CreateFile(m_root, entry.target.c_str(), false, m_filter, m_unit), "cannot add it", problem) &&
           (data.empty() || Check(vfs.FillFile(m_root, entry.target.c_str(), data.data(),
                                               static_cast<uint32_t>(data.size())),
                                  "cannot store it", problem));
  }

  // Pass the library call directly as ok: it then runs just before LastError() is read, with no
  // other call between them to change the error. On success problem stays as it was.
  bool Check(bool ok, const char* what, std::string& problem) {
    if (!ok) problem = DescribeFailure(what, m_session.LastError());
    return ok;
  }

  Session& m_session;
  uint32_t m_root;
  uint32_t m_filter;
  uint32_t m_unit;
  uint64_t m_storedFiles = 0;
  uint64_t m_storedBytes = 0;
};

void PrintSummary(const Packer& packer, uint64_t failed, const std::string& package, const char* verb) {
  Progress::ClearCurrentLine();
  std::printf("%s %s: %llu files, %s", verb, package.c_str(), static_cast<unsigned long long>(packer.StoredFiles()),
              HumanBytes(packer.StoredBytes()).c_str());
  if (failed != 0) std::printf("; %llu entries failed", static_cast<unsigned long long>(failed));
  std::printf("\n");
}

// A package being made: unless it is kept, it is unmounted and removed, with its backup,
// when the creation ends early, so that a failed create leaves nothing behind.
class NewPackage {
 public:
  NewPackage(Session& session, std::string libraryPath) : m_session(session), m_path(std::move(libraryPath)) {}
  ~NewPackage() {
    // Unmounting also saves, so it has to come before the removal; the other way round it could
    // write to a file that was already removed.
    if (m_root != VFS_INVALID_HANDLE_VALUE) m_session.Vfs().Unmount(m_root);
    if (m_kept) return;
    // The forms of remove that take an error code are used because an exception must not leave a
    // destructor, least of all while another one is under way.
    std::error_code error;
    fs::remove(m_path, error);
    fs::remove(kyrrel::GetBackupPath(m_path), error);
  }
  NewPackage(const NewPackage&) = delete;
  NewPackage& operator=(const NewPackage&) = delete;

  void SetRoot(uint32_t root) { m_root = root; }
  // Saves the package; true when it was saved whole.
  bool Save() {
    const uint32_t root = m_root;
    // The handle is given up before the call, so the destructor does not unmount a second time,
    // even when this save fails.
    m_root = VFS_INVALID_HANDLE_VALUE;
    return m_session.Vfs().Unmount(root);
  }
  void Keep() { m_kept = true; }

 private:
  Session& m_session;
  std::string m_path;
  uint32_t m_root = VFS_INVALID_HANDLE_VALUE;
  bool m_kept = false;
};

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
  const std::string libraryPath = LibraryPath(package);
  const fs::path parent = fs::path(libraryPath).parent_path();
  const bool makeParent = !fs::is_directory(parent, error);
  if (makeParent && !arguments.Has("parents"))
    throw Failure("the folder " + parent.string() + " does not exist (--parents makes it)");
  std::vector<SourceEntry> entries;
  // The list is finished before the package is created, so a new package placed inside the folder
  // does not collect itself.
  CollectFolder(folder, "\\", entries);  // the folder's contents make the package's root
  RefuseTooLarge(entries);
  HandleCaseCollisions(entries, arguments.Has("skip-case-collisions"));
  // create_directories also returns false when there was nothing to make, so only false together
  // with an error counts as a failure. The checks on the sources come first so that refused input
  // leaves no new folder.
  if (makeParent && !fs::create_directories(parent, error) && error)
    throw Failure("cannot make the folder " + parent.string() + ": " + error.message());

  Session session(arguments);
  VFS_CREATE_INFO info{};
  info.sectorSize = static_cast<uint32_t>(sector);
  // Plain storing is recorded as default 0, a codec by its own id. The packer still gets the
  // unchanged filter, so the files of this run are stored as asked.
  info.defaultRWFilterID = static_cast<uint8_t>(filter == RWFILTER_ID_STORE ? 0 : filter);
  std::memcpy(info.key, key.bytes.data(), key.bytes.size());
  info.keySize = key.Size();
  const uint32_t root = session.Vfs().CreateVFSFile(libraryPath.c_str(), &info, kPackageMount);
  if (root == VFS_INVALID_HANDLE_VALUE) session.Fail("cannot create " + package);
  // Built only after CreateVFSFile has succeeded. Any earlier, a create refused because PACKAGE
  // exists would make the destructor remove the user's file. It is declared after session, so it
  // is destroyed while the session still lives.
  NewPackage made(session, libraryPath);
  made.SetRoot(root);
  Progress progress("creating", 0, 0);
  Packer packer(session, root, filter, unit);
  const uint64_t failed = packer.Add(entries, progress);
  if (!made.Save()) session.Fail("cannot save " + package + "; nothing was created");
  // Checked after the save, when the package is already unmounted. Leaving by this exception
  // without Keep() makes the destructor remove the file and its backup.
  if (failed != 0) {
    Progress::ClearCurrentLine();
    throw Failure(std::to_string(failed) + (failed == 1 ? " entry" : " entries") + " could not be stored, so " +
                  package + " was not created");
  }
  made.Keep();
  PrintSummary(packer, failed, package, "created");
  return kExitOk;
}

int RunAdd(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  const std::string targetDir = MountPathOf(arguments.Value("to").value_or(""));
  const uint32_t unit = UnitSizeOf(arguments);
  const uint32_t filter = CompressionOf(arguments, RWFILTER_ID_NONE);  // 0: the package's default
  const PackageKey key = ReadKey(arguments);
  std::vector<SourceEntry> entries;
  for (size_t i = 1; i < arguments.Positionals().size(); ++i) {
    const fs::path source = arguments.Positionals()[i];
    const std::string target = JoinMountPath(targetDir, NameOf(source));
    std::error_code error;
    // symlink_status looks at the link itself, so a link given as SOURCE ends in the usage error
    // below, while links found inside a folder are only skipped.
    const fs::file_status status = fs::symlink_status(source, error);
    if (status.type() == fs::file_type::directory) {
      // The folder itself becomes an entry, ahead of its contents: adding "assets" gives
      // "\assets\...". RunCreate leaves this entry out, since there the contents form the root.
      entries.push_back({source, target, true, 0});
      CollectFolder(source, target, entries);
    } else if (status.type() == fs::file_type::regular) {
      entries.push_back({source, target, false, fs::file_size(source, error)});
    } else {
      throw UsageError(source.string() + " is not a file or folder");
    }
  }
  RefuseTooLarge(entries);
  HandleCaseCollisions(entries, arguments.Has("skip-case-collisions"));
  Session session(arguments);
  // The package is mounted only after every source has been looked up and checked, so a mistyped
  // or refused source leaves it untouched.
  const uint32_t root = session.MountPackage(package, key, false);
  if (targetDir != "\\" && !session.Vfs().FileExists((std::string(kPackageMount) + targetDir).c_str()) &&
      !session.Vfs().CreateFile(root, targetDir.c_str(), true, RWFILTER_ID_STORE, 0))
    session.Fail("cannot make " + targetDir + " in " + package);
  Progress progress("adding", 0, 0);
  Packer packer(session, root, filter, unit);
  const uint64_t failed = packer.Add(entries, progress);
  if (!session.Vfs().Unmount(root)) session.Fail("cannot save " + package);
  PrintSummary(packer, failed, package, "updated");
  // Unlike create, an add keeps what it could store when other entries failed; the exit code is
  // what tells a script about them.
  return failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace

const CommandSpec& CreateCommand() {
  // Built on the first call from the option constants above, so it must not be called while this
  // file's constants are still being initialized. The two 2s are the fewest and most positional
  // arguments, which RunCreate relies on when it reads [0] and [1].
  static const CommandSpec spec{
      "create",
      "[options] PACKAGE FOLDER",
      "make a new package from the contents of a folder",
      "Makes PACKAGE (which must not exist) holding everything below FOLDER. Symbolic links\n"
      "are skipped. The compression chosen is also the package's default for later additions.\n"
      "Names in a package ignore letter case: names that differ only in case are refused\n"
      "(or, with --skip-case-collisions, all but the first skipped). Files over 4 GiB - 2\n"
      "bytes are refused. If anything cannot be stored, no package is left behind.",
      {kCompressOption, kUnitOption, kSkipCollisionsOption,
       {"parents", 0, "", "make the folder PACKAGE goes in when it is missing"},
       {"sector-size", 0, "BYTES", "allocation granule of the package (a multiple of 512; default 4096)"},
       kKeyFileOption, kKeyEnvOption, kVerboseOption},
      2,
      2,
      false,
      RunCreate,
  };
  return spec;
}

const CommandSpec& AddCommand() {
  // At least two positional arguments, the package and one source, with no practical upper limit.
  static const CommandSpec spec{
      "add",
      "[options] PACKAGE SOURCE...",
      "add files and folders to a package",
      "Adds each SOURCE file, or everything below each SOURCE folder, under the --to folder\n"
      "of the package (default: its root). A file that is already there is replaced; sources\n"
      "whose names differ only in letter case are refused (see --skip-case-collisions).",
      {{"to", 't', "PATH", "folder inside the package to add to (made when missing)"}, kCompressOption, kUnitOption,
       kSkipCollisionsOption,
       kKeyFileOption, kKeyEnvOption, kVerboseOption},
      2,
      SIZE_MAX,
      false,
      RunAdd,
  };
  return spec;
}

}  // namespace kyrrel_tool
