/*
 * Walks the game folder once, sorting what it meets into plain files, packages and immediate
 * differences. Plain files are then hashed in parallel, and each package is mounted by a
 * PackageReader of its own that hashes the files inside. The results are joined into one list and
 * matched against the expected files in a single thread; expected paths that were not met become
 * the missing ones. The final sort makes the order independent of the walk and the threads.
 */
#include "gamechecker.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "filedigest.h"
#include "kyrrelsession.h"

namespace demoworld {
namespace {

namespace fs = std::filesystem;

// One file found in the game: its digest, or why it could not be read.
struct Found {
  // Relative to the game folder. A packed file gets its folder in front, such as
  // "Data/Models/x.mdl", so that it can be looked up in ExpectedGame::files like a plain one.
  std::string path;
  std::string md5;      // empty when unreadable
  std::string where;    // the package holding it; empty for a plain file
  std::string failure;  // why it could not be read
};

// Reads every file of one package and hashes it.
class PackageReader {
 public:
  // Mounts the package under "\pkg". A failure is kept in m_failure instead of being thrown, so
  // the parallel loop can go on and CheckGame can report it later.
  PackageReader(const std::string& gameFolder, const std::string& directory, const std::string& package)
      : m_directory(directory), m_package(package) {
    if (!m_vfs) {
      m_failure = "the package library cannot make an instance";
      return;
    }
    const std::string file = (fs::path(gameFolder) / package).string();
    if (m_vfs->Mount(file.c_str(), "\\pkg", nullptr, 0, true) == VFS_INVALID_HANDLE_VALUE) {
      m_failure = m_vfs.Failure("opening the package");
    }
  }

  // The package's own failure; empty when it opened.
  const std::string& Failure() const { return m_failure; }

  // Adds nothing after a failed mount, which leaves the package's own failure as its one report.
  void ReadAll(std::vector<Found>& found) {
    if (m_failure.empty()) Walk("", found);
  }

 private:
  // Goes through the package depth first. inner uses forward slashes and is empty at the package's
  // root; MountPath turns it into the library's form. The children are gathered and the find
  // handle closed before descending, so nested folders do not hold a chain of open handles.
  void Walk(const std::string& inner, std::vector<Found>& found) {
    VFileInfo info{};
    const std::string folder = inner.empty() ? "\\pkg" : "\\pkg" + MountPath(inner);
    VFSFindHandle find = m_vfs->FindFirstChild(folder.c_str(), &info);
    if (find == nullptr) return;
    std::vector<std::pair<std::string, bool>> children;
    do {
      children.emplace_back(info.name, (info.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0);
    } while (m_vfs->FindNextChild(find, &info));
    m_vfs->FindClose(find);
    for (const auto& [name, isDirectory] : children) {
      const std::string child = inner.empty() ? name : inner + "/" + name;
      if (isDirectory) {
        Walk(child, found);
      } else {
        found.push_back(Hash(child));
      }
    }
  }

  // Hashes one file in pieces of 1 MiB, so a file of 2.5 MiB takes three reads and never has to
  // fit in memory whole. A short read counts as a failure, since a digest over part of the bytes
  // would look like a changed file. md5 is set only when nothing failed; an empty file skips the
  // loop and gets the digest of no bytes.
  Found Hash(const std::string& inner) {
    Found result{m_directory + "/" + inner, "", m_package, ""};
    const std::string path = "\\pkg" + MountPath(inner);
    const uint32_t file = m_vfs->OpenFile(path.c_str());
    if (file == VFS_INVALID_HANDLE_VALUE) {
      result.failure = m_vfs.Failure("opening it");
      return result;
    }
    publish::Md5 md5;
    uint32_t left = m_vfs->GetFileSize(file);
    std::vector<char> chunk(1 << 20);
    while (left != VFS_INVALID_SIZE && left > 0) {
      uint32_t got = 0;
      const uint32_t want = std::min<uint32_t>(left, static_cast<uint32_t>(chunk.size()));
      if (!m_vfs->ReadFile(file, chunk.data(), want, &got) || got != want) {
        result.failure = m_vfs.Failure("reading it");
        break;
      }
      md5.Update(chunk.data(), got);
      left -= got;
    }
    if (left == VFS_INVALID_SIZE) result.failure = m_vfs.Failure("learning its size");
    m_vfs->CloseFile(file);
    if (result.failure.empty()) result.md5 = md5.FinishHex();
    return result;
  }

  // Each reader has its own session, so packages read in parallel do not share one.
  KyrrelSession m_vfs;
  std::string m_directory;
  std::string m_package;
  std::string m_failure;
};

bool SameDigest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Case matters, and the bare name ".vfs" does not count as a package.
bool EndsWithVfs(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".vfs") == 0; }

}  // namespace

std::vector<Difference> CheckGame(const std::string& gameFolder, const ExpectedGame& expected) {
  std::vector<Difference> differences;
  std::vector<std::string> plain;                             // plain files to hash
  std::vector<std::pair<std::string, std::string>> packages;  // (packed folder, package path)

  std::error_code code;
  fs::recursive_directory_iterator it(gameFolder, code);
  // An error ends the walk but not the check: what was gathered so far is still compared, and the
  // error itself is reported with an empty path.
  for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
    const std::string path = it->path().lexically_relative(gameFolder).generic_string();
    // Looks at the link itself and not its target, so a symbolic link at an expected path is
    // reported as not a regular file.
    const fs::file_status status = it->symlink_status(code);
    if (code) break;
    if (fs::is_directory(status) || expected.ignored.count(path)) continue;
    const size_t slash = path.find('/');
    const std::string top = path.substr(0, slash);
    const auto wanted = expected.files.find(path);
    // Only packages directly in a packed folder are opened: "Data/Data0.vfs" is one, while
    // "Data/sub/x.vfs" and "Data/notes.txt" are reported. A file at the top level has no slash and
    // is treated as plain even if it bears a packed folder's name.
    if (slash != std::string::npos && expected.packedDirectories.count(top)) {
      const std::string rest = path.substr(slash + 1);
      if (rest.find('/') == std::string::npos && EndsWithVfs(rest) && fs::is_regular_file(status)) {
        packages.emplace_back(top, path);
      } else {
        differences.push_back({DifferenceKind::kUnexpected, path, "a file outside the packages of " + top});
      }
    } else if (wanted == expected.files.end()) {
      differences.push_back({DifferenceKind::kUnexpected, path, "not expected"});
    } else if (!fs::is_regular_file(status)) {
      differences.push_back({DifferenceKind::kChanged, path, "not a regular file"});
    } else {
      plain.push_back(path);
    }
  }
  if (code)
    differences.push_back({DifferenceKind::kUnreadable, "", "cannot list " + gameFolder + ": " + code.message()});

