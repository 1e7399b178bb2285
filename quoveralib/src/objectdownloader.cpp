/*
 * Fetches objects from one bucket into files, memory buffers or byte ranges, and turns failed
 * transfers into short reasons. ToFile and ToBuffer retry up to kAttempts times, while Optional
 * and Range make a single attempt and hand back the transfer's record. One stop token, set through
 * SetStopToken, is shared by both clients and by the checks around the attempts, so a stopped
 * download is reported as cancelled and not as failed.
 */
#include "objectdownloader.h"

#include "quoveralib/pathrules.h"
#include "quoveralib/qvlog.h"
#include "writefailure.h"

namespace Quovera {
namespace {

using Nimbra::HttpClient::DownloadResult;

// What a success counts: the bytes that arrived, at least 1 (0 means failure).
int64_t Counted(uint64_t bytes) { return bytes == 0 ? 1 : static_cast<int64_t>(bytes); }

// A stalled attempt is told as it happens: it cost the stall time-out, and the next
// attempt may succeed without any other trace of it.
void NoteStall(const DownloadResult& result, const std::string& objectKey, int attempt, int attempts,
               int64_t stallSeconds) {
  if (!result.Stalled) return;
  QVLog::Instance().Warning("[ObjectDownloader] " + objectKey + ": nothing was received for " +
                            std::to_string(stallSeconds) + " s; attempt " + std::to_string(attempt + 1) + " of " +
                            std::to_string(attempts) + " was stopped");
}

void LogFailure(FailureLine line, const std::string& text) {
  if (line == FailureLine::kQuiet) {
    QVLog::Instance().QuietError(text);
  } else {
    QVLog::Instance().Error(text);
  }
}

// A transfer that ended before the length the response announced.
bool CutShort(const DownloadResult& result) {
  // A length of 0 or less gives nothing to compare with, so such a transfer never counts as cut
  // short. With 1000 bytes announced and 300 received, a transport error counts, but a digest
  // mismatch does not.
  return result.ContentLength > 0 && result.ReceivedBytes < result.ContentLength &&
         (result.ErrorKind == Nimbra::HttpClient::kDownloadTransportError ||
          result.ErrorKind == Nimbra::HttpClient::kDownloadTruncated);
}

}  // namespace

// The order of the checks decides the wording: a local write error wins over whatever ErrorKind
// says, and a short transfer wins over the transport error that ended it. A success without either
// gives an empty text.
std::string FailureReason(const DownloadResult& result) {
  using namespace Nimbra::HttpClient;
  if (result.LocalWriteError != 0) {
    return "cannot be written: " + std::error_code(result.LocalWriteError, std::generic_category()).message();
  }
  if (CutShort(result)) {
    return "truncated: " + std::to_string(result.ReceivedBytes) + " of " + std::to_string(result.ContentLength) +
           " bytes arrived";
  }
  switch (result.ErrorKind) {
    case kDownloadOk:
      return {};
    case kDownloadDigestMismatch:
      return "digest mismatch: md5 " + FoldAsciiCase(result.LocalMd5) + ", expected " + FoldAsciiCase(result.RemoteMd5);
    // Reached only when CutShort had no usable byte counts to show.
    case kDownloadTruncated:
      return "truncated";
    case kDownloadHttpError:
      if (result.HttpCode == 404) return "missing from the bucket: HTTP 404";
      return "refused by the storage service: HTTP " + std::to_string(result.HttpCode);
    case kDownloadTransportError: {
      // The transfer library's own text, without the detail lines that follow it.
      const std::string& message = result.TransportMessage;
      // Without a line end, find gives npos and substr keeps the whole message.
      return "transfer failed: " + message.substr(0, message.find('\n'));
    }
    default:
      return "failed";
  }
}

ObjectDownloader::ObjectDownloader(Nimbra::HttpClient::ZebConfig config, std::string bucket, uint64_t memoryLimit)
    : m_bucket(std::move(bucket)) {
  // config is this constructor's own copy, changed between the two constructions: the clients
  // differ only in how much they may download to memory.
  config.MaxMemoryDownload = memoryLimit;
  m_client = std::make_unique<Nimbra::HttpClient::ZebClient>(config);
  config.MaxMemoryDownload = kMaxOptionalObjectSize;
  m_optionalClient = std::make_unique<Nimbra::HttpClient::ZebClient>(config);
}

Nimbra::HttpClient::DownloadResult ObjectDownloader::Optional(const std::string& objectKey, ClientBuffer& buffer,
                                                              bool& cancelled) {
  cancelled = m_stop.stop_requested();
  if (cancelled) return {};
  buffer.Release();
  Nimbra::HttpClient::TransferResult got =
      m_optionalClient->DownloadToBuffer(m_bucket, objectKey, buffer.data, buffer.size, "");
  // A failed attempt leaves no partial bytes with the caller.
  if (!got) buffer.Release();
  // Asked again because the stop may come during the transfer; cancelled can therefore be true
  // even though the object arrived.
  cancelled = m_stop.stop_requested();
  return std::move(Nimbra::HttpClient::RecordOf(got));
}

Nimbra::HttpClient::DownloadResult ObjectDownloader::Range(const std::string& objectKey,
                                                           const Nimbra::HttpClient::TransferRange& range) {
  Nimbra::HttpClient::TransferResult got = m_client->DownloadRange(m_bucket, objectKey, range);
  return std::move(Nimbra::HttpClient::RecordOf(got));
}

void ObjectDownloader::SetStopToken(std::stop_token stop) {
  // Copies of a stop token share one stop state, so a single request reaches the attempt loops
  // here and the predicates of both clients.
  m_stop = stop;
  m_client->SetStopPredicate([stop] { return stop.stop_requested(); });
  m_optionalClient->SetStopPredicate([stop] { return stop.stop_requested(); });
}

FetchResult ObjectDownloader::ToFile(const std::string& objectKey, const std::string& localPath,
                                     const std::string& expectedDigest, FailureLine line) {
  DownloadResult first;
  std::string failure;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (m_stop.stop_requested()) return {0, true, false, {}};
    Nimbra::HttpClient::TransferResult got = m_client->DownloadToFile(localPath, m_bucket, objectKey, expectedDigest);
    if (got) {
      const DownloadResult& result = got.value();
      if (attempt == 0) {
        QVLog::Instance().Info("Downloaded: " + localPath + "    size: " + std::to_string(result.ContentLength));
      }
      // An empty object is a success too: 0 received bytes are returned as 1.
      return {Counted(static_cast<uint64_t>(result.ReceivedBytes)), false, false, {}};
    }
    DownloadResult& result = got.error().download;
    failure = FailureReason(result);
    if (result.LocalWriteError != 0) {
      // The disk, not the network, failed: another attempt would fail the same way.
      const uint64_t bytes = result.ContentLength > 0 ? static_cast<uint64_t>(result.ContentLength) : 0;
      QVLog::Instance().Error(
          WriteFailureText(FolderOf(localPath), bytes, std::error_code(result.LocalWriteError, std::generic_category())));
      // Only the first attempt's record is kept. If the disk fails on a later attempt, first still
      // holds the earlier network failure, while failure already names the disk.
      if (attempt == 0) first = std::move(result);
      break;
    }
    // Must come before the move below, which may empty the record that NoteStall reads.
    NoteStall(result, objectKey, attempt, kAttempts, m_client->Config().StallTimeout);
    if (attempt == 0) first = std::move(result);
  }
  // A stop during the last attempt ends the loop like a failure; this check reports it as
  // cancelled and skips the failure line.
  if (m_stop.stop_requested()) return {0, true, false, {}};
  // The log gets the first attempt's error, the caller the last attempt's reason; the two can
  // differ when the attempts failed in different ways.
  LogFailure(line, "Failed download file: " + localPath + " Error: " + first.ErrorText());
  FetchResult failed;
  failed.failure = failure;
  return failed;
}

