/*
 * Carries out the operations on one game folder: finding it, reading its version and branch,
 * checking it, and switching or repairing it. LoadVersionInfo has to succeed before
 * LoadCurrentBranchInfo can find the branch that checks and repairs work on. SwitchTo and RepairTo
 * both go through RunSwitch, which admits one switch at a time; a repair also feeds it the result
 * of a check. m_switchLock guards the state shared with cancelling threads, while LockGame guards
 * the folder itself.
 */
#include "quoveralib/qvmanagement.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "branchcheck.h"
#include "packerkinds.h"
#include "quoveralib/branchdetection.h"
#include "quoveralib/gamelayout.h"
#include "quoveralib/pathrules.h"
#include "quoveralib/qvlog.h"
#include "qvdifffilter.h"
#include "qvpacker.h"
#include "switchtempfolder.h"
#include "writefailure.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

QVLog& Log() { return QVLog::Instance(); }

// Whether something exists at path; an error other than "not found" is the test's
// file-system error, worded as the file-system library words it.
EngineResult<bool> Exists(const std::string& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  // A path that is merely absent sets no error, so a folder that cannot be read is not mistaken
  // for one without the game.
  if (error) {
    return EngineFailure(error, fs::filesystem_error("cannot test whether a file exists", path, error).what());
  }
  return exists;
}

}  // namespace

QVManagement::QVManagement(ConfigurationManager* configuration) : m_configuration(configuration) {}

// Asks a running switch to stop and waits until RunSwitch has cleared m_switching, because that
// switch still uses this object's members. The request is made outside m_switchLock: it runs the
// registered cancel callback on this thread, which may call back into this object and need the
// lock.
QVManagement::~QVManagement() {
  std::optional<std::stop_source> source;
  {
    std::lock_guard lock(m_switchLock);
    if (!m_switching) return;
    source = m_cancellationSource;
  }
  if (source) source->request_stop();
  std::unique_lock lock(m_switchLock);
  m_switchEnded.wait(lock, [this] { return !m_switching; });
}

ConfigurationManager& QVManagement::Configuration() const {
  return m_configuration != nullptr ? *m_configuration : ConfigurationManager::Instance();
}

// Only reports the problem; nothing is loaded here and later calls are not blocked.
void QVManagement::Init() {
  const ConfigurationManager& configuration = Configuration();
  if (!configuration.Static().IsLoaded() || !configuration.Dynamic().IsLoaded()) {
    Log().Error("[QVManagement::Init] Configuration not loaded");
  }
}

EngineResult<std::string> QVManagement::ResolveGamePath(const std::string& candidate) {
  const StaticConfiguration& config = Configuration().Static();
  const std::string gameName = ForwardSlashes(config.GameName);
  const std::string versionXml = ForwardSlashes(config.VersionXml);
  const auto noGame = [&candidate] { return EngineFailure(EngineErrc::kNoGame, "no game above " + candidate); };
  // An empty name would make every folder a game folder.
  if (candidate.empty() || gameName.empty() || versionXml.empty()) return noGame();
  fs::path folder = fs::absolute(candidate).lexically_normal();
  // After normalizing, "/games/q/" still ends in a slash and has no file name. Its parent path is
  // "/games/q", so the path returned carries no trailing slash. A root folder is left as it is.
  if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
  while (true) {
    const std::string text = folder.string();
    // Both files must be in the same folder, and the nearest such folder wins: from /games/q/bin
    // with both in /games/q, the test fails in bin and succeeds one step up. An error in either
    // test ends the climb instead of counting as "not here".
    EngineResult<bool> found = Exists(text + "/" + gameName);
    if (found && *found) found = Exists(text + "/" + versionXml);
    if (!found) return Common::Fail(std::move(found).error());
    if (*found) return text;
    const fs::path parent = folder.parent_path();
    // The parent of a root folder is the root itself, which ends the climb.
    if (parent == folder || parent.empty()) return noGame();
    folder = parent;
  }
}

bool QVManagement::LoadVersionInfo() {
  // Cleared first, so that after a failed read LoadCurrentBranchInfo does not work with the
  // numbers of an earlier one.
  m_versionLoaded = false;
  const std::string exe = GameLayout(m_gamePath, Configuration().Static().GameName).Executable();
  std::string failedCall;
  const std::optional<ProductVersionNumbers> version = ReadProductVersion(exe, failedCall);
  if (!version) {
    Log().Error("[QVManagement::LoadVersionInfo] Get exe version failed. Call " + failedCall + " failed.");
    return false;
  }
  m_productVersion = *version;
  m_versionText = Quovera::VersionText(m_productVersion);
  m_versionLoaded = true;
  return true;
}

