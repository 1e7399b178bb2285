// The configuration manager against the storage stand-in on 127.0.0.1, with the static
// configuration in a "QVC" made at run time for the stand-in's port.
#include "quoveralib/configurationmanager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "logcapture.h"
#include "programfolder.h"
#include "quoveralib/qvexception.h"
#include "qvpacker.h"
#include "standinbucket.h"

namespace Quovera {
namespace {

using test::LogCapture;

// The main document the tests share. VersionMap is turned round on loading: "vortana-live: 3" is
// looked up as "3" and gives "vortana-live". Localization supplies the display name for a NameKey,
// so live becomes 正式服; test and bad have no entry there and the document still loads. The
// ConfigFile of vortana-bad lacks its leading slash, which makes it a key that is refused.
const char kMainYaml[] =
    "VersionSwitch:\n"
    "  vortana-live: {NameKey: live, ConfigFile: /branches/live.yaml}\n"
    "  vortana-test: {NameKey: test, ConfigFile: /branches/test.yaml}\n"
    "  vortana-bad: {NameKey: bad, ConfigFile: branches/bad.yaml}\n"
    "VersionMap:\n"
    "  vortana-live: 3\n"
    "Localization:\n"
    "  live: 正式服\n";

const char kLiveBranch[] =
    "Path: /live/\nFeatureFile: features.txt\nFilterFile: filter.txt\n"
    "VersionFiles: [version.xml]\nLargeFiles: [Data/big.bin]\nPacker:\n  Brannox: [Data]\n";
// Leaves out VersionFiles and LargeFiles and names another packer kind than the live branch, so
// anything left over from a live branch loaded before it would show.
const char kTestBranch[] = "Path: /test/\nFeatureFile: f2.txt\nFilterFile: g2.txt\nPacker:\n  default: [Bin]\n";

// The bucket is started and filled before a manager exists, because the manager's constructor
// loads the static package and then requests the main document. No static package is written in
// SetUp: a test that needs one writes it before it makes its manager, and the others rely on its
// absence.
class ConfigurationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_bucket.Start();
    m_bucket.Put("/main.yaml", kMainYaml);
    m_bucket.Put("/branches/live.yaml", kLiveBranch);
    m_bucket.Put("/branches/test.yaml", kTestBranch);
  }

  void WriteStatic(const test::StaticFields& fields) { m_program.WriteStaticConfig(fields.Yaml()); }

  test::StandinBucket m_bucket;
  test::ProgramFolder m_program{"configuration-test"};
  LogCapture m_log;
};

TEST_F(ConfigurationManagerTest, LoadsTheStaticPackageAndTheDynamicDocument) {
  WriteStatic(m_bucket.Fields());
  const ConfigurationManager manager(m_program.Path());
  EXPECT_TRUE(manager.Static().IsLoaded());
  EXPECT_EQ(manager.Static().Bucket, test::StandinBucket::kBucket);
  ASSERT_TRUE(manager.Dynamic().IsLoaded());
  EXPECT_EQ(manager.Dynamic().VersionSwitch.at("vortana-live").Name, "正式服");
  EXPECT_EQ(manager.Dynamic().VersionMap.at("3"), "vortana-live");
  // Before the first UpdateBranch the manager gives out an unloaded configuration, not a null
  // pointer.
  EXPECT_FALSE(manager.Branch()->IsLoaded());
  // Compared as a whole list, so the order of the lines counts: the static part is finished before
  // the dynamic part starts.
  EXPECT_EQ(m_log.Texts(LogLevel::kInfo),
            (std::vector<std::string>{"Loading config", "Static config loading", "Static config loading done",
                                      "Dynamic config loading", "Dynamic config loading done", "Loading config done"}));
  EXPECT_TRUE(m_log.Texts(LogLevel::kError).empty());
  m_bucket.Stop();
  // Loading takes exactly one request for the main document.
  EXPECT_EQ(m_bucket.RequestCount("/main.yaml"), 1u) << m_bucket.RequestLog();
}

