/*
 * Runs one switch of a game folder to another branch. The constructor clears the working folder,
 * loads the target branch and records in m_prepared whether a switch can run. Switch then runs the
 * stages on a thread of their own: compare, download, extract and, when m_recheck is set, a second
 * look at the repaired files. Each stage gets the shared objects through a SwitchContext and
 * leaves its results in members that the next stage reads. The destructor decides by m_installed
 * whether the working folder goes as a whole or checked downloads stay for a later switch.
 */
#include "quoveralib/versionswitcher.h"

#include <thread>

#include "comparestage.h"
#include "downloadstage.h"
#include "extractstage.h"
#include "objectdownloader.h"
#include "packerkinds.h"
#include "port/memory.h"
#include "progressreporter.h"
#include "quoveralib/qvexception.h"
#include "quoveralib/qvlog.h"
#include "qvpacker.h"
#include "repaircheck.h"
#include "stageprogress.h"
#include "switchcontext.h"
#include "switchtempfolder.h"

namespace Quovera {
namespace {

// In milliseconds: five minutes to connect, thirty minutes to receive. They replace the values
// that come with the manager's client configuration.
constexpr int64_t kConnectTimeoutMs = 300000;
constexpr int64_t kReceiveTimeoutMs = 1800000;

QVLog& Log() { return QVLog::Instance(); }

// The target's branch configuration, loaded by the configuration manager. A target that
// is not offered would leave the previous switch's configuration in place: refused.
EngineResult<std::shared_ptr<const BranchConfiguration>> LoadBranch(ConfigurationManager& configuration,
                                                                    const std::string& id) {
  if (configuration.Dynamic().VersionSwitch.count(id) == 0) {
    Log().Error("[VersionSwitcher::constructor] Switch to a branch that is not offered: " + id);
    return BranchUnavailable(configuration.BranchProblem());
  }
  if (EngineResult<> updated = configuration.UpdateBranch(id); !updated) {
    return Common::Fail(std::move(updated).error());
  }
  return configuration.Branch();
}

// Takes the account settings from the manager and lays the limits of a switch over them. A
// configuration that cannot be made becomes kPreparationFailed with the manager's text, which ends
// Prepare.
EngineResult<Nimbra::HttpClient::ZebConfig> SwitchClientConfig(const ConfigurationManager& configuration,
                                                               const SwitchOptions& options) {
  std::string error;
  std::optional<Nimbra::HttpClient::ZebConfig> config = configuration.ClientConfig(error);
  if (!config) return EngineFailure(EngineErrc::kPreparationFailed, error);
  config->ConnectTimeout = kConnectTimeoutMs;
  config->ReceiveTimeout = kReceiveTimeoutMs;
  config->StallTimeout = options.stallTimeout.count();
  config->ParallelDownloadThreshold = options.rangedDownloadThreshold;
  config->ParallelRanges = options.rangesPerFile;
  return std::move(*config);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Members are initialized in the order the class declares them, and these build on each other:
// m_temp needs m_game, m_resume needs m_temp, m_stageProgress needs m_progress and m_kinds needs
// m_branch. Keep the declarations in that order. m_branch starts as an empty configuration so that
// m_kinds has something to be built from before Prepare loads the real one.
VersionSwitcher::VersionSwitcher(ConfigurationManager& configuration, std::string gamePath, BranchInfo currentBranch,
                                 BranchInfo targetBranch, SwitchOptions options)
    : m_configuration(configuration),
      m_options(options),
      m_currentBranch(std::move(currentBranch)),
      m_targetBranch(std::move(targetBranch)),
      m_game(std::move(gamePath), configuration.Static().GameName),
      m_temp(std::make_unique<SwitchTempFolder>(m_game.Folder())),
      m_resume(m_temp->ResumeFolder(), m_temp->Root()),
      m_progress(std::make_unique<ProgressReporter>(options.progressInterval)),
      m_stageProgress(std::make_unique<StageProgress>(*m_progress)),
      m_branch(std::make_shared<BranchConfiguration>()),
      m_kinds(std::make_unique<PackerKinds>(*m_branch)),
      m_interrupted(ReadInstallMarker(m_game.Folder())) {
  // A switch moves many large buffers through many threads (see port/memory.h).
  port::KeepLargeAllocationsMapped();
  port::LimitThreadHeaps();
  std::error_code error;
  // Downloads an earlier switch checked stay for this one (those it only noted, when it
  // was killed, are kept now); everything else goes.
  m_resume.KeepPending();
  // KeepPending has to come first: this call spares nothing but the resume folder and the install
  // marker.
  m_temp->RemoveAllButResume(error);
  if (error) Log().Warning("[VersionSwitcher::constructor] delete temp folder failed for " + error.message());
  m_temp->Create(error);  // a folder that cannot be made fails the first stage that writes to it
  if (const size_t kept = m_resume.Tidy(); kept != 0) {
    Log().Info("[VersionSwitcher::constructor] " + std::to_string(kept) + " downloads of an earlier switch are kept");
  }
  // An object whose constructor throws gets no destructor call, so the working folder made above
  // is cleared here before the exception goes on. A preparation that fails with an error value is
  // cleared below instead, because the destructor returns early for it.
  try {
    m_prepared = Prepare();
  } catch (...) {
    m_temp->RemoveAllButResume(error);
    throw;
  }
  if (!m_prepared) m_temp->RemoveAllButResume(error);
}

// Fills the members that the stages work with and stops at the first failure. The branch comes
// first because m_kinds is built from it. After a failure m_downloader and m_bridge may still be
// null, which is why Switch and the destructor look at m_prepared before anything else.
EngineResult<> VersionSwitcher::Prepare() {
  EngineResult<std::shared_ptr<const BranchConfiguration>> branch = LoadBranch(m_configuration, m_targetBranch.Id);
  if (!branch) return Common::Fail(std::move(branch).error());
  m_branch = std::move(*branch);
  *m_kinds = PackerKinds(*m_branch);
  m_bucket = m_configuration.Static().Bucket;
  EngineResult<Nimbra::HttpClient::ZebConfig> client = SwitchClientConfig(m_configuration, m_options);
  if (!client) return Common::Fail(std::move(client).error());
  m_downloader = std::make_unique<ObjectDownloader>(std::move(*client), m_bucket, m_options.memoryDownloadLimit);
  m_bridge = std::make_unique<QVPacker>(m_configuration.WorkingDirectory());
  return {};
}

VersionSwitcher::~VersionSwitcher() {
  // A switcher that could not run left its working folder as a failed preparation does.
  if (!m_prepared) return;
  std::error_code error;
  // Until the files are installed, what was downloaded and checked is kept for the next
  // switch (partial downloads are not).
  if (m_installed) {
    m_temp->Remove(error);
  } else {
    // Same order as in the constructor: save the noted downloads, clear the rest, and only then
    // tidy and trim what is left in the resume folder.
    m_resume.KeepPending();
    m_temp->RemoveAllButResume(error);
    m_resume.Tidy();
    TrimKeptDownloads();
  }
  if (error) Log().Warning("[VersionSwitcher::destroy] delete temp folder failed for " + error.message());
}

// A keptBudget set in the options wins. Otherwise DefaultBudget supplies the limit, given the
// folder and the number of bytes already kept in it.
void VersionSwitcher::TrimKeptDownloads() {
  const std::string& folder = m_resume.Folder();
  const uint64_t budget =
      m_options.keptBudget.value_or(ResumeStore::DefaultBudget(folder, ResumeStore::Count(folder).bytes));
  const KeptDownloads removed = m_resume.Trim(budget);
  if (removed.files != 0) {
    Log().Info("[VersionSwitcher::destroy] The kept downloads took more than " + std::to_string(budget) +
               " bytes: removed " + std::to_string(removed.files) + " files (" + std::to_string(removed.bytes) +
               " bytes), the oldest first");
  }
}

// Blocks until the stages have ended, although they run on another thread. An unprepared switcher
// returns false before the progress reporter starts, so the callback gets no call from here.
bool VersionSwitcher::Switch(std::stop_token token, ProgressCallback callback, void* context) {
  if (!m_prepared) return false;
  m_token = token;
  m_downloader->SetStopToken(token);
  if (callback) m_progress->Start(std::move(callback), context);
  bool result = false;
  {
    // If stop was already requested, the constructor of stop_callback runs the lambda at once on
    // this thread. The progress then shows the cancel even though no stage starts.
    std::stop_callback onCancel(token, [this] { m_progress->Update([](SwitchProgress& p) { p.RequestCancel(); }); });
    if (token.stop_requested()) {
      Log().Error("Switch task cancelled");
    } else {
      // The jthread joins at the closing brace of this branch, so result is written before End
      // reads it.
      std::jthread stages([this, &result] { result = RunStages(); });
    }
    m_progress->End(result);
  }
  const int64_t bytes = m_progress->Snapshot().downloadedBytes;
  Log().Info("Totally " + std::to_string(bytes) + " byte downloaded.");
  return result;
}

// Runs on the thread that Switch starts. An exception leaving that thread would terminate the
// process, so the handlers log it and turn it into a false result.
bool VersionSwitcher::RunStages() {
  try {
    m_stageProgress->SetStage(SwitchStage::kInitializing);
    if (m_token.stop_requested()) return false;
    Log().Info("[VersionSwitcher::switch] Start Compare");
    auto start = std::chrono::steady_clock::now();
    bool result = Compare();
    m_times.compare = SecondsSince(start);
    if (!result) return false;
    if (!m_token.stop_requested()) {
      Log().Info("[VersionSwitcher::switch] Start Download");
      start = std::chrono::steady_clock::now();
      result = Download();
      m_times.download = SecondsSince(start);
      if (!result) return false;
    }
    if (!m_token.stop_requested()) {
      Log().Info("[VersionSwitcher::switch] Start Extract");
      start = std::chrono::steady_clock::now();
      result = Extract();
      m_times.extract = SecondsSince(start);
      // The recheck reads the game folder, so it has to follow a successful install. Its result
      // becomes that of the run: the files can be installed, with m_installed set, and the switch
      // still return false.
      if (result && m_recheck && !m_token.stop_requested()) result = RecheckRepaired();
    }
    // (Not after a failed install: the windows would show it done before the failure.)
    if (result) m_stageProgress->SetStage(SwitchStage::kCompleted);
    Log().Info("[VersionSwitcher::switch] Stage times in seconds: compare " + std::to_string(m_times.compare) +
               ", download " + std::to_string(m_times.download) + ", extract " + std::to_string(m_times.extract));
    return result;
  } catch (const QVException& exception) {
    Log().Error("[VersionSwitcher::switch] The stage failed on an exception: " + exception.Name() + ": " +
                exception.Message());
  } catch (const std::exception& exception) {
    Log().Error(std::string("[VersionSwitcher::switch] The stage failed on an exception: ") + exception.what());
  } catch (...) {
    Log().Error("[VersionSwitcher::switch] The stage failed on an exception of an unknown kind");
  }
  return false;
}

// Logs one error line for each problem that is left; an empty list is success.
bool VersionSwitcher::RecheckRepaired() {
  const std::vector<VerifyProblem> left =
      RecheckRepairedFiles(m_game.Folder(), *m_branch, *m_kinds, *m_bridge, *m_recheck, m_token);
  for (const VerifyProblem& problem : left) {
    Log().Error(std::string("[VersionSwitcher::Repair] Still ") + VerifyProblemName(problem.kind) +
                " after the repair: " + problem.path + " (" + problem.detail + ")");
  }
  return left.empty();
}

// Dereferences m_downloader and m_bridge, so call it only after Prepare has succeeded.
SwitchContext VersionSwitcher::Context() {
  return SwitchContext{.game = m_game,
                       .temp = *m_temp,
                       .targetId = m_targetBranch.Id,
                       .branch = *m_branch,
                       .kinds = *m_kinds,
                       .versionMap = m_configuration.Dynamic().VersionMap,
                       .options = m_options,
                       .interrupted = m_interrupted,
                       .downloader = *m_downloader,
                       .bridge = *m_bridge,
                       .resume = m_resume,
                       .token = m_token,
                       .progress = *m_stageProgress};
}

// A null base tells the stage that no comparison base was set. The differences are stored even
// when the comparison did not complete.
bool VersionSwitcher::Compare() {
  const SwitchContext context = Context();
  CompareResult compared = CompareStage(context, m_comparisonBase ? &*m_comparisonBase : nullptr).Run();
  m_differences = std::move(compared.differences);
  return compared.completed;
}

// The results move into members whether or not the download is complete. Extract reads the
// packages and large files from there, and the failures stay available after a false return.
bool VersionSwitcher::Download() {
  const SwitchContext context = Context();
  DownloadResult downloaded = DownloadStage(context, m_differences).Run();
  m_tempPackages = std::move(downloaded.packages);
  m_largeDownloads = std::move(downloaded.large);
  m_failures = std::move(downloaded.failures);
  return downloaded.complete;
}

// m_installed is set here and not reset by a later failure. Once it is true the destructor deletes
// the whole working folder, kept downloads included.
bool VersionSwitcher::Extract() {
  const SwitchContext context = Context();
  const bool installed = ExtractStage(context, m_differences, m_tempPackages, m_largeDownloads).Run();
  if (installed) m_installed = true;
  return installed;
}

SwitchProgress VersionSwitcher::Progress() const { return m_progress->Snapshot(); }

}  // namespace Quovera
