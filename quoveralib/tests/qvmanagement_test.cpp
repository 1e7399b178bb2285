// Game detection against generated game folders, with configurations from the storage
// stand-in.
#include "quoveralib/qvmanagement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gamefolder.h"
#include "logcapture.h"
#include "pe_builder.h"
#include "programfolder.h"
#include "standinbucket.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;
using test::GameSpec;
using test::LogCapture;
using test::Version;

// A VersionMap value is either a major version or the host of a directory server.
// vortana-test-hosts and vortana-gone have no entry under VersionSwitch, so detection can name
// them but they are not found as branches to offer. The quoted '04' stays text and does not equal
// major version 4.
const char kMainYaml[] =
    "VersionSwitch:\n"
    "  vortana-live: {NameKey: live, ConfigFile: /l.yaml}\n"
    "  vortana-test: {NameKey: test, ConfigFile: /t.yaml}\n"
    "  vortana-internal: {NameKey: internal, ConfigFile: /i.yaml}\n"
    "VersionMap:\n"
    "  vortana-live: 3\n"
    "  vortana-test: '04'\n"
    "  vortana-internal: dir.internal.example\n"
    "  vortana-test-hosts: dir.test.example\n"
    "  vortana-gone: 5\n"
    "Localization: {live: 正式服}\n";

class QVManagementTest : public ::testing::Test {
 protected:
  void SetUp() override { m_bucket.Start(); }

  // A configuration with the given dynamic document; static with gameName.
  ConfigurationManager& Configure(const std::string& mainYaml = kMainYaml, const std::string& gameName = "Game.exe") {
    // Both documents are in place before the manager is made, so it finds them whenever it reads
    // them.
    m_bucket.Put("/main.yaml", mainYaml);
    test::StaticFields fields = m_bucket.Fields();
    fields.GameName = gameName;
    m_program.WriteStaticConfig(fields.Yaml());
    // The fixture keeps each manager until the test ends, since engines hold a pointer to it. The
    // unique_ptr keeps its address fixed when the vector grows.
    m_configurations.push_back(std::make_unique<ConfigurationManager>(m_program.Path()));
    return *m_configurations.back();
  }

  std::string Game(const std::string& name, const GameSpec& spec = {}) {
    const std::string folder = m_games.Path() + "/" + name;
    // A default spec gives a game that the tests below expect to be detected as vortana-live.
    test::MakeGameFolder(folder, spec);
    return folder;
  }

  // The detection sequence of the controller on candidate; the branch id found.
  std::string Detect(QVManagement& engine, const std::string& candidate) {
    // The steps depend on each other: the path must be resolved before it is set, and the version
    // is needed to choose the branch. The two texts in angle brackets tell which step failed,
    // while an empty result means that the version was read but no branch was recognised.
    const EngineResult<std::string> resolved = engine.ResolveGamePath(candidate);
    if (!resolved) return "<no game>";
    engine.SetGamePath(*resolved);
    if (!engine.LoadVersionInfo()) return "<no version>";
    return engine.LoadCurrentBranchInfo();
  }

  test::StandinBucket m_bucket;
  test::ProgramFolder m_program{"qvmanagement-program"};
  standin::TempFolder m_games{"qvmanagement-games"};
  // Declared after the folders and the bucket, so the managers are destroyed before the things
  // they were set up with.
  std::vector<std::unique_ptr<ConfigurationManager>> m_configurations;
  LogCapture m_log;
};