FetchResult ObjectDownloader::ToBuffer(const std::string& objectKey, ClientBuffer& buffer,
                                       const std::string& expectedDigest, FailureLine line) {
  DownloadResult first;
  std::string failure;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (m_stop.stop_requested()) return {0, true, false, {}};
    // Each attempt starts from a released buffer, so nothing from an earlier download is left in
    // it.
    buffer.Release();
    Nimbra::HttpClient::TransferResult got =
        m_client->DownloadToBuffer(m_bucket, objectKey, buffer.data, buffer.size, expectedDigest);
    if (got) {
      if (attempt == 0) {
        QVLog::Instance().Info("Downloaded buffer: " + objectKey + "    size: " + std::to_string(got->ContentLength));
      }
      return {Counted(buffer.size), false, false, {}};
    }
    DownloadResult& result = got.error().download;
    buffer.Release();
    // Another attempt would meet the same limit, so this returns at once, with its own flag and
    // without a log line here.
    if (result.OverSizeLimit) return {0, false, true, {}};
    NoteStall(result, objectKey, attempt, kAttempts, m_client->Config().StallTimeout);
    failure = FailureReason(result);
    if (attempt == 0) first = std::move(result);
  }
  if (m_stop.stop_requested()) return {0, true, false, {}};
  LogFailure(line, "Failed download buffer: " + objectKey + " Error: " + first.ErrorText());
  FetchResult failed;
  failed.failure = failure;
  return failed;
}

}  // namespace Quovera
