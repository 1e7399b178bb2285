#include "extractstage.h"

#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for_each.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "port/debug_output.h"
#include "port/file.h"
#include "quoveralib/branchdetection.h"
#include "gamefolderinstaller.h"
#include "gamepackages.h"
#include "quoveralib/installmarker.h"
#include "quoveralib/pathrules.h"
#include "quoveralib/qvlog.h"
#include "writefailure.h"
#include "storageclient/digest.h"
#include "filedigests.h"
#include "readonlyclearing.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

QVLog& Log() { return QVLog::Instance(); }

}  // namespace

bool ExtractStage::Run() {
  m_keepGoing = true;
  m_context.progress.SetStage(SwitchStage::kInstalling);
  std::stop_callback onCancel(m_context.token, [this] { m_keepGoing = false; });

  // A failed install leaves the stage at 5: the windows show "安装完成" only for an
  // install that went through.
  if (const std::string running = m_context.game.RunningProgram(); !running.empty()) {
    Log().Error("[VersionSwitcher::Extract] The game is running, nothing was installed: " + running);
    return false;
  }
  // The downloads are checked first: the detection check reads the version files among them.
  if (!DownloadsComplete() || !DetectedAsTarget() || !m_keepGoing || !MarkInstall()) return false;
  if (!InstallPackages()) return false;

  m_context.progress.SetStage(SwitchStage::kInstalling);
  for (const TempPackage& package : m_packages) {
    std::error_code error;
    if (!fs::remove(package.path, error) && error && error != std::errc::no_such_file_or_directory) {
      throw fs::filesystem_error("cannot remove a temporary package", package.path, error);
    }
  }
  // The plain files never touch the game's packages, so they are moved in while the large
  // files are packed. The version files, which tell which branch is installed, wait with
  // the filter file and the feature list until everything else is in.
  const BranchConfiguration& branch = m_context.branch;
  TreeInstallOptions plain;
  plain.keepGoing = [this] { return m_keepGoing.load(); };
  plain.holdBack.insert(branch.VersionFiles.begin(), branch.VersionFiles.end());
  std::error_code plainError;
  std::string failedPlain;
  tbb::parallel_invoke(
      [&] {
        for (const LargeDownload& file : m_large) PlaceLargeFile(file);
        fs::remove_all(m_context.temp.LargeFolder());
      },
      [&] {
        ClearReadOnly();
        InstallTree(m_context.temp.PlainFolder(), m_context.game.Folder(), plainError, plain, &failedPlain);
      });
  if (!m_keepGoing) return false;
  m_context.progress.SetStage(SwitchStage::kInstalling);
  if (!InstallLastFiles(plainError, failedPlain)) return false;
  std::error_code unmarked;
  RemoveInstallMarker(m_context.game.Folder(), unmarked);
  if (unmarked) {
    Log().Warning("[VersionSwitcher::Extract] The install marker could not be removed: " + unmarked.message());
  }
  m_context.progress.SetStage(SwitchStage::kInstalled);
  return true;
}