TEST_F(QVManagementTest, TheGameRootIsFoundWalkingUpFromTheCandidate) {
  // The configured name uses a backslash while the file lies under "bin/", so the engine has to
  // treat both as separators. The root to be found is the folder above "bin", not the one that
  // holds the executable.
  QVManagement engine(&Configure(kMainYaml, "bin\\Game.exe"));
  GameSpec spec;
  spec.gameName = "bin/Game.exe";
  const std::string game = Game("client", spec);
  fs::create_directories(game + "/Data/maps");
  fs::create_directories(m_games.Path() + "/nothing/below");
  const fs::path caller = fs::current_path();
  // The candidates "maps" and "." are resolved from here, and the walk up from either must end at
  // the game folder.
  fs::current_path(game + "/Data");

  const struct {
    std::string candidate;
    bool found;
  } cases[] = {
      {game, true},
      {game + "/", true},
      {game + "/Data/maps", true},
      {game + "/Data/maps/../..", true},
      {"maps", true},  // relative to the working directory
      {".", true},
      {m_games.Path() + "/nothing/below", false},
      {m_games.Path() + "/missing/folder", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const EngineResult<std::string> resolved = engine.ResolveGamePath(c.candidate);
    EXPECT_EQ(resolved.has_value(), c.found) << "'" << c.candidate << "'";
    // Every spelling, with a closing "/" or with "..", must give the same plain path. The fallback
    // text stands for a failed result, so one comparison covers both outcomes.
    EXPECT_EQ(resolved.value_or("unchanged"), c.found ? game : "unchanged") << "'" << c.candidate << "'";
    if (!c.found) {
      EXPECT_EQ(resolved.error().code, EngineErrc::kNoGame) << "'" << c.candidate << "'";
    }
  }
  // The working directory belongs to the whole process, so it is put back for later tests. The
  // loop uses EXPECT and not ASSERT, which lets a failed case still reach this line.
  fs::current_path(caller);
}

TEST_F(QVManagementTest, WithoutStaticConfigurationNoFolderIsAGame) {
  // Configure is not called, so the program folder holds no static configuration.
  ConfigurationManager configuration(m_program.Path());  // no "QVC"
  QVManagement engine(&configuration);
  LogCapture log;
  engine.Init();
  EXPECT_EQ(log.Texts(LogLevel::kError), std::vector<std::string>{"[QVManagement::Init] Configuration not loaded"});
  // The folder does contain a game, but without a configured executable name there is nothing to
  // look for.
  EXPECT_FALSE(engine.ResolveGamePath(Game("client")));
  EXPECT_TRUE(engine.GetSwitchBranches().empty());
}

// A folder whose files cannot be tested is not a folder without a game: the walk stops
// there with the system's error, worded as the file-system library words it.
TEST_F(QVManagementTest, AnExistenceTestThatFailsStopsTheWalkWithItsError) {
  QVManagement engine(&Configure());
  // 300 bytes exceed the 255 that common file systems allow for one name, so the system reports an
  // error instead of a missing file.
  const std::string tooLong = m_games.Path() + "/" + std::string(300, 'n');
  const EngineResult<std::string> resolved = engine.ResolveGamePath(tooLong);
  // This has to stop the test on failure, because the lines below read the error of the result.
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().code, std::errc::filename_too_long);
  EXPECT_EQ(resolved.error().message.rfind("filesystem error: cannot test whether a file exists", 0), 0u)
      << resolved.error().message;
}

TEST_F(QVManagementTest, TheProductVersionOfPe32AndPe32PlusExecutables) {
  QVManagement engine(&Configure());
  for (bool pe32Plus : {false, true}) {
    GameSpec spec;
    spec.pe32Plus = pe32Plus;
    // Each part of the version has 16 bits; 65535 is the largest value and would show a sign
    // error, and the 0 shows that an empty part is still printed.
    spec.product = Version(65535, 0, 1234, 65535);
    engine.SetGamePath(Game(pe32Plus ? "pe32plus" : "pe32", spec));
    ASSERT_TRUE(engine.LoadVersionInfo());
    EXPECT_TRUE(engine.VersionLoaded());
    EXPECT_EQ(engine.VersionText(), "65535.0.1234.65535");
    EXPECT_EQ(engine.ProductVersion().major, 65535);
    EXPECT_EQ(engine.ProductVersion().build, 1234);
  }
}

