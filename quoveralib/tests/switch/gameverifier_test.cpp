// Checks of a generated game folder (branch A installed) through the engine facade: what
// a clean install measures, how each kind of damage is told apart, hostile list entries,
// cancellation, and a repair that compares with the measured state.
#include "quoveralib/gameverifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "named_pipe.h"
#include "switchrun.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;
using test::SwitchRun;
using test::WorldStandin;

class GameVerifierTest : public ::testing::Test {
 protected:
  // Runs the check; fails the test when it cannot run.
  VerifyResult Verify(std::stop_token token = {}, const VerifyProgressCallback& progress = {}) {
    EngineResult<VerifyResult> result = m_run.Engine().VerifyInstall(token, progress);
    EXPECT_TRUE(result) << result.error().message;
    return result.value_or(VerifyResult());
  }
  std::string Game(const std::string& path) const { return m_world.GameFolder() + "/" + path; }
  const demoworld::WorldFile& FirstPlainFile() const {
    for (const demoworld::WorldFile& file : m_world.World().a.files) {
      // (Outside the client's own files and the diff filter's reach; a name the request
      // log writes as it is.)
      if (file.packedDirectory.empty() && !file.large && file.path.rfind("Brolt/", 0) != 0 &&
          file.path.rfind("Config/user/", 0) != 0 && file.path.find('/') != std::string::npos &&
          test::PlainAsciiName(file.path)) {
        return file;
      }
    }
    throw std::logic_error("the world has no plain file");
  }
  const demoworld::WorldFile& FirstPackedFile() const {
    for (const demoworld::WorldFile& file : m_world.World().a.files) {
      if (!file.packedDirectory.empty() && test::PlainAsciiName(file.path)) return file;
    }
    throw std::logic_error("the world has no packed file");
  }
  std::string FeatureList() const { return Game(m_world.World().a.settings.featureFile); }

  WorldStandin m_world;
  SwitchRun m_run{m_world};
};

TEST_F(GameVerifierTest, ACleanInstallMeasuresEveryListedFileWithItsListedDigest) {
  size_t calls = 0;
  VerifyProgress last;
  const VerifyResult result = Verify({}, [&](const VerifyProgress& progress) {
    ++calls;
    last = progress;
  });
  EXPECT_TRUE(result.problems.empty()) << result.problems.front().path << ": " << result.problems.front().detail;
  EXPECT_FALSE(result.cancelled);
  ASSERT_EQ(result.measured.size(), m_world.World().a.files.size());
  uint64_t bytes = 0;
  for (const demoworld::WorldFile& file : m_world.World().a.files) {
    EXPECT_EQ(result.measured.at(file.path), file.md5) << file.path;
    bytes += file.size;
  }
  EXPECT_EQ(result.bytes, bytes);
  EXPECT_GE(calls, 1u);
  EXPECT_EQ(last.checkedFiles, last.totalFiles);
  EXPECT_EQ(last.checkedBytes, bytes);
  EXPECT_EQ(last.problems, 0u);
}

// Files smaller than a piece are hashed in batches, larger ones streamed: with a small
// piece both ways run (the world's files are 1 to 8 KiB, its large ones far more).
// Something else than a regular file in a file's place is read by neither.
TEST_F(GameVerifierTest, BatchedAndStreamedFilesMeasureAlikeAndOddFilesAreNotRead) {
  VerifyOptions options;
  options.chunkSize = 4096;
  m_run.Engine().SetVerifyOptions(options);
  const VerifyResult clean = Verify();
  EXPECT_TRUE(clean.problems.empty()) << clean.problems.front().path << ": " << clean.problems.front().detail;
  ASSERT_EQ(clean.measured.size(), m_world.World().a.files.size());
  bool large = false;
  for (const demoworld::WorldFile& file : m_world.World().a.files) {
    EXPECT_EQ(clean.measured.at(file.path), file.md5) << file.path;
    large = large || file.size > options.chunkSize;
  }
  EXPECT_TRUE(large);

  // A link to the right bytes and a pipe with no writer: neither is followed or waited on.
  std::vector<std::string> plain;
  for (const demoworld::WorldFile& file : m_world.World().a.files) {
    if (file.packedDirectory.empty() && !file.large && file.path.find('/') != std::string::npos &&
        file.path.rfind("Config/user/", 0) != 0 && plain.size() < 2) {
      plain.push_back(file.path);
    }
  }
  ASSERT_EQ(plain.size(), 2u);
  fs::rename(Game(plain[0]), Game(plain[0]) + ".real");
  fs::create_symlink(fs::path(plain[0]).filename().string() + ".real", Game(plain[0]));
  fs::remove(Game(plain[1]));
  ASSERT_TRUE(port::test::MakeNamedPipe(Game(plain[1])));
  const VerifyResult odd = Verify();
  std::map<std::string, std::string> details;
  for (const VerifyProblem& problem : odd.problems) {
    EXPECT_EQ(problem.kind, VerifyProblemKind::kChanged) << problem.path;
    details[problem.path] = problem.detail;
  }
  EXPECT_EQ(details, (std::map<std::string, std::string>{{plain[0], "not a regular file"},
                                                         {plain[1], "not a regular file"}}));
}

