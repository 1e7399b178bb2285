// The static configuration shipped next to the program in the package "QVC": the
// bucket's credentials and names, the game's files, and the settings that let the
// storage client reach a private endpoint.
#pragma once

#include <string>

#include "quoveralib/baseconfiguration.h"

namespace Quovera {

class StaticConfiguration : public BaseConfiguration {
 public:
  std::string SecretId;
  std::string SecretKey;   // never logged, never shown
  std::string AppId;       // account number in decimal
  std::string Region;
  std::string Bucket;      // "vortana-internal" in it marks the internal edition
  std::string Proxy;       // optional; used only when "proxy.txt" exists
  std::string GameName;    // the game's executable, relative to the game folder ('\' or '/')
  std::string VersionXml;  // a file every game folder holds, relative to it ('\' or '/')
  // Optional settings of the storage client, empty when absent: the text that ends the
  // endpoint host, a CA file (relative to the program folder, or absolute) and an
  // "ADDRESS:PORT" the endpoint host is reached at.
  std::string DomainSuffix;
  std::string CaFile;
  std::string ConnectTo;

 protected:
  void ParseNode(const YAML::Node& root) override;
  bool ShowsTextInErrors() const override { return false; }
};

}  // namespace Quovera
