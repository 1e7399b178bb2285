/*
 * Turns a world into the text of its manifest and reads it back. ManifestYaml writes the settings
 * of the world and then calls EmitBranch for both branches; LoadWorld reads the same keys and
 * calls ParseBranch for each. The two directions must change together, since a key that is missing
 * or has the wrong type makes the load fail. yaml-cpp reports such errors by exceptions, which
 * LoadWorld turns into a message. The access key takes its own way, through the keys file, and is
 * read after the manifest.
 */
#include "worldmanifest.h"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>

namespace demoworld {
namespace {

// Raise it when the layout changes in a way that older readers would misread: LoadWorld refuses a
// manifest with another number.
constexpr int kFormat = 1;

const char* DetectionName(Detection detection) { return detection == Detection::kDirServer ? "dirserver" : "major"; }

// Flow style keeps the list on the line of its key, and an empty list becomes [].
void EmitList(YAML::Emitter& out, const char* key, const std::vector<std::string>& values) {
  out << YAML::Key << key << YAML::Value << YAML::Flow << YAML::BeginSeq;
  for (const std::string& value : values) out << value;
  out << YAML::EndSeq;
}

// ParseBranch finds these values by key, so their order is free, except for the fields of a file
// entry, which it reads by position.
void EmitBranch(YAML::Emitter& out, const WorldBranch& branch) {
  out << YAML::BeginMap;
  out << YAML::Key << "Id" << YAML::Value << branch.id;
  out << YAML::Key << "NameKey" << YAML::Value << branch.nameKey;
  out << YAML::Key << "Name" << YAML::Value << branch.name;
  // Quoted because the value may be a bare major version such as 3, which YAML readers would
  // otherwise take for a number.
  out << YAML::Key << "VersionMap" << YAML::Value << YAML::DoubleQuoted << branch.versionMapValue;
  out << YAML::Key << "ProductVersion" << YAML::Value << branch.VersionText();
  EmitList(out, "DirServerHosts", branch.dirServerHosts);
  out << YAML::Key << "ConfigFile" << YAML::Value << branch.settings.configFile;
  out << YAML::Key << "Path" << YAML::Value << branch.settings.path;
  out << YAML::Key << "FeatureFile" << YAML::Value << branch.settings.featureFile;
  out << YAML::Key << "FeatureListMd5" << YAML::Value << branch.featureListMd5;
  out << YAML::Key << "FilterFile" << YAML::Value << branch.settings.filterFile;
  out << YAML::Key << "FilterFileMd5" << YAML::Value << branch.filterFileMd5;
  EmitList(out, "Filter", branch.settings.filterPatterns);
  EmitList(out, "VersionFiles", branch.settings.versionFiles);
  EmitList(out, "LargeFiles", branch.settings.largeFiles);
  out << YAML::Key << "Packer" << YAML::Value << YAML::BeginMap;
  // Each kind of packer becomes a key with its folders, as in Brannox: [Data, Maps].
  for (const auto& [kind, directories] : branch.settings.packer) EmitList(out, kind.c_str(), directories);
  out << YAML::EndMap;
  // One line per file: [path, md5, size, packed folder ("" for plain), large].
  out << YAML::Key << "Files" << YAML::Value << YAML::BeginSeq;
  for (const WorldFile& file : branch.files) {
    // Flow is set again for each entry because it holds for the next sequence alone. The five
    // fields are all written, even when the folder or the large mark is empty, since ParseBranch
    // checks the count.
    out << YAML::Flow << YAML::BeginSeq << file.path << file.md5 << file.size << file.packedDirectory
        << (file.large ? "large" : "") << YAML::EndSeq;
  }
  out << YAML::EndSeq;
  out << YAML::EndMap;
}

// Throws a YAML::Exception when the node is missing or is no list of strings; LoadWorld catches
// it.
std::vector<std::string> List(const YAML::Node& node) { return node.as<std::vector<std::string>>(); }

WorldBranch ParseBranch(const YAML::Node& node) {
  WorldBranch branch;
  branch.id = node["Id"].as<std::string>();
  branch.nameKey = node["NameKey"].as<std::string>();
  branch.name = node["Name"].as<std::string>();
  branch.versionMapValue = node["VersionMap"].as<std::string>();
  std::istringstream version(node["ProductVersion"].as<std::string>());
  char dot = 0;
  // Starts at zero, so parts that the text does not give stay 0: "3.2" becomes 3.2.0.0.
  unsigned parts[4] = {};
  version >> parts[0] >> dot >> parts[1] >> dot >> parts[2] >> dot >> parts[3];
  // VersionText wrote these numbers from uint16_t values, so they fit again.
  for (int i = 0; i < 4; ++i) branch.productVersion[i] = static_cast<uint16_t>(parts[i]);
  branch.dirServerHosts = List(node["DirServerHosts"]);
  branch.settings.configFile = node["ConfigFile"].as<std::string>();
  branch.settings.path = node["Path"].as<std::string>();
  branch.settings.featureFile = node["FeatureFile"].as<std::string>();
  branch.featureListMd5 = node["FeatureListMd5"].as<std::string>();
  branch.settings.filterFile = node["FilterFile"].as<std::string>();
  branch.filterFileMd5 = node["FilterFileMd5"].as<std::string>();
  branch.settings.filterPatterns = List(node["Filter"]);
  branch.settings.versionFiles = List(node["VersionFiles"]);
  branch.settings.largeFiles = List(node["LargeFiles"]);
  for (const auto& pair : node["Packer"]) branch.settings.packer[pair.first.as<std::string>()] = List(pair.second);
  for (const YAML::Node& entry : node["Files"]) {
    // Entries are read by position, so the shape is checked first; the exception carries the place
    // in the file into the message.
    if (!entry.IsSequence() || entry.size() != 5) throw YAML::Exception(entry.Mark(), "a file entry has five fields");
    // Keeps the order of the manifest, which is the order of the world that was written, as Find
    // needs it sorted by path.
    branch.files.push_back({entry[0].as<std::string>(), entry[1].as<std::string>(), entry[2].as<uint64_t>(),
                            entry[3].as<std::string>(), entry[4].as<std::string>() == "large"});
  }
  return branch;
}

}  // namespace

std::string ManifestYaml(const World& world) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "Format" << YAML::Value << kFormat;
  out << YAML::Key << "Preset" << YAML::Value << world.preset;
  out << YAML::Key << "Seed" << YAML::Value << world.seed;
  out << YAML::Key << "Detection" << YAML::Value << DetectionName(world.detection);
  out << YAML::Key << "Bucket" << YAML::Value << world.bucketName;
  out << YAML::Key << "Region" << YAML::Value << world.region;
  // The id consists of digits; the quotes keep it a string for other YAML readers.
  out << YAML::Key << "AppId" << YAML::Value << YAML::DoubleQuoted << world.appId;
  out << YAML::Key << "DomainSuffix" << YAML::Value << world.domainSuffix;
  // A name relative to the world's folder, meant for other readers. LoadWorld takes the path from
  // World::KeysFile, so both must name the same file.
  out << YAML::Key << "KeysFile" << YAML::Value << "standin-keys.txt";
  out << YAML::Key << "GameName" << YAML::Value << world.gameName;
  out << YAML::Key << "VersionXml" << YAML::Value << world.versionXml;
  out << YAML::Key << "Launcher" << YAML::Value << world.launcher;
  out << YAML::Key << "LauncherRecord" << YAML::Value << world.launcherRecord;
  out << YAML::Key << "BranchA" << YAML::Value;
  EmitBranch(out, world.a);
  out << YAML::Key << "BranchB" << YAML::Value;
  EmitBranch(out, world.b);
  out << YAML::EndMap;
  // The emitter leaves the end of the text without a line break.
  return std::string(out.c_str()) + "\n";
}

