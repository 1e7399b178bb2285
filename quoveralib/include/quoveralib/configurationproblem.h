// Why a configuration document could not be had or used, for the person at the screen:
// one line naming the cause and what to check. The configuration manager keeps one for
// each document that failed, so front ends show the cause, not only the log.
#pragma once

#include <string>

#include "storageclient/transferresult.h"

namespace Quovera {

struct ConfigurationProblem {
  // A short stable name of the cause ("signature-refused", "document-missing", ...);
  // empty when there is no problem.
  std::string code;
  std::string text;  // the cause and what to check, on one line
  bool Empty() const { return code.empty(); }
};

// The downloaded document a problem is about, as the user would look for it.
struct DocumentRef {
  std::string key;        // its object key, e.g. "/main.yaml"
  std::string what;       // what it is, e.g. "the dynamic configuration"
  std::string namedWhere; // where its key is set, e.g. "ConfigFile of vortana-test in /main.yaml"
};

// A download of document that failed: its cause and what to check.
ConfigurationProblem DownloadProblem(const Nimbra::HttpClient::TransferError& failure, const DocumentRef& document);
// The document arrived but cannot be used (code "document-unusable"); detail: why.
ConfigurationProblem UnusableDocument(const DocumentRef& document, const std::string& detail);
// The document's key is not one the program fetches (code "key-refused").
ConfigurationProblem RefusedKey(const DocumentRef& document);

// The static configuration: no package at path, a package that cannot be read, a
// document that cannot be used, settings the storage client cannot take.
ConfigurationProblem NoStaticConfiguration(const std::string& path);
ConfigurationProblem UnreadableStaticConfiguration(const std::string& path);
ConfigurationProblem UnusableStaticConfiguration(const std::string& path, const std::string& detail);

// The first line of text, without its line end: a message that may carry a document.
std::string FirstLine(const std::string& text);

}  // namespace Quovera