TEST_F(GameVerifierTest, EachDamageIsToldApartAndLeftOutOfTheMeasuredState) {
  const demoworld::WorldFile& plain = FirstPlainFile();
  const demoworld::WorldFile& packed = FirstPackedFile();
  // A folder where a file should be, a file no one may read, and hostile list entries.
  std::ofstream(Game(plain.path), std::ios::binary | std::ios::trunc) << "other bytes";
  std::ofstream(FeatureList(), std::ios::binary | std::ios::app)
      << "0123456789abcdef0123456789abcdef ../outside\n"
      << "0123456789abcdef0123456789abcdef Folder/ItsAFolder\n"
      << "0123456789abcdef0123456789abcdef " << packed.packedDirectory << "/not/in/any/package\n";
  fs::create_directories(Game("Folder/ItsAFolder"));

  const VerifyResult result = Verify();
  std::map<std::string, VerifyProblemKind> kinds;
  for (const VerifyProblem& problem : result.problems) kinds[problem.path] = problem.kind;
  const std::map<std::string, VerifyProblemKind> expected = {
      {"../outside", VerifyProblemKind::kUnreadable},
      {"Folder/ItsAFolder", VerifyProblemKind::kChanged},
      {packed.packedDirectory + "/not/in/any/package", VerifyProblemKind::kMissing},
      {plain.path, VerifyProblemKind::kChanged},
  };
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(result.measured.count("../outside"), 0u);
  EXPECT_EQ(result.measured.count(packed.path), 1u);
  // A changed file is measured with the digest it has now, so a repair fetches it.
  ASSERT_EQ(result.measured.count(plain.path), 1u);
  EXPECT_NE(result.measured.at(plain.path), plain.md5);
}

TEST_F(GameVerifierTest, ADamagedPackageCarriesTheLibraryCodeAndItsFilesAreUnreadable) {
  const demoworld::WorldFile& packed = FirstPackedFile();
  std::string package;
  for (const fs::directory_entry& entry : fs::directory_iterator(Game(packed.packedDirectory))) {
    if (entry.path().extension() == ".vfs") package = packed.packedDirectory + "/" + entry.path().filename().string();
  }
  ASSERT_FALSE(package.empty());
  {
    std::fstream file(Game(package), std::ios::binary | std::ios::in | std::ios::out);
    file.write(std::string(64, '\x5A').data(), 64);
  }
  const VerifyResult result = Verify();
  ASSERT_FALSE(result.problems.empty());
  bool damaged = false;
  for (const VerifyProblem& problem : result.problems) {
    if (problem.path == package) {
      damaged = true;
      EXPECT_EQ(problem.kind, VerifyProblemKind::kDamagedPackage);
      EXPECT_NE(problem.libraryCode, 0u);
    } else if (problem.path == packed.path) {
      EXPECT_EQ(problem.kind, VerifyProblemKind::kUnreadable);
      EXPECT_NE(problem.detail.find(package), std::string::npos) << problem.detail;
    }
  }
  EXPECT_TRUE(damaged);
  EXPECT_EQ(result.measured.count(packed.path), 0u);
}

TEST_F(GameVerifierTest, AStopRequestEndsTheCheckAsCancelled) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(Verify(stop.get_token()).cancelled);

  // A stop from the progress receiver, while files are being hashed.
  std::stop_source during;
  VerifyOptions options;
  options.progressInterval = std::chrono::milliseconds(0);
  m_run.Engine().SetVerifyOptions(options);
  const VerifyResult result = Verify(during.get_token(), [&](const VerifyProgress&) { during.request_stop(); });
  EXPECT_TRUE(result.cancelled);
}

TEST_F(GameVerifierTest, ARepairFromTheMeasuredStateRestoresWhatTheInstalledListWouldNotShow) {
  // The installed list still names the file with its right digest: a switch comparing
  // with the list would see nothing to do; a repair compares with what is on disk.
  const demoworld::WorldFile& plain = FirstPlainFile();
  const demoworld::WorldFile& packed = FirstPackedFile();
  fs::remove(Game(plain.path));
  const VerifyResult measured = Verify();
  ASSERT_EQ(measured.problems.size(), 1u);
  EXPECT_TRUE(m_run.Engine().RepairTo(measured, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(Verify().problems.empty());
  EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
      << test::Describe(m_world.DifferencesFromInstalledA());
  m_world.Stop();
  EXPECT_EQ(m_world.RequestCount(WorldStandin::ObjectKey(m_world.World().a, plain.path)), 1u);
  EXPECT_EQ(m_world.RequestCount(WorldStandin::ObjectKey(m_world.World().a, packed.path)), 0u);
}

}  // namespace
}  // namespace Quovera