std::string QVManagement::LoadCurrentBranchInfo() {
  m_branchFound = false;
  m_currentBranch = BranchInfo();
  if (!m_versionLoaded) return "";
  const DynamicConfiguration& dynamic = Configuration().Dynamic();
  const BranchIdLookup lookup = LookupBranchId(m_productVersion, m_gamePath + "/" + kDirServerFile, dynamic.VersionMap);
  if (lookup.id.empty()) {
    Log().Error(lookup.error);
    return "";
  }
  const std::string& id = lookup.id;
  const auto branch = dynamic.VersionSwitch.find(id);
  // An id that VersionSwitch does not list is still returned to the caller, but m_branchFound
  // stays false and m_currentBranch stays empty, so VerifyInstall refuses to run.
  if (branch != dynamic.VersionSwitch.end()) {
    m_currentBranch = branch->second;
    m_branchFound = true;
  }
  return id;
}

std::vector<BranchInfo> QVManagement::GetSwitchBranches() const {
  std::vector<BranchInfo> branches;
  for (const auto& [id, branch] : Configuration().Dynamic().VersionSwitch) {
    // The installed branch is left out, unless the interrupted install that LoadInterruptedInstall
    // last read was heading for it: then it has to be on offer for that install to be completed.
    if (id != m_currentBranch.Id || (m_interrupted && m_interrupted->target == id)) branches.push_back(branch);
  }
  return branches;
}

const std::optional<InstallMarker>& QVManagement::LoadInterruptedInstall() {
  // Read anew on each call. The reference returned is to the member, so the next call changes what
  // an earlier caller sees through it.
  m_interrupted = m_gamePath.empty() ? std::nullopt : ReadInstallMarker(m_gamePath);
  return m_interrupted;
}

KeptDownloads QVManagement::KeptDownloadsInGame() const {
  if (m_gamePath.empty()) return {};
  return ResumeStore::Count(SwitchTempFolder(m_gamePath).ResumeFolder());
}

EngineResult<KeptDownloads> QVManagement::CleanKeptDownloads() {
  if (m_gamePath.empty()) return EngineFailure(EngineErrc::kNoGameFolder, "no game folder");
  EngineResult<std::shared_ptr<GameLock>> gameLock = LockGame();
  if (!gameLock) return Common::Fail(std::move(gameLock).error());
  const SwitchTempFolder temp(m_gamePath);
  // Counted before the removal, as afterwards there is nothing left to count.
  const KeptDownloads removed = ResumeStore::Count(temp.ResumeFolder());
  std::error_code failure;
  // An install marker means that an install was interrupted. Then just the parent path of the
  // resume folder is deleted, and whatever else the working folder holds stays.
  if (ReadInstallMarker(m_gamePath)) {
    fs::remove_all(fs::path(temp.ResumeFolder()).parent_path(), failure);
  } else {
    temp.Remove(failure);
  }
  if (failure) {
    const std::string error = "the kept downloads cannot be removed: " + failure.message();
    Log().Error("[QVManagement::CleanKeptDownloads] " + error);
    return EngineFailure(EngineErrc::kKeptNotRemoved, error);
  }
  Log().Info("[QVManagement::CleanKeptDownloads] Removed " + std::to_string(removed.files) + " kept downloads (" +
             std::to_string(removed.bytes) + " bytes) from " + m_gamePath);
  return removed;
}

// m_gameLock only observes the lock; the shared pointers given to callers keep it alive. A call
// made while one is held, as when RepairTo goes on into RunSwitch, gets that same lock instead of
// finding the game busy through its own doing. A lock on another game path is not reused.
EngineResult<std::shared_ptr<GameLock>> QVManagement::LockGame() {
  std::lock_guard lock(m_gameLockLock);
  if (std::shared_ptr<GameLock> held = m_gameLock.lock(); held && held->GamePath() == m_gamePath) return held;
  auto fresh = std::make_shared<GameLock>(m_gamePath);
  switch (fresh->GetState()) {
    case GameLock::State::kHeld:
      break;
    case GameLock::State::kBusy:
      return EngineFailure(EngineErrc::kGameBusy, fresh->Why());
    case GameLock::State::kFailed:
      return EngineFailure(EngineErrc::kGameLockFailed, fresh->Why());
  }
  // Remembered only once it is held, so after a busy or failed attempt the next call tries afresh.
  m_gameLock = fresh;
  return fresh;
}

