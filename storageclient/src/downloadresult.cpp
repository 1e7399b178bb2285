/*
 * Builds the text for a download's ErrorKind from the fields that belong to that kind. Each call
 * overwrites Message and returns it, so the text follows the result's current fields.
 */
#include "storageclient/downloadresult.h"

namespace Nimbra::HttpClient {

std::string DownloadResult::ErrorText() {
  switch (ErrorKind) {
    case kDownloadTransportError:
      Message = TransportMessage;
      break;
    case kDownloadDigestMismatch:
      Message = "The remote/given file: " + RemoteMd5 + "\n" + "The local file: " + LocalMd5;
      break;
    case kDownloadTruncated:
      Message = "Downloaded buffer truncated";
      break;
    case kDownloadRangeError:
      Message = "Range not served as asked: " + RangeProblem;
      break;
    case kDownloadOk:
    case kDownloadHttpError: {
      std::string text = Response.StatusLine + "\n";
      for (const auto& [name, value] : Response.Headers) text += name + ":" + value + "\n";
      Message = std::move(text);
      break;
    }
    // Any other kind clears Message, so that text from an earlier call does not linger.
    default:
      Message.clear();
      break;
  }
  return Message;
}

}  // namespace Nimbra::HttpClient