// One cause leaves three error lines: the package cannot be mounted, so its entry cannot be read,
// so the download has no account to work with. The request log then shows that the last step gave
// up before it reached the network.
TEST_F(ConfigurationManagerTest, WithoutQVCNothingLoadsAndNothingIsRequested) {
  const ConfigurationManager manager(m_program.Path());
  EXPECT_FALSE(manager.Static().IsLoaded());
  EXPECT_FALSE(manager.Dynamic().IsLoaded());
  const std::vector<std::string> errors = m_log.Texts(LogLevel::kError);
  ASSERT_EQ(errors.size(), 3u);
  // Matched as a prefix, because the error code that follows is left open. The package name and
  // "error code" stand together without a space in the message.
  EXPECT_EQ(errors[0].rfind("[QVPacker::ReadFileFromVFS] mount file error: " + m_program.Path() + "/QVCerror code: ", 0),
            0u);
  EXPECT_EQ(errors[1], "[ConfigurationManager::LoadConfiguration] read static config failed: " + m_program.Path() + "/QVC");
  EXPECT_EQ(errors[2],
            "[ConfiguraionManager::DownloadDynamicConfiguration] Download config data failed: the static configuration "
            "is not loaded");
  m_bucket.Stop();
  EXPECT_EQ(m_bucket.RequestLog().find(" GET "), std::string::npos);
}

// The static document loads with any text as AppId; the number is parsed only when the client
// configuration is made. The failure therefore shows up as a failed download, not as a failed
// static load.
TEST_F(ConfigurationManagerTest, AnAppIdThatIsNoNumberStopsBeforeAnyRequest) {
  test::StaticFields fields = m_bucket.Fields();
  fields.AppId = "abc";
  WriteStatic(fields);
  ConfigurationManager manager(m_program.Path());
  EXPECT_TRUE(manager.Static().IsLoaded());
  EXPECT_FALSE(manager.Dynamic().IsLoaded());
  EXPECT_EQ(m_log.Texts(LogLevel::kError),
            std::vector<std::string>{"[ConfiguraionManager::DownloadDynamicConfiguration] Download config data "
                                     "failed: AppId is not an unsigned decimal number: abc"});
  EXPECT_TRUE(manager.UpdateBranch("vortana-live"));  // no dynamic configuration: no such branch
  m_bucket.Stop();
  EXPECT_EQ(m_bucket.RequestLog().find(" GET "), std::string::npos);
}

// The limit is inclusive: an entry of kMaxStaticEntrySize bytes loads, one byte more is refused
// with its size in the log.
TEST_F(ConfigurationManagerTest, TheStaticEntryMayFillItsLimitButNotPassIt) {
  const std::string document = m_bucket.Fields().Yaml() + "# ";
  for (uint32_t size : {kMaxStaticEntrySize, kMaxStaticEntrySize + 1}) {
    SCOPED_TRACE(size);
    // The document ends in an open comment, "# ", and the padding extends it. Document, padding
    // and newline add up to exactly size, so the two rounds differ in length and not in meaning.
    std::string entry = document + std::string(size - document.size() - 1, 'x') + "\n";
    ASSERT_EQ(entry.size(), size);
    {
      // The second round must start from a new package, not add to the one of the first.
      std::filesystem::remove(m_program.Path() + "/QVC");
      QVPacker bridge(m_program.Path());
      ASSERT_TRUE(bridge.OpenVFS(m_program.Path() + "/QVC"));
      ASSERT_TRUE(bridge.WriteFileToVFS(m_program.Path() + "/QVC", entry.data(), size, "QVC"));
      ASSERT_TRUE(bridge.CloseVFS(m_program.Path() + "/QVC"));
    }
    // A capture of its own for each round, so that the count covers this manager's lines alone.
    LogCapture log;
    const ConfigurationManager manager(m_program.Path());
    EXPECT_EQ(manager.Static().IsLoaded(), size == kMaxStaticEntrySize);
    EXPECT_EQ(log.CountContaining(LogLevel::kError, "file size: " + std::to_string(size)),
              size == kMaxStaticEntrySize ? 0u : 1u);
  }
}

