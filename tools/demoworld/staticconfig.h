// The static configuration that lets the program reach a world's bucket on a running
// stand-in, and the credentials the stand-in accepts.
#pragma once

#include <string>

#include "world.h"

namespace demoworld {

// The static-configuration YAML for the world on a stand-in reached at connectTo
// ("127.0.0.1:<port>") whose certificates are signed by the CA in caFile: SecretId,
// SecretKey, AppId, Region, Bucket, GameName, VersionXml, DomainSuffix, CaFile and
// ConnectTo. It holds the secret key: write it only to files only the user can read.
std::string StaticConfigYaml(const World& world, const std::string& connectTo, const std::string& caFile);

// Writes that static configuration as the package "QVC" at packagePath through the
// engine's package maker, which loads libKyrrel.so from libraryFolder and logs through
// the engine's log (its "Log" folder lies in the working directory). False with a
// message in error.
bool WriteStaticConfigPackage(const World& world, const std::string& libraryFolder, const std::string& packagePath,
                              const std::string& connectTo, const std::string& caFile, std::string& error);

// A new random access-key id and secret key (from the system's random source).
void MakeCredentials(std::string& secretId, std::string& secretKey);

// The stand-in's keys file: "<id> <secret>\n".
std::string KeysFileText(const World& world);

// Writes text to a file that only its owner may read or write (it is made so before the
// text goes in). False with a message in error.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace demoworld