std::optional<World> LoadWorld(const std::string& folder, std::string& error) {
  World world;
  // Set first, because ManifestFile and KeysFile are built from it. It is taken as given, so a
  // relative folder leads to relative paths.
  world.folder = folder;
  try {
    // A file that cannot be opened also throws a YAML::Exception, so it ends in the same handler
    // as malformed text.
    const YAML::Node root = YAML::LoadFile(world.ManifestFile());
    // Checked before the other keys are read, so that another layout gives this message and not
    // one about a missing key.
    if (root["Format"].as<int>() != kFormat) {
      error = world.ManifestFile() + " has another format";
      return std::nullopt;
    }
    world.preset = root["Preset"].as<std::string>();
    world.seed = root["Seed"].as<uint64_t>();
    // Any text but "dirserver" means detection by major version, the counterpart of DetectionName.
    world.detection =
        root["Detection"].as<std::string>() == "dirserver" ? Detection::kDirServer : Detection::kMajorVersion;
    world.bucketName = root["Bucket"].as<std::string>();
    world.region = root["Region"].as<std::string>();
    world.appId = root["AppId"].as<std::string>();
    world.domainSuffix = root["DomainSuffix"].as<std::string>();
    world.gameName = root["GameName"].as<std::string>();
    world.versionXml = root["VersionXml"].as<std::string>();
    world.launcher = root["Launcher"].as<std::string>();
    world.launcherRecord = root["LauncherRecord"].as<std::string>();
    world.a = ParseBranch(root["BranchA"]);
    world.b = ParseBranch(root["BranchB"]);
  } catch (const YAML::Exception& exception) {
    error = "cannot read " + world.ManifestFile() + ": " + exception.what();
    return std::nullopt;
  }
  std::ifstream keys(world.KeysFile());
  // Reads two words parted by white space, the id and then the secret. A missing file or a single
  // word makes the stream fail.
  if (!(keys >> world.secretId >> world.secretKey)) {
    error = "cannot read the keys file " + world.KeysFile();
    return std::nullopt;
  }
  return world;
}

}  // namespace demoworld