EngineResult<> QVManagement::SwitchTo(const BranchInfo& target, ProgressCallback progressCallback,
                                      void* progressContext, CancelCallback cancelCallback, void* cancelContext) {
  // Without a base and a recheck set the switcher keeps its own way of comparing; a repair passes
  // both.
  return RunSwitch(target, std::nullopt, std::nullopt, std::move(progressCallback), progressContext,
                   std::move(cancelCallback), cancelContext);
}

EngineResult<VerifyResult> QVManagement::VerifyInstall(std::stop_token token, const VerifyProgressCallback& progress) {
  if (Switching()) return EngineFailure(EngineErrc::kSwitchRunning, "a switch is running");
  if (!m_branchFound) return EngineFailure(EngineErrc::kNoBranch, "no installed branch was found");
  EngineResult<std::shared_ptr<GameLock>> gameLock = LockGame();
  // A busy game ends the check, since its files may change while they are read. Other lock
  // failures only lead to the warning below.
  if (!gameLock && gameLock.error().code == EngineErrc::kGameBusy) {
    Log().Error("[QVManagement::VerifyInstall] " + gameLock.error().message);
    return Common::Fail(std::move(gameLock).error());
  }
  // A folder that takes no lock file takes no switch either: a check only reads it.
  if (!gameLock) {
    Log().Warning("[QVManagement::VerifyInstall] The game is checked without its lock: " + gameLock.error().message);
  }
  if (EngineResult<> updated = Configuration().UpdateBranch(m_currentBranch.Id); !updated) {
    EngineError error = std::move(updated).error();
    error.message = "the configuration of branch " + m_currentBranch.Id + " cannot be had: " + error.branchProblem.text;
    return Common::Fail(std::move(error));
  }
  // The shared pointer keeps this configuration alive for the whole check.
  const std::shared_ptr<const BranchConfiguration> branch = Configuration().Branch();
  // Comes before FeatureFile and FilterFile are joined to the game path, so that refused names are
  // never opened.
  if (const std::string refused = CheckBranchConfiguration(*branch); !refused.empty()) {
    return EngineFailure(EngineErrc::kBranchRefused,
                         "the configuration of branch " + m_currentBranch.Id + " is refused: " + refused);
  }
  const std::string listFile = m_gamePath + "/" + branch->FeatureFile;
  std::error_code missing;
  if (!fs::is_regular_file(listFile, missing)) {
    return EngineFailure(EngineErrc::kNoFeatureList, "the game has no feature list " + listFile);
  }
  VerifyResult result;
  const FeatureListRead installed = ReadFeatureListFile(listFile, FeatureListKind::kInstalled, token);
  // A cancelled check is returned as a result with its flag set, not as an error; RepairTo turns
  // such a result down.
  if (installed.cancelled) {
    result.cancelled = true;
    return result;
  }
  const QVPacker bridge(Configuration().WorkingDirectory());
  if (!bridge.IsLoaded()) return EngineFailure(EngineErrc::kNoPackageLibrary, "the package library cannot be loaded");
  const PackerKinds kinds(*branch);
  Log().Info("[QVManagement::VerifyInstall] Checking " + std::to_string(installed.entries.size()) + " files of " +
             m_gamePath);
  // The filter the installed files came with: what it keeps out of switches may differ.
  QVDiffFilter filter;
  const std::string filterFile = m_gamePath + "/" + branch->FilterFile;
  // Without a filter file the filter stays empty and matches nothing. The same holds for a file
  // that LoadFromFile refuses, which leaves just an error line.
  if (fs::is_regular_file(filterFile, missing)) filter.LoadFromFile(filterFile);
  GameVerifier verifier(m_gamePath, kinds, bridge, m_verifyOptions);
  // Passed by pointer, so filter has to live until Verify has returned.
  verifier.SetFilter(&filter);
  result = verifier.Verify(installed.entries, token, progress);
  Log().Info("[QVManagement::VerifyInstall] " + std::to_string(result.problems.size()) + " problems found, " +
             std::to_string(result.filtered.size()) + " filtered files differ");
  return result;
}

