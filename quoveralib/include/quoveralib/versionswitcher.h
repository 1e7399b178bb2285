// One switch of the installed game client to a target branch: its working folder, the
// target branch's configuration, the storage client, the package bridge and the progress
// record; and Switch, which runs the stages Compare, Download and Extract on a thread of
// its own while the reporter hands progress to the callback. Each stage sees only what
// the switcher hands it (a SwitchContext) and returns its result, which the switcher
// keeps for the stages after it.
//
// Made, run once and destroyed by QVManagement::SwitchTo on one thread; the stages run on
// the stage thread and the threads they start. Nothing a stage raises leaves Switch: a
// failed stage ends the switch with a final record whose succeeded is false.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "quoveralib/branchconfiguration.h"
#include "quoveralib/branchinfo.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/engineerror.h"
#include "quoveralib/featurelist.h"
#include "quoveralib/gamelayout.h"
#include "quoveralib/installmarker.h"
#include "quoveralib/resumestore.h"
#include "quoveralib/switchprogress.h"

namespace Quovera {

class ObjectDownloader;
class PackerKinds;
class ProgressReporter;
class QVPacker;
class StageProgress;
class SwitchTempFolder;
struct SwitchContext;

// Transfers in flight at once by default, whatever the core count: what keeps a link to
// the storage service busy with many small objects (see transferpool.h).
inline constexpr size_t kMinTransferParallelism = 16;

// Settings of a switch that tests and benchmarks may change.
struct SwitchOptions {
  size_t transferParallelism = kMinTransferParallelism;
  size_t batchSize = 4096;  // download items per temporary package
  // Package files up to this size are fetched into memory; larger ones go through a file
  // of their own (so 16 transfers hold at most 16 times this much memory).
  uint64_t memoryDownloadLimit = uint64_t{64} << 20;
  // Files above this size download as rangesPerFile ranges at once (and so may exceed the
  // 1 GiB one GET takes); 0: every file in one GET.
  uint64_t rangedDownloadThreshold = uint64_t{64} << 20;
  int rangesPerFile = 4;
  std::chrono::milliseconds progressInterval{50};  // least time between two deliveries
  // A transfer that receives nothing for this long is stopped and counts as a failed
  // attempt; it takes the place of a limit on the whole transfer.
  std::chrono::seconds stallTimeout{60};
  // Bytes the downloads kept for the next switch may take; nullopt: ResumeStore's
  // default share of the free space. A switch that does not install trims them to it.
  std::optional<uint64_t> keptBudget;
  // Changed files with a block map in the bucket are made from their old versions where
  // they can be (see deltadownload.h).
  bool deltaDownloads = true;
};

// How long each stage ran, in seconds (0 for a stage that did not run).
struct StageTimes {
  double compare = 0;
  double download = 0;
  double extract = 0;
};

// A temporary package of the download stage and the top-level directories it holds files of.
struct TempPackage {
  std::string path;
  std::set<std::string> directories;
  uint64_t size = 0;  // once closed: its size on disk, which nothing changes until Extract
};

// A file of the switch that did not arrive: its object and why (the last failure; a file
// that arrives in the retry pass is no longer one).
struct FileFailure {
  std::string path;       // relative game path
  std::string objectKey;  // in the bucket
  std::string reason;     // for people, e.g. "digest mismatch: md5 ..., expected ..."
  bool operator==(const FileFailure&) const = default;
};

// A large file (or a package file above the memory limit) fetched into the large folder.
struct LargeDownload {
  std::string path;    // relative game path; also its place in the large folder
  std::string digest;  // expected digest ("" for a version file)
};

class VersionSwitcher {
 public:
  // Recreates gamePath's working folder (keeping the downloads an earlier switch checked),
  // loads the target's branch configuration through configuration (which must outlive
  // the switcher) and makes the storage client and the bridge (from the configuration's
  // working directory). When the branch configuration cannot be obtained (or the target
  // is not offered) or the storage client refuses its settings, the switcher cannot run:
  // Prepared says why.
  VersionSwitcher(ConfigurationManager& configuration, std::string gamePath, BranchInfo currentBranch,
                  BranchInfo targetBranch, SwitchOptions options = {});
  // Removes the working folder; until Extract has succeeded it keeps the checked downloads.
  ~VersionSwitcher();
  VersionSwitcher(const VersionSwitcher&) = delete;
  VersionSwitcher& operator=(const VersionSwitcher&) = delete;

