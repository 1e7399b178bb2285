// The engine facade the controller holds for the program's lifetime: checks the
// configuration at start-up, finds the game folder, reads the installed client's version
// and branch, lists the branches the player may switch to, runs one switch at a time and
// lets the player cancel it.
//
// Detection (ResolveGamePath to GetSwitchBranches and the accessors) is not synchronised:
// the controller calls it from one thread at a time, never during a switch. SwitchTo,
// CancelSwitch and ExpectSwitch may be called from any thread at any time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "quoveralib/branchdetection.h"
#include "quoveralib/branchinfo.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/engineerror.h"
#include "quoveralib/gamelock.h"
#include "quoveralib/gameverifier.h"
#include "quoveralib/installmarker.h"
#include "quoveralib/switchprogress.h"
#include "quoveralib/versionswitcher.h"

namespace Quovera {

class QVManagement {
 public:
  // Reads configuration, which must outlive the facade; null for
  // ConfigurationManager::Instance(), first asked for when it is needed (the controller
  // sets the working directory before that).
  explicit QVManagement(ConfigurationManager* configuration = nullptr);
  // Cancels a switch that still runs and waits until its SwitchTo has returned.
  ~QVManagement();
  QVManagement(const QVManagement&) = delete;
  QVManagement& operator=(const QVManagement&) = delete;

  // Makes sure the configuration is loaded; logs when the static or dynamic part is not.
  void Init();
  // The game root: the first folder, walking up from candidate (made absolute first),
  // that holds the game's executable and version file. kNoGame when there is none up to
  // the root, for an empty candidate, and without a static configuration. An existence
  // test that fails other than with "not found" fails with its file-system error code,
  // the message worded as std::filesystem::filesystem_error words it.
  EngineResult<std::string> ResolveGamePath(const std::string& candidate);
  // Reads the product version of GamePath's executable.
  bool LoadVersionInfo();
  // The installed client's branch id ("" when none was found); sets CurrentBranch and
  // BranchFound when VersionSwitch has that id.
  std::string LoadCurrentBranchInfo();
  // Every VersionSwitch entry but the installed branch, in id order; the branch of an
  // interrupted install is offered also when the game reads as on it already (its
  // version files went in before the install was cut off).
  std::vector<BranchInfo> GetSwitchBranches() const;
  // Reads GamePath's install marker: the install an earlier switch or repair began there
  // and did not end; nullopt when there is none. Read by the detection.
  const std::optional<InstallMarker>& LoadInterruptedInstall();
  const std::optional<InstallMarker>& InterruptedInstall() const { return m_interrupted; }

  // The downloads kept in GamePath's working folder for the next switch.
  KeptDownloads KeptDownloadsInGame() const;
  // Removes them, under the game's lock, with the working folder when nothing else of it
  // is needed (an interrupted install's marker stays); what was removed. Fails with
  // kNoGameFolder, the lock's error (kGameBusy when another switch, repair or check holds
  // the game) or kKeptNotRemoved.
  EngineResult<KeptDownloads> CleanKeptDownloads();

  // The lock of the game folder at GamePath, held for as long as the returned object
  // lives (see GameLock); kGameBusy when another holder has it, kGameLockFailed when its
  // lock file cannot be made (the message says which file and why). The facade's own
  // operations hold it while they run; a front end may hold it over several (a repair's
  // check and its switch): the facade's operations on the same game then share it.
  EngineResult<std::shared_ptr<GameLock>> LockGame();