TEST_F(ConfigurationManagerTest, AnUnusableDynamicDocumentStaysUnloadedAfterOneLine) {
  WriteStatic(m_bucket.Fields());
  const std::string failed = "[ConfiguraionManager::DownloadDynamicConfiguration] Download config data failed: ";
  const std::string unusable = "[ConfiguraionManager::DownloadDynamicConfiguration] Config data unusable: ";
  // The cases fail at different steps: the request, the size limit, the text conversion, the YAML
  // parser and the reading of the keys. In "not UTF-8" the byte C3 opens a two-byte character, but
  // 28 cannot continue one. "too large" is a valid YAML comment of 1048577 bytes, one over the
  // limit, so size is its only fault. The last case expects just the common start of the line,
  // since the rest depends on the key.
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no such object
    std::string line;                  // the start of the one ERROR line
  } cases[] = {
      {"missing", std::nullopt, failed + "HTTP/1.1 404"},
      {"empty", "", "[BaseConfiguration::LoadConfiguration] empty buffer for yaml loading."},
      {"not UTF-8", "VersionSwitch: \xC3\x28\n",
       "[BaseConfiguration::LoadConfiguration] Convert multi-byte charset string to unicode failed!"},
      {"too large", "#" + std::string(kMaxDownloadedDocumentSize, 'x'),
       failed + "the document is larger than 1048576 bytes: 1048577"},
      {"not YAML", "VersionSwitch: [", unusable + "yaml load buffer failed for :"},
      {"incomplete", "VersionSwitch:\n  b: {NameKey: k}\n", unusable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bucket keeps its state between the cases, so each one sets or removes the object itself.
    if (c.bytes) {
      m_bucket.Put("/main.yaml", *c.bytes);
    } else {
      m_bucket.Remove("/main.yaml");
    }
    LogCapture log;
    const ConfigurationManager manager(m_program.Path());
    EXPECT_FALSE(manager.Dynamic().IsLoaded());
    // Nothing half read may stay: the incomplete document does hold an entry, b, and it must not
    // appear here.
    EXPECT_TRUE(manager.Dynamic().VersionSwitch.empty());
    const std::vector<std::string> errors = log.Texts(LogLevel::kError);
    // Fatal on purpose, since the next line reads errors[0].
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(c.line, 0), 0u) << errors[0];
  }
}

TEST_F(ConfigurationManagerTest, TheLargestDownloadedDocumentLoads) {
  WriteStatic(m_bucket.Fields());
  std::string document = kMainYaml;
  // The two bytes taken off are the "#" and the newline. The document comes to exactly the limit,
  // one byte less than the one refused in the test before.
  document += "#" + std::string(kMaxDownloadedDocumentSize - document.size() - 2, 'x') + "\n";
  ASSERT_EQ(document.size(), kMaxDownloadedDocumentSize);
  m_bucket.Put("/main.yaml", document);
  const ConfigurationManager manager(m_program.Path());
  EXPECT_TRUE(manager.Dynamic().IsLoaded());
}

TEST_F(ConfigurationManagerTest, UpdateBranchLoadsAndASecondOneReplacesTheFirst) {
  WriteStatic(m_bucket.Fields());
  ConfigurationManager manager(m_program.Path());
  EXPECT_TRUE(manager.UpdateBranch("vortana-live"));
  // Held across the next update to show that UpdateBranch puts a new object in place and leaves
  // the earlier one alone. Whoever holds the pointer keeps a consistent branch.
  const std::shared_ptr<const BranchConfiguration> live = manager.Branch();
  ASSERT_TRUE(live->IsLoaded());
  EXPECT_EQ(live->Path, "/live/");
  EXPECT_EQ(live->LargeFiles, std::vector<std::string>{"Data/big.bin"});

  EXPECT_TRUE(manager.UpdateBranch("vortana-test"));
  const std::shared_ptr<const BranchConfiguration> test = manager.Branch();
  ASSERT_TRUE(test->IsLoaded());
  EXPECT_EQ(test->Path, "/test/");
  // The test document has no such keys, so these lists would be filled only by leftovers of the
  // live branch.
  EXPECT_TRUE(test->VersionFiles.empty());
  EXPECT_TRUE(test->LargeFiles.empty());
  EXPECT_EQ(test->Packer.size(), 1u);
  EXPECT_EQ(test->Packer.count("Brannox"), 0u);
  EXPECT_EQ(live->Path, "/live/") << "a copy handed out earlier stays as it was";

  // An id that is not offered counts as success and changes nothing, without an error line. A
  // caller has to look the id up in VersionSwitch first, as the version switcher does, or it would
  // go on with the previous branch.
  EXPECT_TRUE(manager.UpdateBranch("vortana-unknown"));
  EXPECT_EQ(manager.Branch(), test);
  EXPECT_TRUE(m_log.Texts(LogLevel::kError).empty());
}

