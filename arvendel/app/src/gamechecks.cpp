/*
 * Runs the detection on which the application builds its status. DetectGame resolves the
 * candidate, makes it the engine's game path and then loads version and branch. Failures, standard
 * exceptions included, become a stop reason in the report, which a configuration that is not
 * loaded replaces at the end.
 */
#include "gamechecks.h"

#include <exception>

#include "quoveralib/gamelock.h"
#include "quoveralib/qvlog.h"

namespace Arvendel {
namespace {

Quovera::QVLog& Log() { return Quovera::QVLog::Instance(); }

// Asked only when no branch was found; a version that is not loaded outweighs what the id says.
DetectionStop BranchStop(const Quovera::QVManagement& engine, const std::string& branchId) {
  if (!engine.VersionLoaded()) return DetectionStop::kVersionUnreadable;
  return branchId.empty() ? DetectionStop::kBranchUnknown : DetectionStop::kBranchNotOffered;
}

}  // namespace

DetectionReport DetectGame(Quovera::QVManagement& engine, const std::string& candidate, const std::string& origin) {
  DetectionReport report;
  report.candidate = candidate;
  // A file-system error or an unreadable launcher file: no client, as for the detection
  // failures, but logged.
  const auto failed = [&](const std::string& what) {
    Log().Error("[" + origin + "] Detection failed: " + what);
    report.stop = DetectionStop::kFailed;
  };
  try {
    const Quovera::EngineResult<std::string> resolved = engine.ResolveGamePath(report.candidate);
    if (!resolved && resolved.error().code == Quovera::EngineErrc::kNoGame) {
      report.stop = DetectionStop::kNoGame;
    } else if (!resolved) {
      failed(resolved.error().message);
    } else {
      // Set before the branch is known, so a detection that stops further down still leaves the
      // engine on the new folder.
      engine.SetGamePath(*resolved);
      engine.LoadVersionInfo();
      report.branchId = engine.LoadCurrentBranchInfo();
      if (!engine.BranchFound()) {
        report.stop = BranchStop(engine, report.branchId);
      } else {
        report.otherRunRunning = Quovera::GameLock::IsHeld(*resolved);
        const std::optional<Quovera::InstallMarker>& interrupted = engine.LoadInterruptedInstall();
        if (interrupted && !report.otherRunRunning) {
          report.interruptedTarget = interrupted->target;
          // The windows keep their texts; the player's way out is in the log.
          Log().Warning("[" + origin + "] The game is between branches: an interrupted switch to " +
                        (interrupted->target.empty() ? std::string("an unknown branch") : interrupted->target) +
                        "; run that switch again or repair the game");
        }
        // A found branch returns here and skips the configuration test below.
        return report;
      }
    }
  } catch (const std::exception& exception) {
    failed(exception.what());
  }
  // With the dynamic configuration not loaded, even a kNoGame from above is reported as
  // kConfigurationNotLoaded.
  report.stop = StopWithConfiguration(engine, report.stop);
  return report;
}

DetectionStop StopWithConfiguration(const Quovera::QVManagement& engine, DetectionStop stop) {
  const Quovera::ConfigurationManager& configuration = engine.Configuration();
  if (!configuration.Static().IsLoaded() || !configuration.Dynamic().IsLoaded()) {
    return DetectionStop::kConfigurationNotLoaded;
  }
  return stop;
}

// Built anew for each call, so it follows the engine's current game path.
Quovera::GameLayout LayoutOf(const Quovera::QVManagement& engine) {
  return Quovera::GameLayout(engine.GamePath(), engine.Configuration().Static().GameName);
}

}  // namespace Arvendel
