/*
 * Boils a finished download down to one FailureCause and a sentence that explains it. CauseOf
 * decides from the error kind, the flags and the library's code; DescribeFailure asks it again for
 * the wording, so cause and text agree. ToResult packs both with the download itself into a
 * TransferError, or passes a successful download through. The error category gives each cause a
 * short fixed word.
 */
#include "storageclient/failurecause.h"

#include <curl/curl.h>

#include <utility>

#include "storageclient/transferresult.h"

namespace Nimbra::HttpClient {
namespace {

// The library's detail (its error buffer), or else its text for the code; on one line.
std::string TransferDetail(const DownloadResult& result) {
  const std::string& message = result.TransportMessage;
  const size_t newline = message.find('\n');
  // Perform writes the code's text, a newline, then the error buffer. With an empty buffer,
  // "Timeout was reached" and its newline leave nothing here, and the next line falls back to
  // "Timeout was reached".
  std::string detail = newline == std::string::npos ? message : message.substr(newline + 1);
  if (detail.empty()) detail = message.substr(0, newline);
  // A local write error may follow on a further line; turning its line end into a space keeps that
  // text in the detail.
  for (char& c : detail) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!detail.empty() && detail.back() == ' ') detail.pop_back();
  return detail;
}

// The status line without its line end.
std::string Status(const DownloadResult& result) {
  std::string status = result.Response.StatusLine;
  while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
  // With no status line received, a code of 404 gives "status 404".
  return status.empty() ? "status " + std::to_string(result.HttpCode) : status;
}

class FailureCauseCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "storage"; }
  std::string message(int value) const override {
    switch (static_cast<FailureCause>(value)) {
      case FailureCause::kNone:
        return "ok";
      case FailureCause::kUnreachable:
        return "unreachable";
      case FailureCause::kTimedOut:
        return "timed-out";
      case FailureCause::kStalled:
        return "stalled";
      case FailureCause::kUntrusted:
        return "untrusted";
      case FailureCause::kSecureChannel:
        return "secure-channel";
      case FailureCause::kRefused:
        return "refused";
      case FailureCause::kNotFound:
        return "not-found";
      case FailureCause::kHttpStatus:
        return "http-status";
      case FailureCause::kDamaged:
        return "damaged";
      case FailureCause::kTooLarge:
        return "too-large";
      case FailureCause::kLocalWrite:
        return "local-write";
      case FailureCause::kStopped:
        return "stopped";
      case FailureCause::kTransfer:
        break;
    }
    // kTransfer and values outside the enumeration both end here.
    return "transfer";
  }
};

}  // namespace

const std::error_category& FailureCategory() {
  // Error codes compare categories by address, so every caller must get this one object.
  static const FailureCauseCategory category;
  return category;
}

std::error_code make_error_code(FailureCause cause) { return {static_cast<int>(cause), FailureCategory()}; }

TransferResult ToResult(DownloadResult download) {
  if (download.Succeeded()) return download;
  TransferError error;
  error.code = CauseOf(download);
  error.message = DescribeFailure(download);
  // Moved last, because the cause and the message above are read from download.
  error.download = std::move(download);
  return Common::Fail(std::move(error));
}

// Settles the kinds that name their cause by themselves first; transport and range errors go on to
// the flags and then to the library's code. The order decides when several apply.
FailureCause CauseOf(const DownloadResult& result) {
  switch (result.ErrorKind) {
    case kDownloadOk:
      return FailureCause::kNone;
    case kDownloadHttpError:
      if (result.HttpCode == 403) return FailureCause::kRefused;
      if (result.HttpCode == 404) return FailureCause::kNotFound;
      return FailureCause::kHttpStatus;
    case kDownloadDigestMismatch:
    case kDownloadTruncated:
      return FailureCause::kDamaged;
    default:
      break;
  }
  // These fields say more than the library's code and must be asked before it. A full disk ends as
  // CURLE_WRITE_ERROR and would read as kTransfer; a stall ends as CURLE_OPERATION_TIMEDOUT and
  // would read as kTimedOut.
  if (result.LocalWriteError != 0) return FailureCause::kLocalWrite;
  if (result.OverSizeLimit) return FailureCause::kTooLarge;
  if (result.Stalled) return FailureCause::kStalled;
  switch (result.CurlCode) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureCause::kUnreachable;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureCause::kTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return FailureCause::kUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return FailureCause::kSecureChannel;
    case CURLE_ABORTED_BY_CALLBACK:
      return FailureCause::kStopped;
    // Codes without a case, CURLE_WRITE_ERROR among them, count as a general transfer failure.
    default:
      return FailureCause::kTransfer;
  }
}

// Service answers are explained by their status line, connection and file failures by the
// library's detail; a few causes need neither.
std::string DescribeFailure(const DownloadResult& result) {
  switch (CauseOf(result)) {
    case FailureCause::kNone:
      return "";
    case FailureCause::kUnreachable:
      return "the storage service cannot be reached (" + TransferDetail(result) + ")";
    case FailureCause::kTimedOut:
      return "the storage service did not answer in time (" + TransferDetail(result) + ")";
    case FailureCause::kStalled:
      return "the storage service stopped sending (" + TransferDetail(result) + ")";
    case FailureCause::kUntrusted:
      return "the storage service's certificate is not trusted (" + TransferDetail(result) + ")";
    case FailureCause::kSecureChannel:
      return "the secure connection to the storage service failed (" + TransferDetail(result) + ")";
    case FailureCause::kRefused:
      return "the storage service refused the signature (" + Status(result) + ")";
    case FailureCause::kNotFound:
      return "the storage service has no such object (" + Status(result) + ")";
    case FailureCause::kHttpStatus:
      return "the storage service answered " + Status(result);
    case FailureCause::kDamaged:
      // kDamaged covers two kinds, so the error kind is asked again to tell them apart.
      return result.ErrorKind == kDownloadTruncated ? "the object arrived truncated"
                                                    : "the object arrived with another digest than expected";
    case FailureCause::kTooLarge:
      return "the object is larger than the download accepts";
    case FailureCause::kLocalWrite:
      return "the local file cannot take the bytes (" + TransferDetail(result) + ")";
    case FailureCause::kStopped:
      return "the transfer was stopped";
    case FailureCause::kTransfer:
      break;
  }
  return "the transfer failed (" + TransferDetail(result) + ")";
}

}  // namespace Nimbra::HttpClient
