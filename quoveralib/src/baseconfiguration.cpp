#include "quoveralib/baseconfiguration.h"

#include <yaml-cpp/yaml.h>

#include <string>

#include "quoveralib/qvexception.h"
#include "quoveralib/qvlog.h"

namespace Quovera {

void BaseConfiguration::LoadConfiguration(const char* text) {
  m_loaded = false;
  if (text == nullptr) {
    QVLog::Instance().Error("[BaseConfiguration::LoadConfiguration] empty buffer for yaml loading.");
    return;
  }
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::ParserException& error) {
    std::string message = std::string("yaml load buffer failed for :") + error.what() + "\r\n" + "buffer: ";
    if (ShowsTextInErrors()) message += text;
    throw QVException(message);
  }
  // Every document is a mapping of keys; anything else (also an empty document) holds
  // none of them.
  if (!root.IsDefined() || !root.IsMap()) {
    QVLog::Instance().Error("[BaseConfiguration::LoadConfiguration] load buffer as yaml node failed.");
    return;
  }
  ParseNode(root);
  m_loaded = true;
}

}  // namespace Quovera