// Repairs by switching to the branch that is already installed, with the files measured by the
// check as the comparison base. Damaged packages are moved aside before the switch starts.
EngineResult<> QVManagement::RepairTo(const VerifyResult& measured, ProgressCallback progressCallback,
                                      void* progressContext, CancelCallback cancelCallback, void* cancelContext) {
  if (measured.cancelled) {
    // An incomplete check would make every file it did not reach look missing.
    Log().Error("[QVManagement::RepairTo] The check of the game was cancelled; nothing is repaired");
    return EngineFailure(EngineErrc::kCheckCancelled, "the check of the game was cancelled");
  }
  // Tested here because packages are moved before RunSwitch is reached. RunSwitch tests again
  // under m_switchLock, as a switch may start in between.
  if (Switching()) {
    Log().Error("[QVManagement::SwitchTo] already have switching process.");
    return EngineFailure(EngineErrc::kSwitchRunning, "a switch is running");
  }
  // Held until this method returns, so no other holder of the game lock can come between the
  // moving of packages and the switch.
  EngineResult<std::shared_ptr<GameLock>> gameLock = LockGame();
  if (!gameLock) return LockFailure(std::move(gameLock).error());
  MarkPackagesAside(measured);
  std::set<std::string> recheck;
  for (const VerifyProblem& problem : measured.problems) {
    // The path of a damaged package names the package and not a file of the feature list, so it
    // has no place among the files to recheck.
    if (problem.kind != VerifyProblemKind::kDamagedPackage) recheck.insert(problem.path);
  }
  return RunSwitch(m_currentBranch, measured.measured, std::move(recheck), std::move(progressCallback),
                   progressContext, std::move(cancelCallback), cancelContext);
}

void QVManagement::MarkPackagesAside(const VerifyResult& measured) {
  InstallMarker marker;
  marker.target = m_currentBranch.Id;
  for (const VerifyProblem& problem : measured.problems) {
    // The path is joined to the game path and renamed below; one such as "../x" would reach
    // outside the game folder.
    if (problem.kind == VerifyProblemKind::kDamagedPackage && IsSafeRelativePath(problem.path)) {
      marker.asidePackages.insert(problem.path);
    }
  }
  // With no package to move, the marker on disk is left untouched.
  if (marker.asidePackages.empty()) return;
  // Once a package is aside the installed list names files the game no longer has: the
  // marker says so before the first one moves, for whatever switch or repair comes next.
  if (const std::optional<InstallMarker> earlier = ReadInstallMarker(m_gamePath)) marker.Merge(*earlier);
  std::error_code error;
  const uint64_t bytes = WriteInstallMarker(m_gamePath, marker, error);
  // Without the marker no package may move, but the repair itself still goes on in RunSwitch with
  // the packages in place.
  if (error) {
    Log().Error("[QVManagement::RepairTo] The install marker cannot be written, no package is moved aside: " +
                WriteFailureText(FolderOf(InstallMarkerFile(m_gamePath)), bytes, error));
    return;
  }
  // A package the library refuses cannot take the repaired files. It is moved aside, not
  // deleted: its bytes stay for whoever wants to look at them, and a repair that fails
  // later has destroyed nothing.
  for (const VerifyProblem& problem : measured.problems) {
    if (problem.kind != VerifyProblemKind::kDamagedPackage || !IsSafeRelativePath(problem.path)) continue;
    const std::string package = m_gamePath + "/" + problem.path;
    const std::string aside = package + ".damaged";
    std::error_code error;
    fs::rename(package, aside, error);
    // One package that cannot be moved does not keep the others from being tried. The marker
    // already names it all the same.
    if (error) {
      Log().Error("[QVManagement::RepairTo] Cannot move the damaged package " + problem.path + " aside: " +
                  error.message());
    } else {
      Log().Warning("[QVManagement::RepairTo] Moved the damaged package " + problem.path + " aside to " +
                    problem.path + ".damaged");
    }
  }
}