bool ExtractStage::DownloadsComplete() const {
  const PackerKinds& kinds = m_context.kinds;
  const SwitchTempFolder& temp = m_context.temp;
  const BranchConfiguration& branch = m_context.branch;
  std::map<std::string, std::string> large;
  for (const LargeDownload& file : m_large) large.emplace(file.path, file.digest);

  // (path, file in the working folder, expected digest or "" for a version file)
  struct Expected {
    std::string path;
    std::string file;
    std::string digest;
  };
  std::vector<Expected> expected;
  std::map<std::string, std::string> wanted(m_differences.begin(), m_differences.end());
  for (const std::string& file : branch.VersionFiles) wanted.emplace(file, "");
  for (const auto& [path, digest] : wanted) {
    if (kinds.KindOf(path) == kPackerDefault) {
      expected.push_back({path, temp.PlainFile(path), digest});
    } else if (const auto found = large.find(path); found != large.end()) {
      expected.push_back({path, temp.LargeFile(path), digest});
    }  // else in a temporary package, checked as a whole below
  }
  expected.push_back({branch.FeatureFile, temp.ListFile(branch.FeatureFile), ""});
  expected.push_back({branch.FilterFile, temp.ListFile(branch.FilterFile), ""});

  tbb::concurrent_vector<std::string> problems;
  tbb::concurrent_vector<const Expected*> hashed;  // the downloads with a digest, in one batched pass
  tbb::parallel_for_each(expected.begin(), expected.end(), [&](const Expected& file) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file.file, error))) {
      problems.push_back("A download is missing from the working folder: " + QuotedName(file.path));
    } else if (!file.digest.empty()) {
      hashed.push_back(&file);
    }
  });
  std::vector<std::string> files;
  files.reserve(hashed.size());
  for (const Expected* file : hashed) files.push_back(file->file);
  const std::vector<std::string> digests = FileDigests(files);
  for (size_t i = 0; i < hashed.size(); ++i) {
    if (!Nimbra::HttpClient::DigestsMatch(hashed[i]->digest, digests[i])) {
      problems.push_back("A download changed in the working folder since it arrived: " + QuotedName(hashed[i]->path));
    }
  }
  for (const TempPackage& package : m_packages) {
    if (package.directories.empty()) continue;
    if (port::FileSizeOf(package.path.c_str()) != package.size) {
      problems.push_back("A temporary package is missing or changed since the download closed it: " + package.path);
    }
  }
  if (problems.empty()) return true;
  std::sort(problems.begin(), problems.end());
  constexpr size_t kShown = 20;
  for (size_t i = 0; i < problems.size() && i < kShown; ++i) {
    Log().Error("[VersionSwitcher::Extract] " + problems[i]);
  }
  Log().Error("[VersionSwitcher::Extract] " + std::to_string(problems.size()) +
              " downloads are not as they arrived; nothing was installed");
  return false;
}

bool ExtractStage::MarkInstall() const {
  InstallMarker marker;
  marker.target = m_context.targetId;
  for (const auto& [path, digest] : m_differences) marker.paths.insert(path);
  const BranchConfiguration& branch = m_context.branch;
  marker.paths.insert(branch.VersionFiles.begin(), branch.VersionFiles.end());
  marker.paths.insert(branch.FeatureFile);
  marker.paths.insert(branch.FilterFile);
  // What an earlier interrupted install left in doubt stays in doubt until this one ends.
  if (m_context.interrupted) marker.Merge(*m_context.interrupted);
  std::error_code error;
  const uint64_t bytes = WriteInstallMarker(m_context.game.Folder(), marker, error);
  if (!error) return true;
  const std::string file = InstallMarkerFile(m_context.game.Folder());
  Log().Error("[VersionSwitcher::Extract] The install marker cannot be written, nothing was installed: " +
              WriteFailureText(FolderOf(file), bytes, error));
  return false;
}

bool ExtractStage::DetectedAsTarget() const {
  const std::string& game = m_context.game.Folder();
  const SwitchTempFolder& temp = m_context.temp;
  const auto asItWillBe = [&](const std::string& relative) {
    const std::string downloaded = temp.PlainFile(relative);
    return port::PathExists(downloaded.c_str()) ? downloaded : game + "/" + relative;
  };
  const std::string& target = m_context.targetId;
  std::string detected;
  std::string why;
  std::string failedCall;
  const std::optional<ProductVersionNumbers> version =
      ReadProductVersion(asItWillBe(m_context.game.ExecutableName()), failedCall);
  if (!version) {
    why = "the executable's version cannot be read (" + failedCall + " fails)";
  } else {
    try {
      const BranchIdLookup lookup =
          LookupBranchId(*version, asItWillBe(kDirServerFile), m_context.versionMap);
      detected = lookup.id;
      why = lookup.error;
    } catch (const std::exception& exception) {
      why = exception.what();
    }
  }
  if (detected == target) return true;
  Log().Error("[VersionSwitcher::Extract] After a switch to " + target + " the game would be detected as " +
              (detected.empty() ? "no branch (" + why + ")" : detected) + "; nothing was installed");
  return false;
}

