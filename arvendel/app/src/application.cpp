/*
 * Runs the detection, switch, check, repair, clean-up and launch of the game on one engine. A
 * switch, check or repair calls Begin, tests its preconditions against the status of the last
 * Detect, does its work and leaves through Finish, which resets the phase and posts the result.
 * The phase, the cancel flag and the stop source share m_phaseLock, so that Cancel can come from
 * another thread and act on the current phase. Observer calls go through the executor, while
 * results are also returned to the caller.
 */
#include "arvendel/app/application.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "gamechecks.h"
#include "port/file.h"
#include "port/process.h"
#include "quoveralib/gamelock.h"
#include "quoveralib/qvexception.h"
#include "quoveralib/qvlog.h"

namespace Arvendel::App {
namespace {

Quovera::QVLog& Log() { return Quovera::QVLog::Instance(); }

bool Offered(const std::vector<Quovera::BranchInfo>& targets, const std::string& branchId) {
  return std::any_of(targets.begin(), targets.end(), [&](const Quovera::BranchInfo& b) { return b.Id == branchId; });
}

OperationResult Ended(OperationResult result, Outcome outcome, FailureCause cause = FailureCause::kNone,
                      std::string error = {}) {
  result.outcome = outcome;
  result.cause = cause;
  result.error = std::move(error);
  return result;
}

// Each file that did not arrive once, with its object and cause where the engine knows
// them (a file that failed in both passes stands twice in the record).
std::vector<Quovera::FileFailure> FailedFiles(const Quovera::QVManagement& engine, const Quovera::SwitchProgress& last) {
  std::vector<Quovera::FileFailure> failures = engine.LastSwitchFailures();
  if (!failures.empty()) return failures;
  std::set<std::string> seen;
  for (const std::string& path : last.failedFiles) {
    // insert reports true only for a new path, so a, b, a gives a and b, in the order first seen.
    if (seen.insert(path).second) failures.push_back({path, "", ""});
  }
  return failures;
}

}  // namespace

Application::Application(Quovera::ConfigurationManager* configuration, Observer* observer, Executor executor,
                         LogNames logNames)
    : m_engine(configuration), m_observer(observer), m_executor(std::move(executor)), m_logNames(std::move(logNames)) {}

Application::~Application() = default;

void Application::Start() { m_engine.Init(); }

Status Application::Detect(const std::optional<std::string>& folder) {
  const DetectionReport report = DetectGame(m_engine, folder ? *folder : m_engine.GamePath(), m_logNames.detect);
  Status status;
  status.reason = report.stop;
  status.candidate = report.candidate;
  status.detectedBranchId = report.branchId;
  status.targets = m_engine.GetSwitchBranches();
  // A stopped detection still replaces m_status, so later operations do not work from a client
  // found earlier. It carries the candidate and the targets, but no folder, branch or version.
  if (report.stop != DetectionStop::kNone) {
    status.state = AppState::kNoClient;
    if (report.stop == DetectionStop::kConfigurationNotLoaded) {
      status.configurationCause = m_engine.Configuration().LoadProblem();
    }
    m_status = status;
    return status;
  }
  status.state = AppState::kReady;
  status.gameFolder = m_engine.GamePath();
  status.branch = m_engine.CurrentBranch();
  status.version = m_engine.VersionText();
  status.otherRunRunning = report.otherRunRunning;
  // While another run works on the game, its marker is its own install, not a cut-off one.
  if (!report.otherRunRunning) status.interruptedTarget = report.interruptedTarget;
  status.kept = m_engine.KeptDownloadsInGame();
  // A running game keeps the folder, branch and version filled in above; only the state and the
  // flag differ from kReady.
  if (LayoutOf(m_engine).GameRuns()) {
    status.state = AppState::kGameRunning;
    status.gameRunning = true;
  }
  m_status = status;
  return status;
}

// Arms the phase ahead of an operation, so that a Cancel that comes before its Begin is kept and
// not answered with false. The stop source is replaced because one that was stopped cannot be
// reset.
void Application::Expect() {
  std::lock_guard lock(m_phaseLock);
  m_phase = Phase::kExpected;
  m_cancelled = false;
  m_check = std::stop_source();
}

void Application::Begin() {
  std::lock_guard lock(m_phaseLock);
  // After Expect the phase is no longer idle, and a reset here would lose a cancellation that came
  // in between.
  if (m_phase != Phase::kIdle) return;
  m_phase = Phase::kExpected;
  m_cancelled = false;
  m_check = std::stop_source();
}

// Moves to phase unless a cancel came first. Test and change happen under one lock, so a
// concurrent Cancel is either seen here or finds the new phase and acts on that.
bool Application::Enter(Phase phase) {
  std::lock_guard lock(m_phaseLock);
  if (m_cancelled) return false;
  m_phase = phase;
  // A cancel from here on belongs to this switch, also before SwitchTo has begun it.
  if (phase == Phase::kSwitching) m_engine.ExpectSwitch(true);
  return true;
}

// Returns whether there was something to cancel. In kExpected only the flag is set, and Check or
// Enter picks it up later; in kChecking the stop source is triggered as well, and in kSwitching
// the engine is told. Because the flag stays set until Finish, a cancel during the check of a
// repair also keeps its switch from starting.
bool Application::Cancel() {
  std::lock_guard lock(m_phaseLock);
  switch (m_phase) {
    case Phase::kIdle:
      return false;
    case Phase::kExpected:
      break;
    case Phase::kChecking:
      m_check.request_stop();
      break;
    case Phase::kSwitching:
      m_engine.CancelSwitch();
      break;
  }
  m_cancelled = true;
  return true;
}

// The first test that fails decides the outcome, and nullopt means go on. Verify passes false for
// both flags, so it is allowed while the game runs; Repair skips the offer test because its branch
// is the installed one.
std::optional<OperationResult> Application::Refused(Operation operation, const std::string& branchId, bool running,
                                                    bool offered) const {
  OperationResult result;
  result.operation = operation;
  result.branchId = branchId;
  if (!m_status.ClientFound()) return Ended(result, Outcome::kNoClient);
  // The game may have started or ended since the detection.
  if (running && LayoutOf(m_engine).GameRuns()) return Ended(result, Outcome::kGameRunning);
  if (offered && !Offered(m_status.targets, branchId)) return Ended(result, Outcome::kNotOffered);
  return std::nullopt;
}

OperationResult Application::Switch(const std::string& branchId, const SwitchRequestOptions& options) {
  Begin();
  if (auto refused = Refused(Operation::kSwitch, branchId, true, true)) return Finish(std::move(*refused));
  const auto& branches = m_engine.Configuration().Dynamic().VersionSwitch;
  // The offered list dates from the last detection, so the id is looked up again in the
  // configuration and may be missing there.
  const auto target = branches.find(branchId);
  OperationResult result;
  result.operation = Operation::kSwitch;
  result.branchId = branchId;
  if (target == branches.end()) return Finish(Ended(std::move(result), Outcome::kNotOffered));
  // A copy, so that the switch does not depend on the configuration's map staying unchanged while
  // it runs.
  const Quovera::BranchInfo branch = target->second;
  return RunSwitch(std::move(result), branch, options, [this, &branch](Quovera::ProgressCallback progress) {
    return m_engine.SwitchTo(branch, std::move(progress), nullptr, {}, nullptr);
  });
}

OperationResult Application::Verify() {
  Begin();
  if (auto refused = Refused(Operation::kVerify, m_status.branch.Id, false, false)) return Finish(std::move(*refused));
  OperationResult result;
  result.operation = Operation::kVerify;
  result.branchId = m_status.branch.Id;
  return Finish(std::move(Check(result)));
}

OperationResult Application::Repair(const SwitchRequestOptions& options) {
  Begin();
  const std::string installed = m_status.branch.Id;
  if (auto refused = Refused(Operation::kRepair, installed, true, false)) return Finish(std::move(*refused));
  OperationResult result;
  result.operation = Operation::kRepair;
  result.branchId = installed;
  // The game stays locked from its check to the end of its switch.
  const Quovera::EngineResult<std::shared_ptr<Quovera::GameLock>> lock = m_engine.LockGame();
  if (!lock) {
    const bool busy = lock.error().code == Quovera::EngineErrc::kGameBusy;
    return Finish(Ended(std::move(result), busy ? Outcome::kBusy : Outcome::kFailed,
                        busy ? FailureCause::kNone : FailureCause::kPreparationFailed, lock.error().message));
  }
  Check(result);
  // A busy check ends the repair as a failed one. A cancelled check goes on to RunSwitch, where
  // Enter sees the cancellation; a check without problems goes on to the switch too.
  if (result.outcome == Outcome::kFailed || result.outcome == Outcome::kBusy) {
    // Copied out first: the order in which call arguments are initialised is unspecified, so
    // result could already be moved from when its error is read.
    std::string error = result.error;
    return Finish(Ended(std::move(result), Outcome::kFailed, FailureCause::kCheckFailed, std::move(error)));
  }
  // Also a copy, because result is moved into RunSwitch while the engine still reads the
  // measurements.
  const Quovera::VerifyResult measured = result.check;
  const Quovera::BranchInfo branch = m_status.branch;
  return RunSwitch(std::move(result), branch, options, [this, &measured](Quovera::ProgressCallback progress) {
    return m_engine.RepairTo(measured, std::move(progress), nullptr, {}, nullptr);
  });
}

// Fills in the outcome of a verification but does not call Finish, so that Verify can end with it
// while Repair continues. A stopped check gives kCancelled, an empty problem list kSucceeded, any
// other list kProblems.
OperationResult& Application::Check(OperationResult& result) {
  std::stop_token token;
  {
    std::lock_guard lock(m_phaseLock);
    m_phase = Phase::kChecking;
    // The token shares the state of its source, so it also sees a stop requested after this line,
    // by the test below or by Cancel.
    token = m_check.get_token();
    // A cancel that came before the check stops it at once.
    if (m_cancelled) m_check.request_stop();
  }
  const Operation operation = result.operation;
  Quovera::EngineResult<Quovera::VerifyResult> ran =
      m_engine.VerifyInstall(token, [this, operation](const Quovera::VerifyProgress& progress) {
        // progress is captured by value, since the executor may run the call after the engine's
        // callback has returned.
        Post([operation, progress](Observer& observer) { observer.OnVerifyProgress(operation, progress); });
      });
  if (!ran) {
    result.outcome = ran.error().code == Quovera::EngineErrc::kGameBusy ? Outcome::kBusy : Outcome::kFailed;
    result.cause = result.outcome == Outcome::kFailed ? FailureCause::kCheckFailed : FailureCause::kNone;
    result.error = ran.error().message;
    return result;
  }
  result.check = std::move(*ran);
  if (result.check.cancelled) {
    result.outcome = Outcome::kCancelled;
  } else {
    result.outcome = result.check.problems.empty() ? Outcome::kSucceeded : Outcome::kProblems;
  }
  return result;
}

// The common part of Switch and Repair, which differ only in engineSwitch. An error that kept the
// switch from running decides the outcome directly; otherwise the last progress record does. After
// Enter, each return passes through ended.
OperationResult Application::RunSwitch(
    OperationResult result, const Quovera::BranchInfo& target, const SwitchRequestOptions& options,
    const std::function<Quovera::EngineResult<>(Quovera::ProgressCallback)>& engineSwitch) {
  if (!Enter(Phase::kSwitching)) return Finish(Ended(std::move(result), Outcome::kCancelled));
  result.switchAttempted = true;
  // Every end from here: a switch that did not succeed may have left the game between
  // branches, and a failure names the files that did not arrive.
  const auto ended = [this](OperationResult ending) {
    if (ending.outcome == Outcome::kFailed) ending.failedFiles = FailedFiles(m_engine, ending.lastProgress);
    if (ending.outcome == Outcome::kFailed || ending.outcome == Outcome::kCancelled) {
      // Read from the folder now, since the marker in m_status dates from before this switch.
      ending.halfInstalled = Quovera::ReadInstallMarker(m_engine.GamePath());
    }
    return Finish(std::move(ending));
  };
  if (LayoutOf(m_engine).GameRuns()) {
    // Withdraws what Enter announced to the engine, because engineSwitch is not called on this
    // path.
    m_engine.ExpectSwitch(false);
    return ended(Ended(std::move(result), Outcome::kGameRunning));
  }
  // (A switch that runs already keeps its working folder: SwitchTo refuses the second.)
  if (!m_engine.Switching() && !LayoutOf(m_engine).Writable(m_logNames.switching)) {
    m_engine.ExpectSwitch(false);
    return ended(Ended(std::move(result), Outcome::kFailed, FailureCause::kNotWritable));
  }
  if (options.engine) m_engine.SetSwitchOptions(*options.engine);

  const Operation operation = result.operation;
  std::mutex recordLock;
  Quovera::SwitchProgress last;
  // Below zero, so that a first record with stage 0 is announced as well.
  int32_t lastStage = -1;
  // Refers to locals of this method, so the engine must not call it once engineSwitch has
  // returned. recordLock guards last and lastStage against calls from several threads.
  const Quovera::ProgressCallback progress = [&, operation](const Quovera::SwitchProgress& record, void*) {
    std::vector<int32_t> stages;
    {
      std::lock_guard lock(recordLock);
      Quovera::CatchUp(last, record);
      // Only a stage above the highest so far is announced: records with stages 0, 2, 1, 2, 3 lead
      // to OnStage for 0, 2 and 3.
      if (record.stage > lastStage) {
        lastStage = record.stage;
        stages.push_back(record.stage);
      }
    }
    // Posted after recordLock is released, since an inline executor would run the observer inside
    // the lock. The stage goes out before the record that brought it.
    for (const int32_t stage : stages) {
      Post([operation, stage](Observer& observer) {
        observer.OnStage(operation, static_cast<Quovera::SwitchStage>(stage));
      });
    }
    Post([operation, record](Observer& observer) { observer.OnSwitchProgress(operation, record); });
  };
  const auto lastRecord = [&] {
    std::lock_guard lock(recordLock);
    return last;
  };
  Post([operation, target](Observer& observer) { observer.OnSwitchStarting(operation, target); });
  // Ends the switch with the progress reached so far. why is appended to line as it is, so the
  // configured line must bring its own separator.
  const auto notPrepared = [&](const std::string& line, const std::string& why) {
    Log().Error(line + why);
    result.lastProgress = lastRecord();
    return ended(Ended(std::move(result), Outcome::kFailed, FailureCause::kPreparationFailed, why));
  };
  Quovera::EngineResult<> switched;
  try {
    switched = engineSwitch(progress);
  } catch (const std::exception& exception) {
    // What the engine does not foresee (a file-system error while it makes the working
    // folder, no memory) ends the switch as a preparation that failed.
    const bool engine = dynamic_cast<const Quovera::QVException*>(&exception) != nullptr;
    return notPrepared(engine ? m_logNames.engineFailure : m_logNames.otherFailure, exception.what());
  }
  if (!switched) {
    Quovera::EngineError& error = switched.error();
    if (error.code == Quovera::EngineErrc::kBranchUnavailable) {
      result.branchProblem = std::move(error.branchProblem);
      result.lastProgress = lastRecord();
      std::string text = result.branchProblem.text;
      return ended(Ended(std::move(result), Outcome::kUnavailable, FailureCause::kNone, std::move(text)));
    }
    if (error.code == Quovera::EngineErrc::kGameBusy) {
      result.lastProgress = lastRecord();
      return ended(Ended(std::move(result), Outcome::kBusy, FailureCause::kNone, std::move(error.message)));
    }
    // A lock file that cannot be made, settings the storage client refuses: told with
    // the line of a failure that is not one of the engine's exceptions.
    if (error.code == Quovera::EngineErrc::kGameLockFailed || error.code == Quovera::EngineErrc::kPreparationFailed) {
      return notPrepared(m_logNames.otherFailure, error.message);
    }
    // A switch that ran (or was refused while another runs): its last record tells how it ended.
  }
  result.lastProgress = lastRecord();
  const Quovera::SwitchProgress& record = result.lastProgress;
  result.downloadedBytes = record.downloadedBytes;
  result.savedBytes = record.savedBytes;
  // A switch that ends after a cancellation request is cancelled whatever its result.
  if (record.stage == Quovera::StageNumber(Quovera::SwitchStage::kCancelled)) {
    result.outcome = Outcome::kCancelled;
  } else if (record.stage == Quovera::StageNumber(Quovera::SwitchStage::kFinished) && record.succeeded) {
    result.outcome = Outcome::kSucceeded;
  } else {
    // Also the end for kFinished without succeeded and for a record that stopped at another stage.
    result.outcome = Outcome::kFailed;
    result.cause = FailureCause::kFilesFailed;
  }
  return ended(std::move(result));
}

// Works outside the phases, without Begin or Finish: Cancel does not reach it, and the return
// value is the only report, as no OnResult is posted.
CleanResult Application::Clean() {
  CleanResult result;
  if (!m_status.ClientFound()) {
    result.outcome = Outcome::kNoClient;
    return result;
  }
  // What a removal that fails tried to remove.
  const Quovera::KeptDownloads kept = m_engine.KeptDownloadsInGame();
  const Quovera::EngineResult<Quovera::KeptDownloads> removed = m_engine.CleanKeptDownloads();
  if (removed) {
    result.outcome = Outcome::kSucceeded;
    result.removed = *removed;
    return result;
  }
  const std::error_code& code = removed.error().code;
  result.outcome = code == Quovera::EngineErrc::kGameBusy ? Outcome::kBusy : Outcome::kFailed;
  // For this error removed holds what was found before the attempt, not what was deleted; other
  // errors leave it at its default.
  if (code == Quovera::EngineErrc::kKeptNotRemoved) result.removed = kept;
  result.error = removed.error().message;
  return result;
}

LaunchResult Application::Launch() {
  LaunchResult result;
  result.launcher = LayoutOf(m_engine).Launcher();
  // A missing launcher is told as such also where another program would run it (wine).
  int failure = ENOENT;
  // The || skips StartDetached when the path does not exist, so failure then keeps ENOENT.
  if (!port::PathExists(result.launcher.c_str()) || !port::StartDetached(result.launcher.c_str(), &failure)) {
    Log().Error("[" + m_logNames.launch + "] The launcher could not be started: " + result.launcher);
    result.error = failure;
    return result;
  }
  result.started = true;
  return result;
}

void Application::Post(std::function<void(Observer&)> call) {
  if (m_observer == nullptr) return;
  Observer* observer = m_observer;
  // The closure holds the observer and not this, so a queued call does not need the Application
  // any more, but the observer must outlive the queue.
  m_executor([observer, call = std::move(call)] { call(*observer); });
}

// The phase is idle and the lock released before OnResult is posted, so an observer called at once
// by an inline executor can start the next operation or call Cancel without a deadlock on
// m_phaseLock.
OperationResult Application::Finish(OperationResult result) {
  {
    std::lock_guard lock(m_phaseLock);
    m_phase = Phase::kIdle;
    m_cancelled = false;
  }
  Post([result](Observer& observer) { observer.OnResult(result); });
  return result;
}

}  // namespace Arvendel::App
