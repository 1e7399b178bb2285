// One YAML configuration document. LoadConfiguration parses the text and lets the
// concrete configuration read its keys (ParseNode); the loaded flag says whether that
// ran to its end.
#pragma once

namespace YAML {
class Node;
}

namespace Quovera {

class BaseConfiguration {
 public:
  BaseConfiguration() = default;
  virtual ~BaseConfiguration() = default;
  BaseConfiguration(const BaseConfiguration&) = default;
  BaseConfiguration& operator=(const BaseConfiguration&) = default;

  // Parses text (NUL-terminated; null for none) as one YAML document and fills this
  // configuration. A null text, or a document that is not a mapping, leaves it unloaded
  // with one ERROR line. A syntax error throws QVException; a required key that is
  // missing or a value of the wrong kind throws YAML::Exception. Either leaves it unloaded.
  void LoadConfiguration(const char* text);

  bool IsLoaded() const { return m_loaded; }

 protected:
  virtual void ParseNode(const YAML::Node& root) = 0;
  // Whether a syntax error's message may carry the document text (not for a document
  // that holds secrets).
  virtual bool ShowsTextInErrors() const { return true; }

 private:
  bool m_loaded = false;
};

}  // namespace Quovera
