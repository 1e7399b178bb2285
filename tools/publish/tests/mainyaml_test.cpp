// Offering a branch in "/main.yaml": added, updated in place, everything else kept.
#include "mainyaml.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace publish {
namespace {

// Holds things an update has no use for, the Features section and the Note field, to prove they
// survive. The branch's NameKey is also its key under Localization, and its VersionMap value "3"
// is the one the clash case tries to take.
const char* const kExisting =
    "Features:\n"
    "  chat: {Enable: true, NameKey: feature_chat}\n"
    "VersionSwitch:\n"
    "  vortana-release: {NameKey: branch_release, ConfigFile: /branches/release.yaml, Note: kept}\n"
    "VersionMap:\n"
    "  vortana-release: \"3\"\n"
    "Localization:\n"
    "  branch_release: 正式服\n";

TEST(MainYamlTest, AddsAndUpdatesTheBranchKeepingTheRest) {
  std::string updated, error;
  // The braces fill the registration by position: the branch's key under VersionSwitch and
  // VersionMap, its NameKey, the text stored under that key in Localization, and the VersionMap
  // value.
  ASSERT_TRUE(UpdateMainYaml(kExisting, {"vortana-preview", "branch_preview", "体验服", "4"}, "/branches/preview.yaml",
                             updated, error))
      << error;
  YAML::Node root = YAML::Load(updated);
  EXPECT_TRUE(root["Features"]["chat"]["Enable"].as<bool>());
  EXPECT_EQ(root["VersionSwitch"]["vortana-release"]["Note"].as<std::string>(), "kept");
  EXPECT_EQ(root["VersionSwitch"]["vortana-preview"]["NameKey"].as<std::string>(), "branch_preview");
  EXPECT_EQ(root["VersionSwitch"]["vortana-preview"]["ConfigFile"].as<std::string>(), "/branches/preview.yaml");
  EXPECT_EQ(root["VersionMap"]["vortana-release"].as<std::string>(), "3");
  EXPECT_EQ(root["VersionMap"]["vortana-preview"].as<std::string>(), "4");
  EXPECT_EQ(root["Localization"]["branch_preview"].as<std::string>(), "体验服");
  // Looks at the raw text because a parsed value would be equal even if the characters had been
  // written as escapes.
  EXPECT_NE(updated.find("体验服"), std::string::npos) << "UTF-8 text is written as it is";

  // The same registration again changes no byte; a changed one updates in place.
  std::string again;
  // Feeds the first result back in, so the output has to be stable byte for byte and not just
  // equal in meaning.
  ASSERT_TRUE(UpdateMainYaml(updated, {"vortana-preview", "branch_preview", "体验服", "4"}, "/branches/preview.yaml",
                             again, error));
  EXPECT_EQ(again, updated);
  // The branch passes its own value "3" again. That is no clash; the value is refused only when
  // another branch holds it.
  ASSERT_TRUE(UpdateMainYaml(updated, {"vortana-release", "branch_release", "正式服 新", "3"},
                             "/branches/release-2.yaml", again, error));
  root = YAML::Load(again);
  EXPECT_EQ(root["VersionSwitch"]["vortana-release"]["ConfigFile"].as<std::string>(), "/branches/release-2.yaml");
  EXPECT_EQ(root["VersionSwitch"]["vortana-release"]["Note"].as<std::string>(), "kept");
  EXPECT_EQ(root["Localization"]["branch_release"].as<std::string>(), "正式服 新");
}

TEST(MainYamlTest, RefusesWhatItCannotUpdateSafely) {
  struct Case {
    std::string existing;
    std::string versionMap;
    std::string message;
  };
  // The cases cover a value taken by another branch, a section of the wrong kind, a root that is a
  // list and text that does not parse. yaml-cpp throws on the last one, and the update has to turn
  // that into false with a message.
  const Case cases[] = {
      {kExisting, "3", "VersionMap value \"3\" already belongs to branch \"vortana-release\""},
      {"VersionSwitch: [a, b]\n", "", "VersionSwitch is not a mapping"},
      {"- just\n- a list\n", "", "not a mapping"},
      {"VersionSwitch: {a: [\n", "", "not valid YAML"},
  };
  for (const Case& c : cases) {
    std::string updated, error;
    EXPECT_FALSE(UpdateMainYaml(c.existing, {"x", "x", "", c.versionMap}, "/x.yaml", updated, error)) << c.existing;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace publish