  // Switches the game at GamePath to target and returns once the switch has ended:
  // success when it succeeded, kSwitchFailed when it ran and did not (its last progress
  // record tells how it ended). progressCallback (may be empty) receives the progress with
  // progressContext on the switch's reporter thread. While a switch runs another call logs
  // one ERROR line and fails at once with kSwitchRunning. cancelCallback (may be empty)
  // runs once with cancelContext when the switch is cancelled. A switch that cannot be
  // prepared fails before any progress: kBranchUnavailable (the target's branch
  // configuration, with its problem), kGameBusy (another switch, repair or check holds the
  // game), kGameLockFailed (a lock file that cannot be made), kPreparationFailed (the
  // storage client's settings); the lock failures after one ERROR line.
  EngineResult<> SwitchTo(const BranchInfo& target, ProgressCallback progressCallback, void* progressContext,
                          CancelCallback cancelCallback, void* cancelContext);
  // Checks the game at GamePath against its installed feature list (see GameVerifier),
  // with the installed branch's configuration, downloaded for it; what it measured
  // (cancelled when token stopped it). Fails when the check cannot run: kSwitchRunning,
  // kNoBranch, kGameBusy (another switch, repair or check holds the game's lock; one
  // ERROR line), kBranchUnavailable (with its problem), kBranchRefused, kNoFeatureList,
  // kNoPackageLibrary.
  EngineResult<VerifyResult> VerifyInstall(std::stop_token token, const VerifyProgressCallback& progress);
  // Brings the game back to its installed branch: a switch to that branch (as SwitchTo,
  // with the same callbacks, cancellation and result) whose Compare starts from what
  // VerifyInstall measured instead of the installed list, so that exactly the files
  // found missing, changed or unreadable, and those the branch has changed since, are
  // downloaded and installed. The damaged packages it found are first moved aside to
  // "<package>.damaged": the library cannot read them, and the files they held are not
  // in measured; the install marker, written before, says they went. Once installed, the
  // files measured found wrong are checked again: one that still does not match fails the
  // repair. A cancelled check (kCheckCancelled), or a switch already running
  // (kSwitchRunning), repairs nothing, after one ERROR line.
  EngineResult<> RepairTo(const VerifyResult& measured, ProgressCallback progressCallback, void* progressContext,
                          CancelCallback cancelCallback, void* cancelContext);
  // Cancels the running switch (or the last one, which changes nothing in the engine);
  // the cancel callbacks run on this thread before it returns. Before any switch: ERROR
  // line. A cancel while a switch is expected (ExpectSwitch) but not yet started is
  // remembered and applied by that SwitchTo as soon as it has its cancellation source.
  void CancelSwitch();
  // true: a SwitchTo follows (the controller shows the progress window, with its cancel
  // button, before it calls SwitchTo); false: none follows, a remembered cancel is
  // forgotten. SwitchTo ends the expectation. Calling it with true again changes nothing.
  void ExpectSwitch(bool expected);
  // Whether a switch runs.
  bool Switching() const;
  // The files the last switch (or repair) that ran could not fetch, by path: each once,
  // with its object key and the cause.
  std::vector<FileFailure> LastSwitchFailures() const;
  // Settings of the switches that follow (tests and benchmarks).
  void SetSwitchOptions(const SwitchOptions& options) { m_switchOptions = options; }
  void SetVerifyOptions(const VerifyOptions& options) { m_verifyOptions = options; }

  const std::string& GamePath() const { return m_gamePath; }
  void SetGamePath(std::string path) { m_gamePath = std::move(path); }
  const ProductVersionNumbers& ProductVersion() const { return m_productVersion; }
  bool VersionLoaded() const { return m_versionLoaded; }
  const std::string& VersionText() const { return m_versionText; }
  const BranchInfo& CurrentBranch() const { return m_currentBranch; }
  bool BranchFound() const { return m_branchFound; }

  ConfigurationManager& Configuration() const;

 private:
  // Writes the marker naming the damaged packages of measured, then moves them aside.
  void MarkPackagesAside(const VerifyResult& measured);
  EngineResult<> RunSwitch(const BranchInfo& target, std::optional<FeatureMap> comparisonBase,
                           std::optional<std::set<std::string>> recheck, ProgressCallback progressCallback,
                           void* progressContext, CancelCallback cancelCallback, void* cancelContext);
  // The lock a switch or repair could not have, after its ERROR line.
  static Common::Failure<EngineError> LockFailure(EngineError error);

  ConfigurationManager* m_configuration = nullptr;  // null: ConfigurationManager::Instance()
  std::string m_gamePath;
  ProductVersionNumbers m_productVersion;
  bool m_versionLoaded = false;
  std::string m_versionText;
  BranchInfo m_currentBranch;
  bool m_branchFound = false;
  std::string m_tempDirectory;  // GamePath + "/.tmpswitch/" of the latest switch
  std::optional<InstallMarker> m_interrupted;  // of GamePath, as the detection read it
  SwitchOptions m_switchOptions;
  VerifyOptions m_verifyOptions;

  // Guards the switch state below; never held while callbacks run.
  mutable std::mutex m_switchLock;
  std::condition_variable m_switchEnded;
  bool m_switching = false;
  bool m_expected = false;       // a SwitchTo is expected and has not started
  bool m_cancelPending = false;  // a cancel arrived while it was expected
  std::optional<std::stop_source> m_cancellationSource;  // of the latest switch
  std::vector<FileFailure> m_lastFailures;
  CancelCallback m_cancelCallback;
  void* m_cancelContext = nullptr;
  // The game lock the operations share while one of them (or a front end) holds it.
  std::mutex m_gameLockLock;
  std::weak_ptr<GameLock> m_gameLock;
  // The cancel callback's registration on the latest source; it stays after the switch.
  std::unique_ptr<std::stop_callback<std::function<void()>>> m_cancelRegistration;
};

}  // namespace Quovera
