// A switch that ends before it installs keeps the downloads it checked, by digest; the
// next switch takes them from there instead of fetching them again, after hashing each
// once more: a kept file that was damaged meanwhile is fetched again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logcapture.h"
#include "switchrun.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;
using test::KeptDownloads;
using test::LogCapture;
using test::ObjectKeysOfDigest;
using test::SwitchRun;
using test::WorldStandin;

// Cancels the switch once three files have arrived; the delayed half is still in flight.
std::vector<std::string> CancelAfterThreeFiles(WorldStandin& world) {
  world.Restart(test::DelayEveryOtherObject(world.World(), 20000));
  SwitchRun run(world);
  std::atomic<bool> requested{false};
  run.OnRecord([&](const SwitchProgress& progress) {
    if (progress.downloadedFiles.size() >= 3 && !requested.exchange(true)) run.Engine().CancelSwitch();
  });
  EXPECT_FALSE(run.Switch());
  EXPECT_EQ(run.Last().stage, StageNumber(SwitchStage::kCancelled));
  EXPECT_EQ(world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromInstalledA());
  EXPECT_EQ(test::LeftBesidesKeptDownloads(world.GameFolder()), "");
  return KeptDownloads(world.GameFolder());
}

// Fails the switch on one object that always fails: everything else arrives and is kept.
std::vector<std::string> FailOnOneObject(WorldStandin& world, const std::string& failing) {
  world.Restart(WorldStandin::ObjectKey(world.World().b, failing) + " status 500\n");
  SwitchRun run(world);
  EXPECT_FALSE(run.Switch());
  EXPECT_EQ(world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromInstalledA());
  EXPECT_EQ(test::LeftBesidesKeptDownloads(world.GameFolder()), "");
  return KeptDownloads(world.GameFolder());
}

TEST(SwitchResumeTest, TheKeptDownloadsAreHeldToTheirBudget) {
  WorldStandin world;
  const std::string failing = test::ChangedPlainFile(world.World());
  const std::vector<std::string> unbounded = FailOnOneObject(world, failing);
  ASSERT_GE(unbounded.size(), 2u);
  const Quovera::KeptDownloads all = ResumeStore::Count(world.GameFolder() + "/.tmpswitch/resume/");
  EXPECT_EQ(all.files, unbounded.size());
  // The default budget, a share of the free space, keeps what a small world downloads.
  EXPECT_LE(all.bytes, ResumeStore::DefaultBudget(world.GameFolder(), all.bytes));

  for (const uint64_t budget : {all.bytes / 2, uint64_t{0}}) {
    SCOPED_TRACE(budget);
    LogCapture log;
    SwitchOptions options;
    options.keptBudget = budget;
    SwitchRun run(world, options);
    EXPECT_FALSE(run.Switch());
    const Quovera::KeptDownloads left = ResumeStore::Count(world.GameFolder() + "/.tmpswitch/resume/");
    EXPECT_LE(left.bytes, budget);
    EXPECT_EQ(log.CountContaining(LogLevel::kInfo, "[VersionSwitcher::destroy] The kept downloads took more than " +
                                                       std::to_string(budget) + " bytes: removed "),
              1u);
    EXPECT_EQ(world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
        << test::Describe(world.DifferencesFromInstalledA());
  }
}

TEST(SwitchResumeTest, TheNextSwitchReusesIntactKeptDownloadsAndFetchesDamagedOnesAgain) {
  WorldStandin world;
  const std::string failing = test::ChangedPlainFile(world.World());
  std::vector<std::string> kept = FailOnOneObject(world, failing);
  const std::string resume = world.GameFolder() + "/.tmpswitch/resume/";
  // The first two with bytes (and with names the stand-in's log shows as they are) are
  // damaged: one with a changed byte, one a power cut left renamed but empty.
  const auto damageable = [&](const std::string& digest) {
    const std::vector<std::string> keys = ObjectKeysOfDigest(world.World(), digest);
    return fs::file_size(resume + digest) != 0 && std::all_of(keys.begin(), keys.end(), test::PlainAsciiName);
  };
  std::stable_partition(kept.begin(), kept.end(), damageable);
  ASSERT_GE(kept.size(), 3u) << "too few downloads were kept to damage two and reuse one";
  ASSERT_TRUE(damageable(kept[1]));
  std::string flipped = test::ReadWholeFile(resume + kept[0]);
  flipped[0] = static_cast<char>(flipped[0] ^ 1);
  std::ofstream(resume + kept[0], std::ios::binary | std::ios::trunc) << flipped;
  std::ofstream(resume + kept[1], std::ios::binary | std::ios::trunc);

  world.Restart("");
  LogCapture log;
  SwitchRun again(world);
  EXPECT_TRUE(again.Switch());
  world.Stop();
  EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromSwitched());
  EXPECT_FALSE(fs::exists(world.GameFolder() + "/.tmpswitch"));

  EXPECT_EQ(world.RequestCount(WorldStandin::ObjectKey(world.World().b, failing)), 1u);
  for (size_t i = 0; i < kept.size(); ++i) {
    const size_t expected = i < 2 ? 1 : 0;
    for (const std::string& key : ObjectKeysOfDigest(world.World(), kept[i])) {
      EXPECT_EQ(world.RequestCount(key), expected) << key;
    }
  }
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(log.CountContaining(LogLevel::kWarning, "no longer has its digest and is fetched again: " + kept[i]), 1u);
  }
  // Every intact kept file was taken, once for each path that has its digest.
  const std::string reusedLine = "[VersionSwitcher::Download] Reused ";
  size_t reused = 0;
  for (const std::string& text : log.Texts(LogLevel::kInfo)) {
    if (text.rfind(reusedLine, 0) == 0) reused = std::stoul(text.substr(reusedLine.size()));
  }
  EXPECT_GE(reused, kept.size() - 2);
}

TEST(SwitchResumeTest, ACancelledSwitchKeepsWhatArrivedForTheNextOne) {
  WorldStandin world;
  const std::vector<std::string> kept = CancelAfterThreeFiles(world);
  EXPECT_FALSE(kept.empty());

  world.Restart("");
  SwitchRun again(world);
  EXPECT_TRUE(again.Switch());
  world.Stop();
  for (const std::string& digest : kept) {
    for (const std::string& key : ObjectKeysOfDigest(world.World(), digest)) EXPECT_EQ(world.RequestCount(key), 0u) << key;
  }
  EXPECT_FALSE(fs::exists(world.GameFolder() + "/.tmpswitch"));
  EXPECT_EQ(world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << test::Describe(world.DifferencesFromSwitched());
}

}  // namespace
}  // namespace Quovera
