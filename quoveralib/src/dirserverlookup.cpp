#include "dirserverlookup.h"

#include <rapidxml/rapidxml.hpp>

#include <memory>
#include <vector>

namespace Quovera {
namespace {

// An upper bound of the element nesting of text as the parser will see it: comments,
// processing instructions, declarations and CDATA sections hold no elements, quoted
// attribute values may hold '>' and "/>". Counting stops once limit is passed.
int NestingDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  size_t at = 0;
  const auto skipPast = [&](std::string_view end) {
    const size_t found = text.find(end, at);
    at = found == std::string_view::npos ? text.size() : found + end.size();
  };
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    if (rest.substr(0, 4) == "<!--") {
      at += 4;
      skipPast("-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      at += 9;
      skipPast("]]>");
    } else if (rest.substr(0, 2) == "<?" || rest.substr(0, 2) == "<!") {
      at += 2;
      skipPast(">");
    } else if (rest.substr(0, 2) == "</") {
      at += 2;
      skipPast(">");
      if (depth > 0) --depth;
    } else {
      // An opening tag: up to its '>' outside quotes; "/>" closes it at once.
      ++at;
      char quote = 0;
      bool selfClosing = false;
      for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          selfClosing = text[at - 1] == '/';
          ++at;
          break;
        }
      }
      if (!selfClosing && ++depth > deepest && (deepest = depth) > limit) return deepest;
    }
  }
  return deepest;
}

rapidxml::xml_node<>* FirstElement(rapidxml::xml_node<>* parent, const char* name) {
  for (rapidxml::xml_node<>* node = parent->first_node(name); node != nullptr; node = node->next_sibling(name)) {
    if (node->type() == rapidxml::node_element) return node;
  }
  return nullptr;
}

}  // namespace

DirServerResult LookupDirServerBranch(std::string_view bytes, const std::map<std::string, std::string>& versionMap) {
  DirServerResult result;
  if (bytes.size() > kMaxDirServerFileSize) {
    result.outcome = DirServerOutcome::kUnreadable;
    result.detail = "larger than " + std::to_string(kMaxDirServerFileSize) + " bytes";
    return result;
  }
  if (NestingDepth(bytes, kMaxDirServerDepth) > kMaxDirServerDepth) {
    result.outcome = DirServerOutcome::kUnreadable;
    result.detail = "nested deeper than " + std::to_string(kMaxDirServerDepth) + " elements";
    return result;
  }
  // The parser works in place on a zero-terminated copy.
  std::vector<char> text(bytes.begin(), bytes.end());
  text.push_back('\0');
  // The document holds a 64 KiB node pool: it lives on the heap, not on a worker's stack.
  const auto document = std::make_unique<rapidxml::xml_document<>>();
  try {
    document->parse<0>(text.data());
  } catch (const rapidxml::parse_error& error) {
    result.outcome = DirServerOutcome::kUnreadable;
    result.detail = std::string("not XML: ") + error.what();
    return result;
  }
  rapidxml::xml_node<>* server = FirstElement(document.get(), "Server");
  if (server == nullptr) {
    result.outcome = DirServerOutcome::kNoServer;
    return result;
  }
  rapidxml::xml_node<>* dirServer = FirstElement(server, "DirServer");
  if (dirServer == nullptr) {
    result.outcome = DirServerOutcome::kNoDirServer;
    return result;
  }
  for (rapidxml::xml_node<>* child = dirServer->first_node(); child != nullptr; child = child->next_sibling()) {
    if (child->type() != rapidxml::node_element) continue;
    const rapidxml::xml_attribute<>* host = child->first_attribute("host");
    if (host == nullptr) continue;
    const auto match = versionMap.find(std::string(host->value(), host->value_size()));
    if (match != versionMap.end()) {
      result.outcome = DirServerOutcome::kFound;
      result.branchId = match->second;
      return result;
    }
  }
  return result;
}

}  // namespace Quovera