bool ExtractStage::InstallPackages() {
  const std::vector<std::string>& directories = m_context.kinds.PackageDirectories();
  for (const TempPackage& package : m_packages) {
    if (!m_keepGoing) break;
    // Only the directories this package holds files of: the others would leave their
    // game packages as they are.
    std::vector<std::string> held;
    for (const std::string& directory : directories) {
      if (package.directories.count(directory) != 0) held.push_back(directory);
    }
    if (held.empty()) continue;
    m_context.progress.SetStage(SwitchStage::kInstalling);
    // Only read here: a read-only mount writes nothing, so a full disk cannot fail it.
    if (!m_context.bridge.OpenVFSForReading(package.path)) {
      m_keepGoing = false;
      Log().Error("[VersionSwitcher::Extract] Open temp vfs failed");
      break;
    }
    // Each directory has game packages of its own, so they are copied at once.
    const std::stop_token token = m_context.token;
    tbb::parallel_for_each(held.begin(), held.end(), [&](const std::string& directory) {
      if (!token.stop_requested()) RunExtract(package.path, directory);
    });
    // A package that failed to take the files has said why; only a cancellation is one.
    const bool cancelled = token.stop_requested();
    if (cancelled) Log().Error("[VersionSwitcher::Download] RunExtract cancelled");
    const bool closed = m_context.bridge.CloseVFS(package.path);
    if (!closed) m_keepGoing = false;
    if (!closed || cancelled) Log().Error("[VersionSwitcher::Extract] Close temp vfs failed");
  }
  return m_keepGoing;
}

void ExtractStage::RunExtract(const std::string& package, const std::string& directory) {
  m_context.progress.SetStage(SwitchStage::kInstalling);
  port::OutputDebugText("RunExtract on: " + package + "\n");
  const std::string target = TargetPackage(m_context.game.Folder(), directory);
  QVPacker& bridge = m_context.bridge;
  if (!bridge.OpenVFS(target)) {
    m_keepGoing = false;
    ReportWriteFailure(target, package);
    return;
  }
  const bool copied = bridge.CopyDirBetweenVfsFiles(package, target, directory);
  const bool closed = bridge.CloseVFS(target);
  if (!copied || !closed) {
    m_keepGoing = false;
    ReportWriteFailure(target, package);  // at most the whole temporary package was being written
  }
}

void ExtractStage::ReportWriteFailure(const std::string& target, const std::string& source) const {
  if (const std::string denied = PermissionDeniedTextFor(target); !denied.empty()) {
    Log().Error("[VersionSwitcher::Extract] " + denied);
    return;
  }
  std::error_code error;
  const uintmax_t bytes = fs::file_size(source, error);
  if (error) return;
  if (const std::string full = DiskFullText(FolderOf(target), bytes); !full.empty()) {
    Log().Error("[VersionSwitcher::Extract] " + full);
  }
}

void ExtractStage::PlaceLargeFile(const LargeDownload& file) {
  m_context.progress.SetStage(SwitchStage::kInstalling);
  const std::string top(PackerKinds::TopDirectory(file.path));
  if (top.empty() || !m_context.kinds.IsListed(top)) {
    m_keepGoing = false;
    Log().Error("[VersionSwitch::Extract] Unknown large file: " + file.path + " Encryption name: " + file.digest);
    return;
  }
  const std::string target = TargetPackage(m_context.game.Folder(), top);
  QVPacker& bridge = m_context.bridge;
  // A directory without a game package yet gets one made the way the bridge makes them.
  if (!fs::exists(target) && !(bridge.OpenVFS(target) && bridge.CloseVFS(target))) {
    m_keepGoing = false;
    ReportWriteFailure(target, m_context.temp.LargeFile(file.path));
    return;
  }
  const std::string destination = file.path.substr(file.path.find('/'));
  if (!bridge.CopySingleFileFromWinDirToVFS(m_context.temp.LargeFolder(), file.path, target, destination)) {
    m_keepGoing = false;
    ReportWriteFailure(target, m_context.temp.LargeFile(file.path));
  }
}

