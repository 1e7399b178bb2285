#include "extractstage.h"

#include <tbb/parallel_for_each.h>
#include <tbb/parallel_invoke.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "port/debug_output.h"
#include "port/file.h"
#include "port/process.h"
#include "quoveralib/branchdetection.h"
#include "quoveralib/gamefolderinstaller.h"
#include "quoveralib/qvlog.h"
#include "quoveralib/qvmanagement.h"
#include "quoveralib/writefailure.h"
#include "readonlyclearing.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLauncher = "/Brolt/Client.exe";

QVLog& Log() { return QVLog::Instance(); }

}  // namespace

bool ExtractStage::Run() {
  m_keepGoing = true;
  m_switcher.SetStage(StageNumber(SwitchStage::kInstalling));
  std::stop_callback onCancel(m_switcher.Token(), [this] { m_keepGoing = false; });

  if (const std::string running = RunningGame(); !running.empty()) {
    Log().Error("[VersionSwitcher::Extract] The game is running, nothing was installed: " + running);
    m_switcher.SetStage(StageNumber(SwitchStage::kInstalled));
    return false;
  }
  if (!DetectedAsTarget()) {
    m_switcher.SetStage(StageNumber(SwitchStage::kInstalled));
    return false;
  }
  if (!InstallPackages()) {
    m_switcher.SetStage(StageNumber(SwitchStage::kInstalled));
    return false;
  }

  m_switcher.SetStage(StageNumber(SwitchStage::kInstalling));
  for (const TempPackage& package : m_switcher.TempPackages()) {
    std::error_code error;
    if (!fs::remove(package.path, error) && error && error != std::errc::no_such_file_or_directory) {
      throw fs::filesystem_error("cannot remove a temporary package", package.path, error);
    }
  }
  // The plain files never touch the game's packages, so they are moved in while the large
  // files are packed. The version files, which tell which branch is installed, wait with
  // the filter file and the feature list until everything else is in.
  const BranchConfiguration& branch = m_switcher.Branch();
  TreeInstallOptions plain;
  plain.keepGoing = [this] { return m_keepGoing.load(); };
  plain.holdBack.insert(branch.VersionFiles.begin(), branch.VersionFiles.end());
  std::error_code plainError;
  std::string plainTarget;
  plain.failedTarget = &plainTarget;
  tbb::parallel_invoke(
      [&] {
        for (const LargeDownload& file : m_switcher.LargeDownloads()) PlaceLargeFile(file);
        fs::remove_all(m_switcher.Temp().LargeFolder());
      },
      [&] {
        ClearReadOnly();
        InstallTree(m_switcher.Temp().PlainFolder(), m_switcher.GamePath(), plainError, plain);
      });
  if (!m_keepGoing) {
    m_switcher.SetStage(StageNumber(SwitchStage::kInstalled));
    return false;
  }
  m_switcher.SetStage(StageNumber(SwitchStage::kInstalling));
  if (!InstallLastFiles(plainError, plainTarget)) return false;
  m_switcher.SetStage(StageNumber(SwitchStage::kInstalled));
  return true;
}

std::string ExtractStage::RunningGame() const {
  const std::string& game = m_switcher.GamePath();
  for (const std::string& path :
       {game + "/" + ForwardSlashes(m_switcher.Configuration().Static().GameName), game + kLauncher}) {
    if (port::FindProcessByExecutable(path.c_str()) != 0) return path;
  }
  return {};
}

