// The outcome of one download: HTTP and transfer codes, the first error kind, the
// response's status line and headers, and the digests that were compared.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Nimbra::HttpClient {

// The response's status line and headers as they arrived.
struct ResponseInfo {
  std::string StatusLine;                      // last line without a colon, with its line end
  std::map<std::string, std::string> Headers;  // first value of each (case-sensitive) name
};

// Error kinds of DownloadResult.
enum DownloadErrorKind : int {
  kDownloadOk = 0,
  kDownloadTransportError = 1,  // no connection, TLS, time-out, aborted write, size limit
  kDownloadHttpError = 2,       // status other than 200
  kDownloadDigestMismatch = 4,  // received bytes do not match the digest
  kDownloadTruncated = 6,       // memory download shorter or longer than Content-Length
  kDownloadRangeError = 7,      // a range not served as asked (see RangeProblem)
};

// A plain value; not synchronised.
struct DownloadResult {
  int HttpCode = 0;
  int CurlCode = 0;
  int ErrorKind = kDownloadOk;
  std::string TransportMessage;
  ResponseInfo Response;
  std::string Message;
  std::string LocalMd5;
  std::string RemoteMd5;
  int64_t ContentLength = 0;
  // The body bytes that arrived: after a success, what the file or buffer holds.
  int64_t ReceivedBytes = 0;
  // The object is larger than the download accepts (see ZebConfig::MaxMemoryDownload).
  bool OverSizeLimit = false;
  // The system's error number when the local file could not take the bytes (a full disk:
  // ENOSPC); the kind is then kDownloadTransportError. 0 otherwise.
  int LocalWriteError = 0;
  // The transfer received nothing for ZebConfig::StallTimeout and was aborted (kind 1).
  bool Stalled = false;
  // Range downloads: the service answered the whole object (200) instead of the range.
  bool RangeIgnored = false;
  // Range downloads: what was wrong with the range served (kind kDownloadRangeError).
  std::string RangeProblem;
  // The object's whole size when a response told it (Content-Range, or a download in
  // ranges); -1 otherwise.
  int64_t ObjectSize = -1;

  bool Succeeded() const { return ErrorKind == kDownloadOk; }
  // Records kind unless an error was recorded before: the first error wins.
  void SetError(int kind) {
    if (ErrorKind == kDownloadOk) ErrorKind = kind;
  }
  // A description of the outcome for logs; also kept in Message.
  std::string ErrorText();
};

}  // namespace Nimbra::HttpClient