TEST_F(ConfigurationManagerTest, EveryUnusableBranchDocumentFailsAfterOneLine) {
  WriteStatic(m_bucket.Fields());
  ConfigurationManager manager(m_program.Path());
  // A good branch is loaded first, so that there is something a failed update could damage.
  EXPECT_TRUE(manager.UpdateBranch("vortana-live"));
  const std::shared_ptr<const BranchConfiguration> before = manager.Branch();
  const std::string failed = "[ConfiguraionManager::UpdateBranch] Download config data failed: ";
  // Again each case stops at another step. "- a" is valid YAML but a sequence where a mapping is
  // needed, the byte FF cannot occur in UTF-8, and the last case gives Packer a list instead of a
  // mapping.
  const std::string unusable = "[ConfiguraionManager::UpdateBranch] Config data unusable: ";
  const struct {
    const char* name;
    std::optional<std::string> bytes;
    std::string line;
  } cases[] = {
      {"missing", std::nullopt, failed + "HTTP/1.1 404"},
      {"empty", "", "[BaseConfiguration::LoadConfiguration] empty buffer for yaml loading."},
      {"not a mapping", "- a\n", "[BaseConfiguration::LoadConfiguration] load buffer as yaml node failed."},
      {"not YAML", "Path: [", unusable + "yaml load buffer failed for :"},
      {"not UTF-8", "Path: \xFF\n", "[BaseConfiguration::LoadConfiguration] Convert multi-byte charset string to unicode failed!"},
      {"without FilterFile", "Path: /t/\nFeatureFile: f\n", unusable},
      {"Packer of the wrong shape", "Path: /t/\nFeatureFile: f\nFilterFile: g\nPacker: [Data]\n", unusable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) {
      m_bucket.Put("/branches/test.yaml", *c.bytes);
    } else {
      m_bucket.Remove("/branches/test.yaml");
    }
    LogCapture log;
    const EngineResult<> updated = manager.UpdateBranch("vortana-test");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().code, EngineErrc::kBranchUnavailable);
    EXPECT_NE(updated.error().message.find("vortana-test"), std::string::npos) << updated.error().message;
    // The returned error and the manager's BranchProblem must tell the same story, in code and in
    // text.
    EXPECT_EQ(updated.error().branchProblem.code, manager.BranchProblem().code);
    EXPECT_EQ(updated.error().message, manager.BranchProblem().text);
    const std::vector<std::string> errors = log.Texts(LogLevel::kError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(c.line, 0), 0u) << errors[0];
    // Compares pointers: a failed update keeps the very object that was there, not an equal copy.
    EXPECT_EQ(manager.Branch(), before);
  }
}

TEST_F(ConfigurationManagerTest, AConfigFileThatIsNoSafeKeyIsNeverRequested) {
  WriteStatic(m_bucket.Fields());
  ConfigurationManager manager(m_program.Path());
  EXPECT_EQ(manager.UpdateBranch("vortana-bad").error().code, EngineErrc::kBranchUnavailable);
  EXPECT_EQ(m_log.Count(LogLevel::kError,
                        "[ConfiguraionManager::UpdateBranch] Download config data failed: the object key is refused: "
                        "branches/bad.yaml"),
            1u);
  m_bucket.Stop();
  EXPECT_EQ(m_bucket.RequestLog().find("bad.yaml"), std::string::npos);
  EXPECT_EQ(m_bucket.RequestCount("/main.yaml"), 1u);
}