bool ExtractStage::DetectedAsTarget() const {
  const std::string& game = m_switcher.GamePath();
  const SwitchTempFolder& temp = m_switcher.Temp();
  const auto asItWillBe = [&](const std::string& relative) {
    const std::string downloaded = temp.PlainFile(relative);
    return port::PathExists(downloaded.c_str()) ? downloaded : game + "/" + relative;
  };
  const std::string& target = m_switcher.TargetBranch().Id;
  std::string detected;
  std::string why;
  std::string failedCall;
  const std::optional<ProductVersionNumbers> version =
      ReadProductVersion(asItWillBe(ForwardSlashes(m_switcher.Configuration().Static().GameName)), failedCall);
  if (!version) {
    why = "the executable's version cannot be read (" + failedCall + " fails)";
  } else {
    try {
      const BranchIdLookup lookup =
          LookupBranchId(*version, asItWillBe(kDirServerPath), m_switcher.Configuration().Dynamic().VersionMap);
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
  const std::vector<std::string>& directories = m_switcher.Kinds().PackageDirectories();
  for (const TempPackage& package : m_switcher.TempPackages()) {
    if (!m_keepGoing) break;
    // Only the directories this package holds files of: the others would leave their
    // game packages as they are.
    std::vector<std::string> held;
    for (const std::string& directory : directories) {
      if (package.directories.count(directory) != 0) held.push_back(directory);
    }
    if (held.empty()) continue;
    m_switcher.SetStage(StageNumber(SwitchStage::kInstalling));
    if (!m_switcher.Bridge().OpenVFS(package.path)) {
      m_keepGoing = false;
      Log().Error("[VersionSwitcher::Extract] Open temp vfs failed");
      break;
    }
    // Each directory has game packages of its own, so they are copied at once.
    const std::stop_token token = m_switcher.Token();
    tbb::parallel_for_each(held.begin(), held.end(), [&](const std::string& directory) {
      if (!token.stop_requested()) RunExtract(package.path, directory);
    });
    // A package that failed to take the files has said why; only a cancellation is one.
    const bool cancelled = token.stop_requested();
    if (cancelled) Log().Error("[VersionSwitcher::Download] RunExtract cancelled");
    const bool closed = m_switcher.Bridge().CloseVFS(package.path);
    if (!closed) m_keepGoing = false;
    if (!closed || cancelled) Log().Error("[VersionSwitcher::Extract] Close temp vfs failed");
  }
  return m_keepGoing;
}

void ExtractStage::RunExtract(const std::string& package, const std::string& directory) {
  m_switcher.SetStage(StageNumber(SwitchStage::kInstalling));
  port::OutputDebugText("RunExtract on: " + package + "\n");
  const std::string target = m_switcher.GetTargetPackage(directory);
  QVPacker& bridge = m_switcher.Bridge();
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
  m_switcher.SetStage(StageNumber(SwitchStage::kInstalling));
  const std::string top(PackerKinds::TopDirectory(file.path));
  if (top.empty() || !m_switcher.Kinds().IsListed(top)) {
    m_keepGoing = false;
    Log().Error("[VersionSwitch::Extract] Unknown large file: " + file.path + " Encryption name: " + file.digest);
    return;
  }
  const std::string target = m_switcher.GetTargetPackage(top);
  QVPacker& bridge = m_switcher.Bridge();
  // A directory without a game package yet gets one made the way the bridge makes them.
  if (!fs::exists(target) && !(bridge.OpenVFS(target) && bridge.CloseVFS(target))) {
    m_keepGoing = false;
    ReportWriteFailure(target, m_switcher.Temp().LargeFile(file.path));
    return;
  }
  const std::string destination = file.path.substr(file.path.find('/'));
  if (!bridge.CopySingleFileFromWinDirToVFS(m_switcher.Temp().LargeFolder(), file.path, target, destination)) {
    m_keepGoing = false;
    ReportWriteFailure(target, m_switcher.Temp().LargeFile(file.path));
  }
}

void ExtractStage::ClearReadOnly() const {
  const std::string& game = m_switcher.GamePath();
  // What the switch replaces: the plain files (the version files among them) and the two
  // lists. The command line is the log's record of this step, as on the game's own system.
  const BranchConfiguration& branch = m_switcher.Branch();
  std::vector<std::string> targets = {branch.FilterFile, branch.FeatureFile};
  const std::string plainFolder = m_switcher.Temp().PlainFolder();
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

bool ExtractStage::InstallLastFiles(std::error_code error, std::string failedTarget) const {
  const BranchConfiguration& branch = m_switcher.Branch();
  const std::string& game = m_switcher.GamePath();
  const SwitchTempFolder& temp = m_switcher.Temp();
  for (const std::string& file : branch.VersionFiles) {
    // (A version file of a packed directory, or one listed twice, is not in the folder.)
    const std::string source = temp.PlainFile(file);
    if (!error && port::PathExists(source.c_str())) {
      failedTarget = game + "/" + file;
      InstallFile(source, failedTarget, error);
    }
  }
  for (const std::string* list : {&branch.FilterFile, &branch.FeatureFile}) {
    if (error) break;
    failedTarget = game + "/" + *list;
    InstallFile(temp.ListFile(*list), failedTarget, error);
  }
  if (error) {
    Log().Error("[VersionSwitcher::Extract] copy to game path failed for: " + std::to_string(error.value()) +
                error.message());
    // The line above names no file: this one does.
    if (IsPermissionError(error)) {
      Log().Error("[VersionSwitcher::Extract] " + PermissionDeniedText(failedTarget, error));
    } else if (!failedTarget.empty()) {
      Log().Error("[VersionSwitcher::Extract] cannot install " + failedTarget + ": " + error.message());
    }
    return false;
  }
  return true;
}

}  // namespace Quovera