// Claims the single switch slot and sets up cancellation under m_switchLock, then takes the game
// lock and runs the switcher with m_switchLock released, so that CancelSwitch and Switching can be
// called from other threads meanwhile.
EngineResult<> QVManagement::RunSwitch(const BranchInfo& target, std::optional<FeatureMap> comparisonBase,
                                       std::optional<std::set<std::string>> recheck,
                                       ProgressCallback progressCallback, void* progressContext,
                                       CancelCallback cancelCallback, void* cancelContext) {
  std::stop_source source;
  bool cancelNow = false;
  std::unique_ptr<std::stop_callback<std::function<void()>>> previousRegistration;
  {
    std::lock_guard lock(m_switchLock);
    if (m_switching) {
      Log().Error("[QVManagement::SwitchTo] already have switching process.");
      return EngineFailure(EngineErrc::kSwitchRunning, "a switch is running");
    }
    m_switching = true;
    m_tempDirectory = m_gamePath + "/" + std::string(kTempFolderName) + "/";
    // Moved out here and destroyed after the lock is released: destroying a stop callback waits
    // for it if it is running on another thread, and that callback might itself be waiting for
    // m_switchLock.
    previousRegistration = std::move(m_cancelRegistration);
    m_cancellationSource = source;
    // Picks up a cancellation that arrived between ExpectSwitch(true) and this point. Both flags
    // are then cleared, so it cannot hit a later switch as well.
    cancelNow = m_expected && m_cancelPending;
    m_expected = false;
    m_cancelPending = false;
    if (cancelCallback) {
      m_cancelCallback = cancelCallback;
      m_cancelContext = cancelContext;
      // Nobody can have requested a stop on the new source yet, since CancelSwitch needs the lock
      // to reach it. The callback therefore does not run inside this constructor, under the lock.
      m_cancelRegistration = std::make_unique<std::stop_callback<std::function<void()>>>(
          source.get_token(), [cancelCallback, cancelContext] { cancelCallback(cancelContext); });
    }
  }
  // Whatever way SwitchTo is left: the switch is over once the switcher is gone.
  struct SwitchEnd {
    QVManagement& engine;
    ~SwitchEnd() {
      {
        std::lock_guard lock(engine.m_switchLock);
        engine.m_switching = false;
      }
      engine.m_switchEnded.notify_all();
    }
  } end{*this};
  previousRegistration.reset();
  // Comes after the registration, so the cancel callback is told, and outside the lock, because it
  // runs on this thread. Switch then gets a token that is already stopped.
  if (cancelNow) source.request_stop();

  // Before the switcher touches the working folder, which a switch running on the game
  // from another program would lose.
  EngineResult<std::shared_ptr<GameLock>> gameLock = LockGame();
  if (!gameLock) return LockFailure(std::move(gameLock).error());
  VersionSwitcher switcher(Configuration(), m_gamePath, m_currentBranch, target, m_switchOptions);
  if (!switcher.Prepared()) return Common::Fail(switcher.Prepared().error());
  if (comparisonBase) switcher.SetComparisonBase(std::move(*comparisonBase));
  if (recheck) switcher.SetRecheck(std::move(*recheck));
  const bool switched = switcher.Switch(source.get_token(), std::move(progressCallback), progressContext);
  {
    // LastSwitchFailures may read the list from another thread. A run that returns earlier, for
    // want of the game lock for example, leaves the previous list in place.
    std::lock_guard lock(m_switchLock);
    m_lastFailures = switcher.Failures();
  }
  if (!switched) return EngineFailure(EngineErrc::kSwitchFailed, "the switch did not succeed");
  return {};
}

Common::Failure<EngineError> QVManagement::LockFailure(EngineError error) {
  Log().Error("[QVManagement::SwitchTo] " + error.message);
  return Common::Fail(std::move(error));
}

// While a switch is expected but not yet running, the request is only remembered and RunSwitch
// carries it out. Otherwise it goes to the source of the latest switch, and without one an error
// is logged.
void QVManagement::CancelSwitch() {
  std::optional<std::stop_source> source;
  {
    std::lock_guard lock(m_switchLock);
    if (m_expected && !m_switching) {
      m_cancelPending = true;
      return;
    }
    source = m_cancellationSource;
  }
  if (!source) {
    Log().Error("Cancel switch failed!");
    return;
  }
  // Made on a copy that shares its stop state with the original, and outside the lock, because the
  // cancel callback runs within this call.
  source->request_stop();
}

void QVManagement::ExpectSwitch(bool expected) {
  std::lock_guard lock(m_switchLock);
  // A running switch has already used up the expectation, and its cancellation goes through the
  // source.
  if (m_switching) return;
  if (!expected) {
    m_expected = false;
    m_cancelPending = false;
  } else if (!m_expected) {
    m_expected = true;
    m_cancelPending = false;
  }
}

std::vector<FileFailure> QVManagement::LastSwitchFailures() const {
  std::lock_guard lock(m_switchLock);
  return m_lastFailures;
}

// The answer can be out of date as soon as the lock is released; the binding test is the one in
// RunSwitch.
bool QVManagement::Switching() const {
  std::lock_guard lock(m_switchLock);
  return m_switching;
}

}  // namespace Quovera
