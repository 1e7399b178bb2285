// Switches, repairs, checks and clean-ups the facade cannot start: each says why as a
// code a front end can act on (not a text to compare), carries what the front end shows,
// leaves the game as it was and lets the next operation run.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "logcapture.h"
#include "quoveralib/gamelock.h"
#include "switchrun.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::SwitchRun;
using test::WorldStandin;

// A progress callback that counts the records it receives.
ProgressCallback Counting(int& records) {
  return [&records](const SwitchProgress&, void*) { ++records; };
}

void ExpectUntouched(const WorldStandin& world) {
  EXPECT_EQ(world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromInstalledA());
}

TEST(SwitchRefusedTest, AGameAnotherRunHoldsIsBusyForEveryOperationThatNeedsItsLock) {
  WorldStandin world;
  SwitchRun run(world);
  QVManagement& engine = run.Engine();
  std::optional<GameLock> other(std::in_place, world.GameFolder());
  ASSERT_EQ(other->GetState(), GameLock::State::kHeld);
  LogCapture log;
  int records = 0;

  const EngineResult<> switched = engine.SwitchTo(run.Target(), Counting(records), nullptr, nullptr, nullptr);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().code, EngineErrc::kGameBusy);
  EXPECT_EQ(switched.error().message, kGameBusyText);
  const EngineResult<VerifyResult> checked = engine.VerifyInstall({}, nullptr);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, EngineErrc::kGameBusy);
  const EngineResult<> repaired = engine.RepairTo(VerifyResult(), Counting(records), nullptr, nullptr, nullptr);
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error().code, EngineErrc::kGameBusy);
  const EngineResult<KeptDownloads> cleaned = engine.CleanKeptDownloads();
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().code, EngineErrc::kGameBusy);
  // The lines the engine always wrote, once per refused switch, repair and check.
  EXPECT_EQ(log.Count(LogLevel::kError, std::string("[QVManagement::SwitchTo] ") + kGameBusyText), 2u);
  EXPECT_EQ(log.Count(LogLevel::kError, std::string("[QVManagement::VerifyInstall] ") + kGameBusyText), 1u);
  EXPECT_EQ(records, 0);
  EXPECT_FALSE(engine.Switching());
  ExpectUntouched(world);

  other.reset();
  EXPECT_TRUE(engine.SwitchTo(run.Target(), nullptr, nullptr, nullptr, nullptr));
}

TEST(SwitchRefusedTest, AnUnavailableBranchConfigurationCarriesItsProblemAndTheNextSwitchRuns) {
  WorldStandin world;
  SwitchRun run(world);
  const std::string document = world.BucketFile(run.Target().ConfigFile);
  fs::rename(document, document + ".away");
  LogCapture log;
  int records = 0;

  const EngineResult<> switched = run.Engine().SwitchTo(run.Target(), Counting(records), nullptr, nullptr, nullptr);
  ASSERT_FALSE(switched);
  const EngineError& error = switched.error();
  EXPECT_EQ(error.code, EngineErrc::kBranchUnavailable);
  EXPECT_EQ(error.branchProblem.code, "document-missing");
  EXPECT_EQ(error.message, error.branchProblem.text);
  EXPECT_NE(error.message.find(run.Target().ConfigFile), std::string::npos) << error.message;
  // One line, the configuration manager's, as before any switch could run.
  EXPECT_EQ(log.CountContaining(LogLevel::kError, "[ConfiguraionManager::UpdateBranch] Download config data failed: "),
            1u);
  EXPECT_EQ(log.Texts(LogLevel::kError).size(), 1u);
  EXPECT_EQ(records, 0);
  EXPECT_FALSE(run.Engine().Switching());
  ExpectUntouched(world);

  fs::rename(document + ".away", document);
  EXPECT_TRUE(run.Switch());
}

}  // namespace
}  // namespace Quovera