TEST_F(ConfigurationManagerTest, TheProxyIsUsedOnlyWithItsMarkerFileAndItsKey) {
  test::StaticFields fields = m_bucket.Fields();
  WriteStatic(fields);
  std::string error;
  {
    const ConfigurationManager manager(m_program.Path());
    // An empty file is enough, since its presence is what counts. It is made after the manager, so
    // UseProxy has to look at the disk when it is called and not at construction.
    std::ofstream(m_program.Path() + "/proxy.txt");
    EXPECT_TRUE(manager.UseProxy());
    EXPECT_EQ(manager.ClientConfig(error)->GetProxy(), "") << "no Proxy key";
  }
  fields.Proxy = "http://127.0.0.1:3128";
  // The static package is read at construction, so the new key needs a new manager. The marker
  // file is still there from the block above.
  WriteStatic(fields);
  const ConfigurationManager manager(m_program.Path());
  EXPECT_EQ(manager.ClientConfig(error)->GetProxy(), "http://127.0.0.1:3128");
  // The same manager must notice the removal; the key alone then gives no proxy.
  std::filesystem::remove(m_program.Path() + "/proxy.txt");
  EXPECT_FALSE(manager.UseProxy());
  EXPECT_EQ(manager.ClientConfig(error)->GetProxy(), "");
}

}  // namespace
}  // namespace Quovera

namespace Quovera {
namespace {

// The cause of a configuration that did not load is kept as a value, with its own code,
// beside the log line: first the static package, then the dynamic document, then the
// latest branch document.
TEST_F(ConfigurationManagerTest, WhyADocumentDidNotLoadIsKeptForTheFrontEnds) {
  {
    // No package has been written yet, so the file is missing altogether.
    const ConfigurationManager none(m_program.Path());
    EXPECT_EQ(none.LoadProblem().code, "no-static-configuration");
  }
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // next manager reads them. A file that is there but cannot be opened as a package has another
  // code than a missing one.
  std::ofstream(m_program.Path() + "/QVC") << "not a package";
  {
    const ConfigurationManager garbage(m_program.Path());
    EXPECT_EQ(garbage.LoadProblem().code, "static-configuration-unreadable");
  }
  // Now the package opens and the document inside is at fault. The text names SecretKey, a
  // required key that this document leaves out.
  m_program.WriteStaticConfig("SecretId: only this\n");
  {
    const ConfigurationManager incomplete(m_program.Path());
    EXPECT_EQ(incomplete.LoadProblem().code, "static-configuration-unusable");
    EXPECT_NE(incomplete.LoadProblem().text.find("key not found: SecretKey"), std::string::npos)
        << incomplete.LoadProblem().text;
  }
  WriteStatic(m_bucket.Fields());
  // With the static part in order, the cause moves on to the dynamic document.
  m_bucket.Remove("/main.yaml");
  {
    const ConfigurationManager noDynamic(m_program.Path());
    EXPECT_EQ(noDynamic.LoadProblem().code, "document-missing");
  }
  m_bucket.Put("/main.yaml", kMainYaml);
  ConfigurationManager manager(m_program.Path());
  EXPECT_TRUE(manager.LoadProblem().Empty());
  EXPECT_TRUE(manager.BranchProblem().Empty());
  // A failed UpdateBranch reports its cause twice: in the returned error, and in BranchProblem
  // until a branch loads.
  const EngineResult<> refused = manager.UpdateBranch("vortana-bad");
  EXPECT_EQ(refused.error().code, EngineErrc::kBranchUnavailable);
  EXPECT_EQ(refused.error().branchProblem.code, "key-refused");
  EXPECT_EQ(manager.BranchProblem().code, "key-refused");
  // Parsing fails this time, after a download that worked, and the new code replaces
  // "key-refused".
  m_bucket.Put("/branches/test.yaml", "Path: [\n");
  const EngineResult<> unusable = manager.UpdateBranch("vortana-test");
  EXPECT_EQ(unusable.error().code, EngineErrc::kBranchUnavailable);
  EXPECT_EQ(unusable.error().branchProblem.code, "document-unusable");
  EXPECT_EQ(manager.BranchProblem().code, "document-unusable");
  EXPECT_TRUE(manager.UpdateBranch("vortana-live"));
  EXPECT_TRUE(manager.BranchProblem().Empty()) << "a branch that loads clears it";
  // Front ends get these texts as single lines, so neither may contain a line break.
  for (const ConfigurationProblem& problem : {manager.LoadProblem(), manager.BranchProblem()}) {
    EXPECT_EQ(problem.text.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace Quovera