  std::vector<Found> found(plain.size());
  // The vector has its full size beforehand and each task writes only its own slot, so no lock is
  // needed.
  tbb::parallel_for(size_t{0}, plain.size(), [&](size_t i) {
    found[i].path = plain[i];
    uint64_t size = 0;
    if (!publish::Md5OfFile((fs::path(gameFolder) / plain[i]).string(), found[i].md5, size, found[i].failure)) {
      found[i].md5.clear();
    }
  });

  // The walk's order is unspecified; sorting fixes which of two copies counts as the first.
  std::sort(packages.begin(), packages.end());
  std::vector<std::vector<Found>> packed(packages.size());
  std::vector<std::string> packageFailures(packages.size());
  tbb::parallel_for(size_t{0}, packages.size(), [&](size_t i) {
    PackageReader reader(gameFolder, packages[i].first, packages[i].second);
    packageFailures[i] = reader.Failure();
    reader.ReadAll(packed[i]);
  });
  for (size_t i = 0; i < packages.size(); ++i) {
    if (!packageFailures[i].empty()) {
      differences.push_back({DifferenceKind::kUnreadable, packages[i].second, packageFailures[i]});
    }
    found.insert(found.end(), packed[i].begin(), packed[i].end());
  }

  // Every path found goes in here, even one that could not be read, so that it is not reported as
  // missing too.
  std::map<std::string, std::string> seen;  // path -> where it was found
  for (const Found& file : found) {
    const std::string where = file.where.empty() ? "" : " (in " + file.where + ")";
    const auto [first, added] = seen.emplace(file.path, file.where);
    const auto wanted = expected.files.find(file.path);
    // The branches are ordered so that each file found yields at most one difference, and a second
    // copy is reported whatever its digest.
    if (!added) {
      differences.push_back(
          {DifferenceKind::kUnexpected, file.path, "a second copy" + where + ", first in " + first->second});
    } else if (!file.failure.empty()) {
      differences.push_back({DifferenceKind::kUnreadable, file.path, file.failure + where});
    } else if (wanted == expected.files.end() || wanted->second.packedDirectory.empty() != file.where.empty()) {
      differences.push_back({DifferenceKind::kUnexpected, file.path, "not expected" + where});
    } else if (!SameDigest(wanted->second.md5, file.md5)) {
      differences.push_back(
          {DifferenceKind::kChanged, file.path, "md5 " + file.md5 + ", expected " + wanted->second.md5 + where});
    }
  }
  for (const auto& [path, file] : expected.files) {
    if (seen.count(path) || expected.ignored.count(path)) continue;
    differences.push_back({DifferenceKind::kMissing, path,
                           file.packedDirectory.empty() ? "expected as a plain file"
                                                        : "expected in a package of " + file.packedDirectory});
  }
  std::sort(differences.begin(), differences.end(), [](const Difference& a, const Difference& b) {
    return a.path != b.path ? a.path < b.path : a.kind < b.kind;
  });
  return differences;
}

std::string Describe(const Difference& difference) {
  // Indexed by the enum's value, so the names must keep the order of DifferenceKind: kUnexpected
  // is 2 and gives "unexpected".
  static const char* const kNames[] = {"missing", "changed", "unexpected", "unreadable"};
  return std::string(kNames[static_cast<int>(difference.kind)]) + " " + difference.path + " (" + difference.detail +
         ")";
}

}  // namespace demoworld
