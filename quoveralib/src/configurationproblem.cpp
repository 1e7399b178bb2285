/*
 * Turns failures into a ConfigurationProblem, which pairs a short code with a sentence saying what
 * went wrong and what to check. DownloadProblem derives both parts from the cause that CauseOf
 * finds in the transfer result. The other builders each have a fixed code and wrap the path, key
 * or detail they are given.
 */
#include "quoveralib/configurationproblem.h"

#include "storageclient/failurecause.h"

namespace Quovera {
namespace {

using Nimbra::HttpClient::FailureCause;

// Ends in a space because the package path is appended to it directly.
const char* kMakeStatic = "arvendel-mkqvc <yaml file> ";

// The QVC keys, the document and the network, by what a cause points at.
std::string WhatToCheck(FailureCause cause, const DocumentRef& document) {
  // There is no default label, so a compiler that warns about unhandled enumerators points out a
  // cause added later. Until it gets a case, such a cause falls through to "see the log".
  switch (cause) {
    case FailureCause::kUnreachable:
      return "check ConnectTo, Region and DomainSuffix in QVC, the network, and that the storage service runs";
    case FailureCause::kTimedOut:
      return "check the network and ConnectTo in QVC";
    case FailureCause::kStalled:
      return "check the network, then try again";
    case FailureCause::kUntrusted:
      return "check CaFile in QVC (and DomainSuffix: the certificate must name the bucket's host)";
    case FailureCause::kSecureChannel:
      return "check CaFile and ConnectTo in QVC";
    case FailureCause::kRefused:
      return "check SecretId/SecretKey in QVC and the system clock";
    case FailureCause::kNotFound:
      return "check " + document.namedWhere;
    case FailureCause::kHttpStatus:
    case FailureCause::kDamaged:
    case FailureCause::kTransfer:
      return "try again later";
    case FailureCause::kTooLarge:
      return "check " + document.namedWhere;
    case FailureCause::kLocalWrite:
    case FailureCause::kStopped:
    case FailureCause::kNone:
      break;
  }
  return "see the log";
}

// Grouped differently from WhatToCheck, so a new cause needs a place in both: kTransfer has its
// own advice there but shares "download-failed" with kLocalWrite and kStopped here. kNone gives an
// empty code.
const char* CodeOf(FailureCause cause) {
  switch (cause) {
    case FailureCause::kNone:
      return "";
    case FailureCause::kUnreachable:
      return "unreachable";
    case FailureCause::kTimedOut:
      return "timed-out";
    case FailureCause::kStalled:
      return "stalled";
    case FailureCause::kUntrusted:
      return "untrusted-certificate";
    case FailureCause::kSecureChannel:
      return "secure-connection-failed";
    case FailureCause::kRefused:
      return "signature-refused";
    case FailureCause::kNotFound:
      return "document-missing";
    case FailureCause::kHttpStatus:
      return "service-error";
    case FailureCause::kDamaged:
      return "document-damaged";
    case FailureCause::kTooLarge:
      return "document-too-large";
    case FailureCause::kLocalWrite:
    case FailureCause::kStopped:
    case FailureCause::kTransfer:
      break;
  }
  return "download-failed";
}

std::string Named(const DocumentRef& document) { return document.key + " (" + document.what + ")"; }

}  // namespace

std::string FirstLine(const std::string& text) {
  // Without a newline find returns npos, and substr then takes the whole text. Carriage returns at
  // the end are cut next, so "404 Not Found\r\n" becomes "404 Not Found".
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

ConfigurationProblem DownloadProblem(const Nimbra::HttpClient::TransferError& failure, const DocumentRef& document) {
  const Nimbra::HttpClient::DownloadResult& result = failure.download;
  const FailureCause cause = Nimbra::HttpClient::CauseOf(result);
  // The transfer's own message is the starting point. It is replaced for a missing object,
  // extended with the document's name for a damaged or oversized document or an HTTP status, and
  // left alone for the other causes, such as a time-out.
  std::string text = failure.message;
  // Where the service answered, the answer is about this document.
  if (cause == FailureCause::kNotFound) {
    text = "the bucket has no object " + document.key + ", " + document.what + " (" +
           FirstLine(result.Response.StatusLine) + ")";
  } else if (cause == FailureCause::kDamaged || cause == FailureCause::kTooLarge ||
             cause == FailureCause::kHttpStatus) {
    text += " for " + Named(document);
  }
  // The advice always comes last: a damaged document gives the code "document-damaged" and a text
  // of the form "<message> for <key> (<what>): try again later".
  return {CodeOf(cause), text + ": " + WhatToCheck(cause, document)};
}

ConfigurationProblem UnusableDocument(const DocumentRef& document, const std::string& detail) {
  // The detail may be a parser's message of several lines; only its first line goes in, which
  // keeps the detail from breaking the sentence.
  return {"document-unusable", Named(document) + " cannot be used (" + FirstLine(detail) +
                                   "): correct it in the bucket"};
}

ConfigurationProblem RefusedKey(const DocumentRef& document) {
  // The key stands in quotes so that an empty one is still visible in the message.
  return {"key-refused", "the object key of " + document.what + " is refused (\"" + document.key + "\"): check " +
                             document.namedWhere};
}

ConfigurationProblem NoStaticConfiguration(const std::string& path) {
  // The path appears twice, first as the place that was looked at and then as the last argument of
  // the command, so only the YAML file has to be filled in.
  return {"no-static-configuration", "no static configuration is beside the program (" + path +
                                         "): make one with " + kMakeStatic + path};
}

ConfigurationProblem UnreadableStaticConfiguration(const std::string& path) {
  return {"static-configuration-unreadable", "the static configuration " + path +
                                                 " cannot be read as a package: make it again with " + kMakeStatic +
                                                 path};
}

ConfigurationProblem UnusableStaticConfiguration(const std::string& path, const std::string& detail) {
  return {"static-configuration-unusable", "the static configuration " + path + " cannot be used (" +
                                               FirstLine(detail) + "): make it again with " + kMakeStatic + path};
}

}  // namespace Quovera
