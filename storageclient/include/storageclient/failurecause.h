// What a failed download ran into, told apart for the people who have to act on it: the
// network, the trust in the service's certificate, the service's answer or the bytes.
#pragma once

#include <string>
#include <system_error>

#include "storageclient/downloadresult.h"

namespace Nimbra::HttpClient {

enum class FailureCause {
  kNone,            // the download succeeded
  kUnreachable,     // no connection: nothing listening, no route, the name does not resolve
  kTimedOut,        // connecting or the whole transfer took too long
  kStalled,         // the transfer received nothing for the stall time-out
  kUntrusted,       // the service's certificate is not trusted or does not name the host
  kSecureChannel,   // another failure of the secure connection
  kRefused,         // 403: the service refused the request's signature or access key
  kNotFound,        // 404: no such object (or no such bucket)
  kHttpStatus,      // another status than 200
  kDamaged,         // the bytes do not match their digest or their announced length
  kTooLarge,        // larger than the download accepts
  kLocalWrite,      // the local file could not take the bytes
  kStopped,         // the owner stopped the transfer
  kTransfer,        // any other transfer failure
};

FailureCause CauseOf(const DownloadResult& result);

// The category of the causes as error codes (kNone is no error); its messages are short
// stable names ("unreachable", "not-found", ...), for logs and machines.
const std::error_category& FailureCategory();
std::error_code make_error_code(FailureCause cause);

// The cause as one line for a person, with the transfer library's own detail where it
// has one: never the response's headers. Empty for a success.
std::string DescribeFailure(const DownloadResult& result);

}  // namespace Nimbra::HttpClient

template <>
struct std::is_error_code_enum<Nimbra::HttpClient::FailureCause> : std::true_type {};