  // Whether the switcher can run: kBranchUnavailable (with the configuration's problem)
  // or kPreparationFailed (the storage client's settings) when not.
  const EngineResult<>& Prepared() const { return m_prepared; }

  // Runs the switch once; the result of the stages (false when not Prepared). callback (may be empty) receives the
  // progress with context on the reporter thread; cancelling token stops the switch.
  bool Switch(std::stop_token token, ProgressCallback callback, void* context);

  // The stages, in this order; each also runs alone after the ones before it (tests,
  // benchmarks). Each hands its result to the next.
  bool Compare();
  bool Download();
  bool Extract();

  // Before Switch: what Compare compares the target list with in place of the installed
  // feature list, the digests a check of the game measured (a repair).
  void SetComparisonBase(FeatureMap measured) { m_comparisonBase = std::move(measured); }
  // Before Switch: a repair. Once everything is installed, these files (the problems the
  // check before it found) are checked again, and one that still does not match fails
  // the switch.
  void SetRecheck(std::set<std::string> paths) { m_recheck = std::move(paths); }

  SwitchProgress Progress() const;
  // The files that failed in the last download stage and never arrived, by path.
  const std::vector<FileFailure>& Failures() const { return m_failures; }
  // What the last download stage left for the extract stage.
  const std::vector<TempPackage>& TempPackages() const { return m_tempPackages; }
  const std::vector<LargeDownload>& LargeDownloads() const { return m_largeDownloads; }
  const StageTimes& Times() const { return m_times; }

  // The switch's parts, for tests and benchmarks that look into them.
  const BranchConfiguration& Branch() const { return *m_branch; }
  const PackerKinds& Kinds() const { return *m_kinds; }
  const SwitchTempFolder& Temp() const { return *m_temp; }
  QVPacker& Bridge() { return *m_bridge; }

 private:
  // The branch configuration, the storage client and the bridge.
  EngineResult<> Prepare();
  bool RunStages();
  // What the stages work with.
  SwitchContext Context();
  // Holds the kept downloads to their budget (SwitchOptions::keptBudget).
  void TrimKeptDownloads();
  // The check after a repair's install; false (with one ERROR line per file) when a file
  // still does not match.
  bool RecheckRepaired();

  ConfigurationManager& m_configuration;
  EngineResult<> m_prepared;
  const SwitchOptions m_options;
  const BranchInfo m_currentBranch;
  const BranchInfo m_targetBranch;
  const GameLayout m_game;
  const std::unique_ptr<const SwitchTempFolder> m_temp;
  ResumeStore m_resume;
  bool m_installed = false;  // Extract succeeded: nothing needs keeping for another switch
  const std::unique_ptr<ProgressReporter> m_progress;
  const std::unique_ptr<StageProgress> m_stageProgress;  // the stages' view of m_progress
  std::shared_ptr<const BranchConfiguration> m_branch;
  std::unique_ptr<PackerKinds> m_kinds;
  std::string m_bucket;
  std::unique_ptr<ObjectDownloader> m_downloader;
  std::unique_ptr<QVPacker> m_bridge;
  std::stop_token m_token;
  std::optional<FeatureMap> m_comparisonBase;
  std::optional<InstallMarker> m_interrupted;
  std::optional<std::set<std::string>> m_recheck;
  StageTimes m_times;

  // The stages' results, each handed to the stages after it.
  FeatureMap m_differences;
  std::vector<TempPackage> m_tempPackages;
  std::vector<LargeDownload> m_largeDownloads;
  std::vector<FileFailure> m_failures;
};

}  // namespace Quovera