// Each case damages a different stage of reading the version, and the one error line must name the
// call that belongs to that stage.
TEST_F(QVManagementTest, EachUnreadableVersionHasItsLine) {
  QVManagement engine(&Configure());
  port::test::PeLayout layout;
  const std::vector<uint8_t> image = port::test::BuildPe({}, &layout);
  std::vector<uint8_t> outside = image;
  // In a PE resource data entry the size follows the 4-byte offset. The largest 32-bit size makes
  // the version data reach beyond the end of the image, although the entry itself can still be
  // found.
  port::test::Put32(outside, layout.dataEntry + 4, 0xFFFFFFFF);
  std::vector<uint8_t> noFixedInfo = image;
  // Flipping one byte of the fixed version information leaves the resource readable but makes this
  // part of it invalid.
  noFixedInfo[layout.fixedInfo] ^= 0xFF;
  const struct {
    std::string bytes;
    const char* call;
  } cases[] = {
      {"MZ not really", "GetFileVersionInfoSize"},
      {std::string(outside.begin(), outside.end()), "GetFileVersionInfo"},
      {std::string(noFixedInfo.begin(), noFixedInfo.end()), "VerQueryValue"},
  };
  for (const auto& c : cases) {
    GameSpec spec;
    spec.executable = c.bytes;
    // The name of the call also serves as the folder name, which gives each case its own game.
    engine.SetGamePath(Game(c.call, spec));
    // A new capture for each case keeps the lines of earlier cases out of the comparison.
    LogCapture log;
    EXPECT_FALSE(engine.LoadVersionInfo());
    EXPECT_FALSE(engine.VersionLoaded());
    EXPECT_EQ(log.Texts(LogLevel::kError),
              std::vector<std::string>{std::string("[QVManagement::LoadVersionInfo] Get exe version failed. Call ") +
                                       c.call + " failed."});
    // Without a version the branch must stay empty; the check comes after the error lines were
    // compared, so it cannot disturb them.
    EXPECT_EQ(engine.LoadCurrentBranchInfo(), "");
  }
}

