// The three documents parsed on their own: shapes, failures, localisation, first pairs.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <string>
#include <thread>

#include "logcapture.h"
#include "quoveralib/branchconfiguration.h"
#include "quoveralib/dynamicconfiguration.h"
#include "quoveralib/qvexception.h"
#include "quoveralib/staticconfiguration.h"

namespace Quovera {
namespace {

using test::LogCapture;

// The ways a load can end. kUnloaded is a quiet refusal: no exception, but IsLoaded() stays false.
// The two error values tell apart text that is not YAML (QVException) and YAML whose keys or
// shapes are wrong (YAML::Exception).
enum class Outcome { kLoaded, kUnloaded, kSyntaxError, kConversionError };

// Runs one load and folds its result into an Outcome, so that tables can compare it. Both handlers
// also check that a load ended by an exception leaves the configuration unloaded. An exception of
// another type is not caught and fails the test.
Outcome Load(BaseConfiguration& configuration, const char* text) {
  try {
    configuration.LoadConfiguration(text);
    return configuration.IsLoaded() ? Outcome::kLoaded : Outcome::kUnloaded;
  } catch (const QVException&) {
    EXPECT_FALSE(configuration.IsLoaded());
    return Outcome::kSyntaxError;
  } catch (const YAML::Exception&) {
    EXPECT_FALSE(configuration.IsLoaded());
    return Outcome::kConversionError;
  }
}

// Holds just the required keys, one to a line. The tests depend on that layout: they append
// optional keys at the end or cut out single lines.
const char kStatic[] =
    "SecretId: AKIDx\nSecretKey: s3cr3t\nAppId: '1250000000'\nRegion: ap-test\nBucket: vortana-internal-1\n"
    "GameName: bin\\Game.exe\nVersionXml: version.xml\n";

TEST(StaticConfigurationTest, ReadsItsKeysAndTheOptionalOnes) {
  StaticConfiguration config;
  ASSERT_EQ(Load(config, kStatic), Outcome::kLoaded);
  EXPECT_EQ(config.SecretId, "AKIDx");
  EXPECT_EQ(config.AppId, "1250000000");
  EXPECT_EQ(config.GameName, "bin\\Game.exe");
  // An optional key that is absent reads as an empty string, not as an error.
  EXPECT_EQ(config.Proxy, "");
  EXPECT_EQ(config.DomainSuffix, "");

  StaticConfiguration full;
  const std::string text = std::string(kStatic) +
                           "Proxy: socks5h://127.0.0.1:1080\nDomainSuffix: .local.test\nCaFile: tls/ca.pem\n"
                           "ConnectTo: 127.0.0.1:8443\nSomethingNew: ignored\n";
  ASSERT_EQ(Load(full, text.c_str()), Outcome::kLoaded);
  EXPECT_EQ(full.Proxy, "socks5h://127.0.0.1:1080");
  EXPECT_EQ(full.DomainSuffix, ".local.test");
  EXPECT_EQ(full.CaFile, "tls/ca.pem");
  EXPECT_EQ(full.ConnectTo, "127.0.0.1:8443");
}

TEST(StaticConfigurationTest, EveryRequiredKeyIsRequired) {
  for (const char* key : {"SecretId", "SecretKey", "AppId", "Region", "Bucket", "GameName", "VersionXml"}) {
    std::string text = kStatic;
    // Cuts the key's whole line, including its line break, so that the rest stays valid YAML. For
    // "SecretId" the line starts at 0 and its break is at 15, so 16 characters go.
    const size_t at = text.find(std::string(key) + ":");
    text.erase(at, text.find('\n', at) + 1 - at);
    StaticConfiguration config;
    EXPECT_EQ(Load(config, text.c_str()), Outcome::kConversionError) << key;
  }
}

// The static document holds the secret key, and the exception's message may end up in a log. The
// message therefore has to stop right after the "buffer: " label, with nothing of the document
// behind it.
TEST(StaticConfigurationTest, ASyntaxErrorNeverShowsTheDocument) {
  StaticConfiguration config;
  const std::string text = std::string(kStatic) + "Broken: [unclosed\n";
  try {
    config.LoadConfiguration(text.c_str());
    FAIL() << "no exception";
  } catch (const QVException& exception) {
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(exception.Message().rfind("yaml load buffer failed for :", 0), 0u);
    const std::string tail = "\r\nbuffer: ";
    EXPECT_EQ(exception.Message().substr(exception.Message().size() - tail.size()), tail);
    EXPECT_EQ(exception.Message().find("s3cr3t"), std::string::npos);
  }
}

// Shapes every document refuses, with how each configuration reports it.
TEST(ConfigurationShapesTest, FailureTable) {
  // One document and what becomes of it in both configurations. In the rows that are valid
  // mappings, the branch column is kConversionError whatever the row is about, because none of
  // them has the required Path; there the dynamic column is the one that tests the row's shape.
  struct Case {
    const char* name;
    const char* text;
    Outcome dynamicOutcome;
    Outcome branchOutcome;
    const char* line;  // the one ERROR line, or null for none
  };
  const char* kNullText = nullptr;
  const Case cases[] = {
      {"null text", kNullText, Outcome::kUnloaded, Outcome::kUnloaded,
       "[BaseConfiguration::LoadConfiguration] empty buffer for yaml loading."},
      {"empty", "", Outcome::kUnloaded, Outcome::kUnloaded,
       "[BaseConfiguration::LoadConfiguration] load buffer as yaml node failed."},
      {"blank and comments", "  \n# nothing\n", Outcome::kUnloaded, Outcome::kUnloaded,
       "[BaseConfiguration::LoadConfiguration] load buffer as yaml node failed."},
      {"a scalar", "just text", Outcome::kUnloaded, Outcome::kUnloaded,
       "[BaseConfiguration::LoadConfiguration] load buffer as yaml node failed."},
      {"a list", "- a\n- b\n", Outcome::kUnloaded, Outcome::kUnloaded,
       "[BaseConfiguration::LoadConfiguration] load buffer as yaml node failed."},
      {"not YAML", "a: [b\n", Outcome::kSyntaxError, Outcome::kSyntaxError, nullptr},
      {"tab indentation", "a:\n\t- b\n", Outcome::kSyntaxError, Outcome::kSyntaxError, nullptr},
      {"VersionSwitch entry without ConfigFile", "VersionSwitch:\n  b:\n    NameKey: k\n",
       Outcome::kConversionError, Outcome::kConversionError, nullptr},
      {"VersionSwitch entry a scalar", "VersionSwitch:\n  b: text\n", Outcome::kConversionError,
       Outcome::kConversionError, nullptr},
      {"Features without Enable", "Features:\n  f:\n    NameKey: k\n", Outcome::kConversionError,
       Outcome::kConversionError, nullptr},
      {"Features Enable not boolean", "Features:\n  f:\n    Enable: maybe\n    NameKey: k\n",
       Outcome::kConversionError, Outcome::kConversionError, nullptr},
      {"VersionSwitch a list", "VersionSwitch:\n  - b\n", Outcome::kConversionError, Outcome::kConversionError,
       nullptr},
      {"VersionMap value a map", "VersionMap:\n  b: {x: 1}\n", Outcome::kConversionError,
       Outcome::kConversionError, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    DynamicConfiguration dynamic;
    EXPECT_EQ(Load(dynamic, c.text), c.dynamicOutcome);
    BranchConfiguration branch;
    EXPECT_EQ(Load(branch, c.text), c.branchOutcome);
    if (c.line != nullptr) {
      // Both loads run under the same capture and each writes the line once, hence two equal
      // entries. Where an exception is thrown, the load itself logs no error and leaves the
      // reporting to its caller.
      EXPECT_EQ(log.Texts(LogLevel::kError), (std::vector<std::string>{c.line, c.line}));
    } else {
      EXPECT_TRUE(log.Texts(LogLevel::kError).empty());
    }
  }
}

// The document repeats "vortana-test" under VersionSwitch and gives "dir.internal.example" to two
// branches under VersionMap. In both places the earlier pair has to win.
TEST(DynamicConfigurationTest, ReadsBranchesFeaturesAndTheReversedVersionMap) {
  const char* text =
      "Features:\n"
      "  fast-download: {Enable: yes, NameKey: fast}\n"
      "VersionSwitch:\n"
      "  vortana-test: {NameKey: test, ConfigFile: /branches/test.yaml}\n"
      "  vortana-internal: {NameKey: internal, ConfigFile: /branches/internal.yaml}\n"
      "  vortana-live: {NameKey: live-without-text, ConfigFile: /branches/live.yaml}\n"
      "  vortana-test: {NameKey: second, ConfigFile: /second.yaml}\n"
      "VersionMap:\n"
      "  vortana-internal: dir.internal.example\n"
      "  vortana-live: 3\n"
      "  vortana-test: '03'\n"
      "  vortana-other: dir.internal.example\n"
      "Localization:\n"
      "  test: 测试服\n"
      "  internal: 内部服\n"
      "  fast: 快速下载\n";
  DynamicConfiguration config;
  ASSERT_EQ(Load(config, text), Outcome::kLoaded);
  ASSERT_EQ(config.VersionSwitch.size(), 3u);
  std::vector<std::string> ids;
  for (const auto& [id, branch] : config.VersionSwitch) ids.push_back(id);
  // The ids come out sorted, not in document order, which was test, internal, live.
  EXPECT_EQ(ids, (std::vector<std::string>{"vortana-internal", "vortana-live", "vortana-test"}));
  const BranchInfo& test = config.VersionSwitch.at("vortana-test");
  EXPECT_EQ(test.Id, "vortana-test");
  EXPECT_EQ(test.NameKey, "test");  // the first pair for a key stays
  EXPECT_EQ(test.Name, "测试服");
  EXPECT_EQ(test.ConfigFile, "/branches/test.yaml");
  // "live-without-text" has no entry under Localization, so the key itself becomes the display
  // name.
  EXPECT_EQ(config.VersionSwitch.at("vortana-live").Name, "live-without-text");
  // The map is turned round while it is read: the document goes from branch to version text, the
  // result from version text to branch. "vortana-other" names the same text later on and does not
  // displace "vortana-internal".
  EXPECT_EQ(config.VersionMap.at("dir.internal.example"), "vortana-internal");
  // Version values are kept as text, not as numbers. The plain 3 and the quoted '03' therefore
  // remain two different keys; read as numbers they would fall together.
  EXPECT_EQ(config.VersionMap.at("3"), "vortana-live");
  EXPECT_EQ(config.VersionMap.at("03"), "vortana-test");
  ASSERT_EQ(config.Features.size(), 1u);
  EXPECT_TRUE(config.Features.at("fast-download").Enable);
  EXPECT_EQ(config.Features.at("fast-download").Name, "快速下载");
}

TEST(DynamicConfigurationTest, EveryPartIsOptional) {
  DynamicConfiguration onlyBranches;
  ASSERT_EQ(Load(onlyBranches, "VersionSwitch:\n  b: {NameKey: k, ConfigFile: /b.yaml}\n"), Outcome::kLoaded);
  EXPECT_TRUE(onlyBranches.Features.empty());
  EXPECT_TRUE(onlyBranches.VersionMap.empty());
  DynamicConfiguration none;
  // A document without one known part still counts as loaded as long as it is a mapping, and a
  // VersionMap key with nothing after it reads as an empty map.
  EXPECT_EQ(Load(none, "Unrelated: 1\nVersionMap:\n"), Outcome::kLoaded);
}

// Falling back to the key covers a missing entry, a missing Localization and a Localization that
// is not a mapping. An entry that is there but null is an error instead: "n: ~" throws and does
// not yield "n".
TEST(LocalizeTest, TextOfTheKeyOrTheKeyItself) {
  const YAML::Node root = YAML::Load("Localization:\n  a: 甲\n  n: ~\n");
  EXPECT_EQ(Localize(root, "a"), "甲");
  EXPECT_EQ(Localize(root, "b"), "b");
  EXPECT_EQ(Localize(YAML::Load("Other: 1"), "a"), "a");
  EXPECT_EQ(Localize(YAML::Load("Localization: text"), "a"), "a");
  EXPECT_THROW(Localize(root, "n"), YAML::Exception);
}

TEST(BranchConfigurationTest, ReadsPathsListsAndPackers) {
  BranchConfiguration config;
  ASSERT_EQ(Load(config,
                 "Path: /branch-b/\nFeatureFile: features.txt\nFilterFile: filter.txt\n"
                 "VersionFiles: [version.xml, Brolt/version.dat]\n"
                 "Packer:\n  Brannox: [Data, UI]\n  default: [Bin]\n  empty:\n"),
            Outcome::kLoaded);
  EXPECT_EQ(config.Path, "/branch-b/");
  EXPECT_EQ(config.FeatureFile, "features.txt");
  EXPECT_EQ(config.FilterFile, "filter.txt");
  EXPECT_EQ(config.VersionFiles, (std::vector<std::string>{"version.xml", "Brolt/version.dat"}));
  EXPECT_EQ(config.Packer.at("Brannox"), (std::vector<std::string>{"Data", "UI"}));
  // A packer kind with nothing after its colon is kept, with an empty list, rather than dropped.
  EXPECT_TRUE(config.Packer.at("empty").empty());
  EXPECT_TRUE(config.LargeFiles.empty());
}

// Starts from three required keys that load, then leaves one out or adds one collection of the
// wrong shape. A single name is not taken as a list of one ("VersionFiles: version.xml"), and a
// list inside a list is refused as well. The last row is the counterpart: an empty value and an
// empty list both load.
TEST(BranchConfigurationTest, RequiredKeysAndCollectionShapes) {
  const char* base = "Path: /b/\nFeatureFile: f\nFilterFile: g\n";
  const struct {
    std::string text;
    Outcome outcome;
  } cases[] = {
      {"FeatureFile: f\nFilterFile: g\n", Outcome::kConversionError},
      {"Path: /b/\nFilterFile: g\n", Outcome::kConversionError},
      {"Path: /b/\nFeatureFile: f\n", Outcome::kConversionError},
      {"Path: [a]\nFeatureFile: f\nFilterFile: g\n", Outcome::kConversionError},
      {std::string(base) + "Packer: [Data]\n", Outcome::kConversionError},
      {std::string(base) + "Packer:\n  Brannox: Data\n", Outcome::kConversionError},
      {std::string(base) + "Packer:\n  Brannox: [[Data]]\n", Outcome::kConversionError},
      {std::string(base) + "VersionFiles: version.xml\n", Outcome::kConversionError},
      {std::string(base) + "LargeFiles: {a: b}\n", Outcome::kConversionError},
      {std::string(base) + "LargeFiles:\nVersionFiles: []\n", Outcome::kLoaded},
  };
  for (const auto& c : cases) {
    BranchConfiguration config;
    EXPECT_EQ(Load(config, c.text.c_str()), c.outcome) << c.text;
  }
}

// yaml-cpp parses nested collections recursively and stops at a depth of its own; the
// documents must neither overflow a thread's stack nor load.
TEST(ConfigurationShapesTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // Three spellings of deep nesting: closed flow lists, flow maps that are left open, and block
  // lists. Which check stops a text is left open, since a VersionSwitch that is a list is refused
  // for its shape even where the parser copes with the depth.
  std::vector<std::string> texts;
  for (size_t depth : {500u, 1990u, 2010u, 100000u}) {
    texts.push_back("VersionSwitch: " + std::string(depth, '[') + std::string(depth, ']') + "\n");
    texts.push_back("VersionSwitch: " + std::string(depth, '{') + "\n");
    std::string block = "VersionSwitch:\n";
    // Level i is a line of i spaces and a dash, so the text grows with the square of the depth.
    // 3000 levels take about 4.5 million characters; 100000 would take about 5 billion, hence the
    // cap.
    for (size_t i = 1; i <= std::min<size_t>(depth, 3000); ++i) block += std::string(i, ' ') + "-\n";
    texts.push_back(block);
  }
  // Loads on a second thread because its stack can be smaller than that of the main thread. The
  // lambda refers to texts by reference, so the thread must be joined before the test returns.
  std::thread worker([&] {
    for (const std::string& text : texts) {
      DynamicConfiguration config;
      // Only the first 40 characters are shown on failure, as the texts can be millions long.
      EXPECT_NE(Load(config, text.c_str()), Outcome::kLoaded) << text.substr(0, 40);
    }
  });
  worker.join();
}

}  // namespace
}  // namespace Quovera
