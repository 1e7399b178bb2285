// Cancelling a switch at every point: the final record has stage 10, no retry pass runs,
// transfers in flight stop at once, and the game folder is left consistent (branch A's
// feature list unless the extract stage finished), so that the next switch completes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "filedigest.h"
#include "logcapture.h"
#include "port/debug_output.h"
#include "switchrun.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

using test::LogCapture;
using test::ReadWholeFile;
using test::SwitchRun;
using test::DelayEveryObject;
using test::WorldStandin;

constexpr int32_t kBeforeTheStart = -1;
// Records reach the test through the reporter, later than the switch makes them: a small
// world installs before a record of the install stage arrives. A cancel that must land
// inside that stage is made from the stage's own trace line, on the switch's thread.
constexpr int32_t kOnTheTraceLine = 100;

// Cancels once, the first time a trace line starts with `prefix`.
class CancelOnTrace {
 public:
  CancelOnTrace(QVManagement& engine, std::string_view prefix) {
    port::SetDebugOutputSink([&engine, prefix, done = false](std::string_view text) mutable {
      if (!done && text.substr(0, prefix.size()) == prefix) {
        done = true;
        engine.CancelSwitch();
      }
    });
  }
  ~CancelOnTrace() { port::SetDebugOutputSink(nullptr); }
  CancelOnTrace(const CancelOnTrace&) = delete;
  CancelOnTrace& operator=(const CancelOnTrace&) = delete;
};

void Count(void* context) { ++*static_cast<std::atomic<int>*>(context); }

TEST(SwitchCancelTest, CancelledAtEachPointTheSwitchEndsAtStage10AndTheNextSwitchCompletesIt) {
  const struct {
    const char* what;
    int32_t cancelAt;  // the first record with at least this stage cancels
    std::string (*rules)(const demoworld::World&);
  } cases[] = {
      {"while the switch starts", kBeforeTheStart, nullptr},
      {"during Compare (feature list in flight)", StageNumber(SwitchStage::kInitializing),
       [](const demoworld::World& w) { return WorldStandin::ObjectKey(w.b, w.b.settings.featureFile) + " delay 20000\n"; }},
      {"between Compare and Download", StageNumber(SwitchStage::kCompared), &DelayEveryObject},
      {"during the first pass", StageNumber(SwitchStage::kDownloading), &DelayEveryObject},
      {"during Extract", kOnTheTraceLine, nullptr},
      {"after Extract", StageNumber(SwitchStage::kCompleted), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorldStandin world;
    if (c.rules != nullptr) world.Restart(c.rules(world.World()));
    LogCapture log;
    SwitchRun run(world);
    std::atomic<bool> requested{false};
    run.OnRecord([&](const SwitchProgress& progress) {
      if (progress.stage >= c.cancelAt && !requested.exchange(true)) run.Engine().CancelSwitch();
    });
    if (c.cancelAt == kBeforeTheStart) {
      run.Engine().ExpectSwitch(true);
      run.Engine().CancelSwitch();  // remembered until the switch has its cancellation source
    }
    std::optional<CancelOnTrace> cancelInExtract;
    if (c.cancelAt == kOnTheTraceLine) cancelInExtract.emplace(run.Engine(), "RunExtract on: ");
    std::atomic<int> cancelCallbacks{0};
    const auto start = std::chrono::steady_clock::now();
    const bool result = run.Switch(&Count, &cancelCallbacks);
    // Every delayed transfer was aborted: nothing waited for the 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

    const SwitchProgress last = run.Last();
    EXPECT_TRUE(run.StagesNeverDecrease());
    EXPECT_EQ(last.succeeded, result);
    if (c.cancelAt == StageNumber(SwitchStage::kCompleted)) {
      // The cancel may arrive once the switch is over: it then changes nothing.
      EXPECT_TRUE(result);
      EXPECT_TRUE(last.IsFinal());
    } else {
      EXPECT_EQ(last.stage, StageNumber(SwitchStage::kCancelled));
      EXPECT_EQ(cancelCallbacks.load(), 1);
    }
    // (A cancel on the record of stage 2 may land before the download stage starts, which
    // it then skips: the result is Compare's, true.)
    if (c.cancelAt < StageNumber(SwitchStage::kCompared)) {
      EXPECT_FALSE(result);
    }
    EXPECT_EQ(log.CountContaining(LogLevel::kError, "[VersionSwitcher::Download]  Download failed: "), 0u);
    EXPECT_EQ(log.CountContaining(LogLevel::kError, "Failed download "), 0u);
    EXPECT_EQ(test::LeftBesidesKeptDownloads(world.GameFolder()), "");

    const bool listSwitched = publish::Md5Hex(ReadWholeFile(world.GameFolder() + "/files.md5")) == world.World().b.featureListMd5;
    cancelInExtract.reset();
    if (c.cancelAt < StageNumber(SwitchStage::kInstalling)) {
      EXPECT_EQ(world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
          << test::Describe(world.DifferencesFromInstalledA());
    }
    if (!listSwitched) {
      world.Restart("");
      SwitchRun again(world);
      EXPECT_TRUE(again.Switch());
    }
    EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
        << test::Describe(world.DifferencesFromSwitched());
  }
}

TEST(SwitchCancelTest, CancelBeforeAnySwitchIsAnErrorAndTheCancelCallbackRunsOnce) {
  WorldStandin world;
  LogCapture log;
  SwitchRun run(world);
  run.Engine().CancelSwitch();
  EXPECT_EQ(log.Count(LogLevel::kError, "Cancel switch failed!"), 1u);

  std::atomic<bool> requested{false};
  run.OnRecord([&](const SwitchProgress& progress) {
    if (progress.stage >= StageNumber(SwitchStage::kComparing) && !requested.exchange(true)) {
      run.Engine().CancelSwitch();
      run.Engine().CancelSwitch();
    }
  });
  std::atomic<int> cancelCallbacks{0};
  run.Switch(&Count, &cancelCallbacks);
  run.Engine().CancelSwitch();  // after the end: changes nothing
  EXPECT_EQ(cancelCallbacks.load(), 1);
  EXPECT_EQ(run.Last().stage, StageNumber(SwitchStage::kCancelled));
  EXPECT_EQ(log.Count(LogLevel::kError, "Cancel switch failed!"), 1u);
}

TEST(SwitchCancelTest, ASecondSwitchDuringASwitchIsRefusedAtOnce) {
  WorldStandin world;
  LogCapture log;
  SwitchRun run(world);
  std::atomic<int> secondResults{0};  // 1: refused
  run.OnRecord([&](const SwitchProgress& progress) {
    // Any record before the final one: deliveries may skip stages on a fast machine.
    if (progress.stage < StageNumber(SwitchStage::kFinished)) {
      if (!run.Engine().SwitchTo(run.Target(), nullptr, nullptr, nullptr, nullptr)) secondResults = 1;
    }
  });
  EXPECT_TRUE(run.Switch());
  EXPECT_EQ(secondResults.load(), 1);
  EXPECT_GE(log.Count(LogLevel::kError, "[QVManagement::SwitchTo] already have switching process."), 1u);
  EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{});
}

}  // namespace
}  // namespace Quovera