TEST_F(QVManagementTest, TheBranchComesFromTheDirectoryServerOrTheMajorVersion) {
  QVManagement engine(&Configure());
  // Major version 0 sends detection to the directory-server file; any other major version in the
  // table is looked up in VersionMap directly.
  const port::VersionPair zero = Version(0, 9, 1, 1);
  const std::string file = "/Brolt/config/dirserver.xml";
  const struct {
    const char* name;
    port::VersionPair version;
    std::optional<std::string> dirServer;
    // The id returned, which may be set although found is false: major 5 gives vortana-gone, which
    // VersionMap knows but VersionSwitch does not. In the hosts case the unknown and the empty
    // host are passed over and the first known one, dir.internal.example, decides.
    std::string branch;
    bool found;
    std::string line;  // the start of the one ERROR line ("" for none); {game}: the game folder
  } cases[] = {
      {"major 3", Version(3, 1, 2, 7), std::nullopt, "vortana-live", true, ""},
      {"major 4 is not '04'", Version(4, 0, 0, 0), std::nullopt, "", false,
       "[QVManagement::LoadCurrentBranchInfo] Unknown branch"},
      {"major 5 is not offered", Version(5, 0, 0, 0), std::nullopt, "vortana-gone", false, ""},
      {"major 0, hosts", zero, test::DirServerXml({"dir.other.example", "", "dir.internal.example", "dir.test.example"}),
       "vortana-internal", true, ""},
      {"major 0, byte-order mark", zero,
       "\xEF\xBB\xBF<Server><DirServer><S host=\"dir.test.example\"/></DirServer></Server>", "vortana-test-hosts",
       false, ""},
      {"major 0, no file", zero, std::nullopt, "", false,
       "[QVManagement::LoadCurrentBranchInfo]  File not exists: {game}" + file + " error: No such file or directory"},
      {"major 0, no Server", zero, "<Servers/>", "", false,
       "[QVManagement::LoadCurrentBranchInfo] Server xml node not exists in: {game}" + file},
      {"major 0, no DirServer", zero, "<Server><Dir/></Server>", "", false,
       "[QVManagement::LoadCurrentBranchInfo]  DirServer xml node not exists in: {game}" + file},
      {"major 0, unknown hosts", zero, test::DirServerXml({"dir.other.example"}), "", false,
       "[QVManagement::LoadCurrentBranchInfo] Unknown branch"},
      {"major 0, malformed", zero, "<Server><DirServer></Server>", "", false,
       "[QVManagement::LoadCurrentBranchInfo] Unreadable directory-server file: {game}" + file + " (not XML: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameSpec spec;
    spec.product = c.version;
    spec.dirServerXml = c.dirServer;
    const std::string game = Game(c.name, spec);
    LogCapture log;
    EXPECT_EQ(Detect(engine, game), c.branch);
    EXPECT_EQ(engine.BranchFound(), c.found);
    // The current branch is filled only for an id that is on offer; for vortana-gone its Id stays
    // empty although Detect returned the id.
    EXPECT_EQ(engine.CurrentBranch().Id, c.found ? c.branch : "");
    std::string line = c.line;
    // The folder is known only once the game has been made, so its path replaces the 6 characters
    // of the placeholder here.
    if (const size_t at = line.find("{game}"); at != std::string::npos) line.replace(at, 6, game);
    const std::vector<std::string> errors = log.Texts(LogLevel::kError);
    // Stops the test on a wrong number, so that errors[0] below exists.
    ASSERT_EQ(errors.size(), line.empty() ? 0u : 1u);
    if (!line.empty()) {
      // Compares the start alone, because the malformed case ends in the XML library's own
      // wording.
      EXPECT_EQ(errors[0].rfind(line, 0), 0u) << errors[0];
    }
  }
}

TEST_F(QVManagementTest, AnOverDeepDirectoryServerFileIsRefusedBeforeParsing) {
  QVManagement engine(&Configure());
  // A known host stands ahead of the deep part, so an empty result shows that the whole file is
  // refused and not used up to the point of trouble.
  std::string xml = "<Server><DirServer><A host=\"dir.internal.example\"/>";
  // The elements are never closed, so the text is malformed as well; the expected line names the
  // depth, which means that the depth is checked before the parser sees the text.
  for (int i = 0; i < 100000; ++i) xml += "<a>";
  GameSpec spec;
  spec.product = Version(0, 1, 0, 0);
  spec.dirServerXml = xml;
  const std::string game = Game("deep", spec);
  LogCapture log;
  EXPECT_EQ(Detect(engine, game), "");
  EXPECT_EQ(log.Texts(LogLevel::kError),
            std::vector<std::string>{"[QVManagement::LoadCurrentBranchInfo] Unreadable directory-server file: " + game +
                                     "/Brolt/config/dirserver.xml (nested deeper than 64 elements)"});
}

TEST_F(QVManagementTest, ASecondFolderClearsTheBranchOfTheFirst) {
  QVManagement engine(&Configure());
  EXPECT_EQ(Detect(engine, Game("live")), "vortana-live");
  EXPECT_TRUE(engine.BranchFound());
  // The name comes from the Localization entry for the NameKey "live".
  EXPECT_EQ(engine.CurrentBranch().Name, "正式服");
  GameSpec gone;
  gone.product = Version(5, 1, 0, 0);
  EXPECT_EQ(Detect(engine, Game("gone", gone)), "vortana-gone");
  // The id of the second folder is known but not on offer, so the branch found for the first
  // folder must not remain.
  EXPECT_FALSE(engine.BranchFound());
  GameSpec unreadable;
  unreadable.executable = "not an executable";
  // Detects a good folder again, so that there is a found branch for the unreadable one to clear.
  EXPECT_EQ(Detect(engine, Game("live")), "vortana-live");
  EXPECT_EQ(Detect(engine, Game("unreadable", unreadable)), "<no version>");
  // Detect stopped at the version, so the branch step is called here by itself and must not answer
  // from the folder before.
  EXPECT_EQ(engine.LoadCurrentBranchInfo(), "");
  EXPECT_FALSE(engine.BranchFound());
}

TEST_F(QVManagementTest, TheBranchesOfferedLeaveOutTheInstalledOne) {
  QVManagement engine(&Configure());
  const auto ids = [&] {
    std::vector<std::string> result;
    for (const BranchInfo& branch : engine.GetSwitchBranches()) result.push_back(branch.Id);
    return result;
  };
  // Nothing is detected yet, so all three branches are offered. They come in the order of their
  // ids, not in that of the document, which lists live first.
  EXPECT_EQ(ids(), (std::vector<std::string>{"vortana-internal", "vortana-live", "vortana-test"}));
  // Called for its effect on the engine: the installed branch becomes vortana-live, which the next
  // list leaves out.
  Detect(engine, Game("live"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"vortana-internal", "vortana-test"}));
}

}  // namespace
}  // namespace Quovera
