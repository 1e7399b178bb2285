/*
 * Fills the static settings from a parsed YAML root; a missing required key throws and leaves the
 * fields after it unchanged.
 */
#include "quoveralib/staticconfiguration.h"

#include "yamlfields.h"

namespace Quovera {

void StaticConfiguration::ParseNode(const YAML::Node& root) {
  using namespace yamlfields;
  SecretId = RequiredText(root, "SecretId");
  SecretKey = RequiredText(root, "SecretKey");
  AppId = RequiredText(root, "AppId");
  Region = RequiredText(root, "Region");
  Bucket = RequiredText(root, "Bucket");
  GameName = RequiredText(root, "GameName");
  VersionXml = RequiredText(root, "VersionXml");
  // An absent optional key becomes an empty text, so a value from an earlier parse does not
  // linger.
  Proxy = OptionalText(root, "Proxy").value_or("");
  DomainSuffix = OptionalText(root, "DomainSuffix").value_or("");
  CaFile = OptionalText(root, "CaFile").value_or("");
  ConnectTo = OptionalText(root, "ConnectTo").value_or("");
}

}  // namespace Quovera
