// What the client's downloads return: the download's record, or an error whose code is
// the FailureCause and whose message is DescribeFailure's line. The error keeps the whole
// record too, for the caller that logs the response (ErrorText) or acts on a detail of it
// (a full disk, a stall, the status line).
#pragma once

#include <utility>

#include "common/result.h"
#include "storageclient/downloadresult.h"
#include "storageclient/failurecause.h"

namespace Nimbra::HttpClient {

struct TransferError : Common::Error {
  DownloadResult download;
};

using TransferResult = Common::Result<DownloadResult, TransferError>;

// download as a result: its record when it succeeded, else the error of its cause.
TransferResult ToResult(DownloadResult download);

// The record of a download whichever way it ended.
inline const DownloadResult& RecordOf(const TransferResult& result) {
  return result ? result.value() : result.error().download;
}
inline DownloadResult& RecordOf(TransferResult& result) { return result ? result.value() : result.error().download; }
inline DownloadResult RecordOf(TransferResult&& result) { return std::move(RecordOf(result)); }

}  // namespace Nimbra::HttpClient