void ExtractStage::ClearReadOnly() const {
  const std::string& game = m_context.game.Folder();
  // What the switch replaces: the plain files (the version files among them) and the two
  // lists. The command line is the log's record of this step, as on the game's own system.
  const BranchConfiguration& branch = m_context.branch;
  std::vector<std::string> targets = {branch.FilterFile, branch.FeatureFile};
  const std::string plainFolder = m_context.temp.PlainFolder();
  std::error_code error;
  for (fs::recursive_directory_iterator it(plainFolder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) targets.push_back(it->path().lexically_relative(plainFolder).generic_string());
  }
  Log().QuietError("attrib -r \"" + game + "/*.*\" /S /D");
  size_t changed = 0;
  const uint32_t started = ClearReadOnlyOfTargets(game, targets, changed);
  if (started <= 31) {
    Log().Error("[VersionSwitcher::Extract] remove game path readonly abbr failed: " + std::to_string(started));
  }
  Log().QuietError(std::to_string(started));
  Log().Info("[VersionSwitcher::Extract] Read-only state cleared on " + std::to_string(changed) + " of the " +
             std::to_string(targets.size()) + " files the switch replaces and their folders");
}

bool ExtractStage::InstallLastFiles(std::error_code error, const std::string& failedPlain) const {
  const BranchConfiguration& branch = m_context.branch;
  const std::string& game = m_context.game.Folder();
  const SwitchTempFolder& temp = m_context.temp;
  const PackerKinds& kinds = m_context.kinds;
  std::string failed = failedPlain;  // relative to the working folder's plain or list folder
  std::string source;
  const auto install = [&](const std::string& from, const std::string& name) {
    if (error) return;
    InstallFile(from, game + "/" + name, error);
    if (error) {
      failed = name;
      source = from;
    }
  };
  // Each version file of the plain kind must go in (those of packed directories went
  // into their packages): a missing one fails the install. One listed twice goes in once.
  const std::set<std::string> versionFiles(branch.VersionFiles.begin(), branch.VersionFiles.end());
  for (const std::string& file : versionFiles) {
    if (kinds.KindOf(file) == kPackerDefault) install(temp.PlainFile(file), file);
  }
  install(temp.ListFile(branch.FilterFile), branch.FilterFile);
  install(temp.ListFile(branch.FeatureFile), branch.FeatureFile);
  if (!error) return true;
  Log().Error("[VersionSwitcher::Extract] copy to game path failed for: " + std::to_string(error.value()) +
              error.message());
  // The line above names no file: the one below does.
  const std::string target = failed.empty() ? std::string() : game + "/" + failed;
  if (error == std::errc::no_space_on_device && !failed.empty()) {
    if (source.empty()) source = temp.PlainFile(failed);
    std::error_code ignored;
    const uintmax_t bytes = fs::file_size(source, ignored);
    Log().Error("[VersionSwitcher::Extract] " + WriteFailureText(FolderOf(target), ignored ? 0 : bytes, error));
  } else if (IsPermissionError(error) && !target.empty()) {
    Log().Error("[VersionSwitcher::Extract] " + PermissionDeniedText(target, error));
  } else if (!target.empty()) {
    Log().Error("[VersionSwitcher::Extract] cannot install " + target + ": " + error.message());
  }
  return false;
}

}  // namespace Quovera
