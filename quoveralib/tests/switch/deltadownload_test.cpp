// Switches of worlds whose big files change by a few edits, with block maps in the bucket:
// each changed big file is made from its old version (a plain file, a packed file, a
// large file in a package) and the chunks it lacks; whatever goes wrong there, the file
// is downloaded whole and the switch still arrives at branch B.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "filedigest.h"
#include "logcapture.h"
#include "quoveralib/blockmap.h"
#include "switchrun.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::SwitchRun;
using test::WorldStandin;

// The big files of B, each A's with edits, all at least the size that gets a block map.
const char* const kBigFiles[] = {"Data/Video/intro.bik", "Movies/credits.bik", "Movies/trailer_00.bik",
                                 "Data/Textures/atlas_big.dds"};

demoworld::WorldOptions EditedBigFiles() {
  demoworld::WorldOptions options;
  options.bigMinSize = 5 << 20;
  options.bigMaxSize = 6 << 20;
  options.bigEditPercent = 2;
  return options;
}

class DeltaSwitchTest : public ::testing::Test {
 protected:
  DeltaSwitchTest() : m_world(EditedBigFiles()) {}

  const demoworld::WorldFile& FileOfB(const std::string& path) const {
    for (const demoworld::WorldFile& file : m_world.World().b.files) {
      if (file.path == path) return file;
    }
    ADD_FAILURE() << path << " is not in B";
    return m_world.World().b.files.front();
  }
  uint64_t BigBytes() const {
    uint64_t bytes = 0;
    for (const char* path : kBigFiles) bytes += FileOfB(path).size;
    return bytes;
  }
  std::string DeltaLine(const std::string& path) const { return "[VersionSwitcher::Download] Delta of " + path; }
  // Switches; the switch must arrive at B.
  SwitchProgress SwitchToB() {
    SwitchRun run(m_world);
    EXPECT_TRUE(run.Switch());
    EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
        << test::Describe(m_world.DifferencesFromSwitched());
    return run.Last();
  }

  WorldStandin m_world;
  LogCapture m_log;
};

TEST_F(DeltaSwitchTest, ChangedBigFilesAreMadeFromTheirOldVersions) {
  const SwitchProgress last = SwitchToB();
  for (const char* path : kBigFiles) {
    EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, DeltaLine(path) + ":"), 1u) << path;
  }
  EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, "not used"), 0u);
  // Progress counts what was fetched; the saved bytes are most of the big files.
  EXPECT_GT(last.savedBytes, static_cast<int64_t>(BigBytes() * 8 / 10));
  EXPECT_LT(last.downloadedBytes, static_cast<int64_t>(BigBytes() / 4));
  EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, "[VersionSwitcher::Download] Deltas saved " +
                                                       std::to_string(last.savedBytes) + " bytes in 4 files"),
            1u);
}

// A bucket without block maps switches as before: every file whole, no delta lines.
TEST_F(DeltaSwitchTest, WithoutBlockMapsEveryFileComesWhole) {
  fs::remove_all(m_world.World().BucketFolder() + "/blockmaps");
  const SwitchProgress last = SwitchToB();
  EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, "Delta"), 0u);
  EXPECT_EQ(last.savedBytes, 0);
  EXPECT_GT(last.downloadedBytes, static_cast<int64_t>(BigBytes()));
}

// A map that lies (it describes other bytes), an old version changed on disk, a server
// that ignores ranges, a range cut short: each costs the delta of its file or some of its
// savings, never the switch.
TEST_F(DeltaSwitchTest, AMapThatLiesFallsBackToAWholeDownload) {
  // The map of the old version under the new one's digest: every chunk is found locally
  // and the file made is the old one.
  const demoworld::WorldFile& credits = FileOfB("Movies/credits.bik");
  const std::string old = test::ReadWholeFile(m_world.GameFolder() + "/Movies/credits.bik");
  m_world.PutObject(BlockMapKey(credits.md5), EncodeBlockMap(ChunkBytes(old)));
  // A map that is not one at all.
  m_world.PutObject(BlockMapKey(FileOfB("Movies/trailer_00.bik").md5), "QVBM but cut");
  SwitchToB();
  EXPECT_EQ(
      m_log.CountContaining(LogLevel::kInfo, DeltaLine("Movies/credits.bik") + " not used (the assembled file's MD5"),
      1u);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, DeltaLine("Movies/trailer_00.bik") + " not used (block map refused"),
            1u);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, DeltaLine("Data/Video/intro.bik") + ":"), 1u);
}

TEST_F(DeltaSwitchTest, ACorruptedOldVersionStillEndsInTheNewFile) {
  // Every other 64 KiB of the old plain file overwritten: its chunks no longer match.
  const std::string old = m_world.GameFolder() + "/Movies/trailer_00.bik";
  std::fstream file(old, std::ios::in | std::ios::out | std::ios::binary);
  for (uint64_t at = 0; at + 4096 < fs::file_size(old); at += 128 * 1024) {
    file.seekp(static_cast<std::streamoff>(at));
    file << std::string(4096, '!');
  }
  file.close();
  SwitchToB();
  EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, DeltaLine("Movies/trailer_00.bik")), 1u);
}

TEST_F(DeltaSwitchTest, AServerThatIgnoresRangesGetsWholeDownloads) {
  m_world.Restart("* ignore-ranges");
  const SwitchProgress last = SwitchToB();
  EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, "not used (bytes "), 4u);
  EXPECT_EQ(last.savedBytes, 0);
}

TEST_F(DeltaSwitchTest, ARangeCutShortFallsBackToAWholeDownload) {
  const std::string key = WorldStandin::ObjectKey(m_world.World().b, "Movies/credits.bik");
  m_world.Restart(key + " drop-after 100\n" + key + " first 1");
  SwitchToB();
  EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, DeltaLine("Movies/credits.bik") + " not used (bytes "), 1u);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, DeltaLine("Data/Video/intro.bik") + ":"), 1u);
}

}  // namespace
}  // namespace Quovera
