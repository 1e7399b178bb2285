/*
 * Turns a world's connection data and credentials into the forms its users read: YAML text, a
 * package holding that same text, and the one-line keys file. Both the YAML file and the package
 * come from StaticConfigYaml, so they agree for equal arguments. WritePrivateFile puts such text
 * on disk. Most failures come back as false with a message, but a failing random source throws.
 */
#include "staticconfig.h"

#include <openssl/rand.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "quoveralib/staticconfigpackage.h"

namespace demoworld {
namespace {

// Each byte becomes two lowercase digits, high half first: 0x3F gives "3f", so the result is twice
// as long as the count asked for.
std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("the system's random source failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 0xF]);
  }
  return hex;
}

}  // namespace

std::string StaticConfigYaml(const World& world, const std::string& connectTo, const std::string& caFile) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "SecretId" << YAML::Value << world.secretId;
  out << YAML::Key << "SecretKey" << YAML::Value << world.secretKey;
  // The quotes keep an id made only of digits a string for readers that tell YAML types apart.
  out << YAML::Key << "AppId" << YAML::Value << YAML::DoubleQuoted << world.appId;
  out << YAML::Key << "Region" << YAML::Value << world.region;
  out << YAML::Key << "Bucket" << YAML::Value << world.bucketName;
  out << YAML::Key << "GameName" << YAML::Value << world.gameName;
  out << YAML::Key << "VersionXml" << YAML::Value << world.versionXml;
  out << YAML::Key << "DomainSuffix" << YAML::Value << world.domainSuffix;
  out << YAML::Key << "CaFile" << YAML::Value << caFile;
  out << YAML::Key << "ConnectTo" << YAML::Value << connectTo;
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

bool WriteStaticConfigPackage(const World& world, const std::string& libraryFolder, const std::string& packagePath,
                              const std::string& connectTo, const std::string& caFile, std::string& error) {
  return Quovera::MakeStaticConfigPackage(libraryFolder, packagePath, StaticConfigYaml(world, connectTo, caFile),
                                          error);
}

void MakeCredentials(std::string& secretId, std::string& secretKey) {
  // 12 bytes give 24 digits, so the id has 28 characters; the key's 20 bytes give 40.
  secretId = "AKID" + RandomHex(12);
  secretKey = RandomHex(20);
}

std::string KeysFileText(const World& world) { return world.secretId + " " + world.secretKey + "\n"; }

bool WritePrivateFile(const std::string& path, const std::string& text, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code code;
  {
    std::ofstream create(path, std::ios::trunc);
    if (!create) {
      error = "cannot write " + path;
      return false;
    }
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, code);
  // Opening the file again empties it but keeps the permissions just set.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write that fails only now still shows in the stream state
  // tested next.
  out.close();
  if (code || !out) {
    error = "cannot write " + path + (code ? ": " + code.message() : "");
    return false;
  }
  return true;
}

}  // namespace demoworld
