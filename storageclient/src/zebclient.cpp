#include "storageclient/zebclient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "connectionpool.h"
#include "contentrange.h"
#include "digestcheck.h"
#include "localpath.h"
#include "port/memory.h"
#include "responseparser.h"
#include "storageclient/digest.h"
#include "storageclient/objectlimits.h"
#include "storageclient/zebdata.h"

namespace Nimbra::HttpClient {
namespace {

// The largest object a download accepts, announced or not.
constexpr curl_off_t kMaxObjectSize = static_cast<curl_off_t>(kMaxSingleGetSize);

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the write callback sees of one transfer.
struct BodyTarget {
  ZebData* sink = nullptr;
  curl_off_t limit = 0;
  Md5Pipeline* digest = nullptr;
  const ResponseInfo* response = nullptr;
  const TransferRange* range = nullptr;  // a range request: its body is checked before it is taken
  curl_off_t received = 0;
  bool overLimit = false;
  bool bodyChecked = false;
  std::string rangeProblem;  // why a range response's body was refused
  bool rangeIgnored = false;
  int refusedStatus = 0;     // a range response neither 206 nor 200
};

// Whether a response to a range request carries the range asked for; sets the reason
// when it does not. Only a 206 whose Content-Range is exactly the range qualifies.
bool AcceptRangeBody(BodyTarget& target) {
  const TransferRange& range = *target.range;
  const int status = StatusCodeOf(*target.response);
  if (status == 200) {
    target.rangeIgnored = true;
    target.rangeProblem = "the whole object was sent";
    return false;
  }
  if (status != 206) {
    target.refusedStatus = status;
    return false;
  }
  auto header = target.response->Headers.find("Content-Range");
  const std::optional<ContentRange> served =
      header != target.response->Headers.end() ? ParseContentRange(header->second) : std::nullopt;
  const uint64_t last = range.first + range.length - 1;
  if (!served || served->first != range.first || served->last != last ||
      (range.objectSize >= 0 && served->total != range.objectSize)) {
    target.rangeProblem = "Content-Range " +
                          (header != target.response->Headers.end() ? "\"" + header->second + "\"" : "missing") +
                          " for bytes " + std::to_string(range.first) + "-" + std::to_string(last);
    return false;
  }
  return true;
}

// The transfer library's receive buffer. Over TLS a read yields one record (16 KiB at
// most), so a larger buffer brings nothing; it is allocated at the start of every
// transfer and freed at its end, and from port::kMappedAllocationSize up that is a fresh
// mapping (page faults included) and an unmapping each time.
constexpr long kReceiveBufferSize = 64 * 1024;
static_assert(kReceiveBufferSize < static_cast<long>(port::kMappedAllocationSize));

size_t WriteBody(char* data, size_t itemSize, size_t itemCount, void* userData) {
  auto* target = static_cast<BodyTarget*>(userData);
  if (target->range != nullptr && !target->bodyChecked) {
    target->bodyChecked = true;
    if (!AcceptRangeBody(*target)) return static_cast<size_t>(-1);
  }
  if (!target->sink->IsOpen()) target->sink->Open();
  if (!target->sink->IsOpen()) return static_cast<size_t>(-1);
  // The transfer library only enforces its size limit on an announced length; a body
  // without one is cut off here at the same limit.
  const curl_off_t bytes = static_cast<curl_off_t>(itemSize * itemCount);
  if (bytes > target->limit - target->received) {
    target->overLimit = true;
    return static_cast<size_t>(-1);
  }
  target->received += bytes;
  const size_t written = target->sink->Write(data, itemSize, itemCount);
  if (target->digest != nullptr && written == itemCount) target->digest->Update(data, static_cast<size_t>(bytes));
  return written;
}

// Progress callback of a transfer with a stop predicate: non-zero aborts it.
int CheckStop(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(userData))() ? 1 : 0;
}

size_t ReceiveHeader(char* data, size_t itemSize, size_t itemCount, void* userData) {
  const size_t bytes = itemSize * itemCount;
  ParseHeaderLine(*static_cast<ResponseInfo*>(userData), std::string_view(data, bytes));
  return bytes;
}

// Whether a file download refused for its announced size is one to fetch in ranges: a
// 200 that announced more than the threshold and no more than any file may hold.
bool ShouldFetchInRanges(const DownloadResult& result, uint64_t threshold) {
  return threshold > 0 && result.OverSizeLimit && StatusCodeOf(result.Response) == 200 &&
         result.ContentLength > static_cast<int64_t>(threshold) &&
         static_cast<uint64_t>(result.ContentLength) <= kMaxDownloadableFileSize;
}

}  // namespace

ZebClient::ZebClient(const ZebConfig& config)
    : m_config(std::make_shared<const ZebConfig>(config)), m_connections(std::make_unique<ConnectionPool>()) {
  curl_global_init(CURL_GLOBAL_ALL);
}

ZebClient::~ZebClient() {
  m_connections.reset();  // share objects go before the library's global clean-up
  curl_global_cleanup();
}

TransferResult ZebClient::DownloadToBuffer(const std::string& bucket, const std::string& key, char*& buffer,
                                           uint32_t& size, const std::string& expectedMd5) {
  DownloadResult result;
  FetchObject(result, "", bucket, key, &buffer, &size, false, nullptr);
  if (!result.Succeeded()) return ToResult(std::move(result));

  result.ContentLength = ContentLengthOf(result.Response);
  if (result.ContentLength != static_cast<int64_t>(size)) result.SetError(kDownloadTruncated);
  if (result.ContentLength == 0) {
    std::free(buffer);
    buffer = nullptr;
    result.LocalMd5 = Md5OfBuffer(nullptr, 0);
  } else {
    result.LocalMd5 = Md5OfBuffer(buffer, size);
  }
  CheckDigest(result, expectedMd5);
  return ToResult(std::move(result));
}

TransferResult ZebClient::DownloadToFile(const std::string& localPath, const std::string& bucket,
                                         const std::string& key, const std::string& expectedMd5) {
  return ToResult(DownloadWhole(localPath, bucket, key, expectedMd5, m_config->ParallelDownloadThreshold));
}

DownloadResult ZebClient::DownloadWhole(const std::string& localPath, const std::string& bucket,
                                        const std::string& key, const std::string& expectedMd5,
                                        uint64_t rangesAbove) {
  // What stands at the path goes first, so that a link there is replaced, never written
  // through; missing folders are made when the file is opened.
  std::error_code ignored;
  std::filesystem::remove(ToFileSystemPath(localPath), ignored);

  DownloadResult result;
  // The digest is taken from the bytes as they are written, not by reading the file back.
  Md5Pipeline digest;
  FetchObject(result, localPath, bucket, key, nullptr, nullptr, true, &digest, nullptr, rangesAbove);
  // Also on failure: how much was being written when the file could not take it.
  result.ContentLength = ContentLengthOf(result.Response);
  if (ShouldFetchInRanges(result, rangesAbove)) {
    DownloadInRanges(result, localPath, bucket, key, static_cast<uint64_t>(result.ContentLength), expectedMd5);
    return result;
  }
  if (!result.Succeeded()) return result;

  // An empty body opened no sink: the empty file is made here.
  if (result.ReceivedBytes == 0) {
    ZebFile file(localPath, ZebFile::MissingFolders::kMake);
    file.Open();
    if (!file.IsOpen() || !file.Close()) {
      // Without the file the download did not succeed, empty or not.
      result.LocalWriteError = file.WriteError() != 0 ? file.WriteError() : EIO;
      result.CurlCode = CURLE_WRITE_ERROR;
      result.SetError(kDownloadTransportError);
      result.TransportMessage = std::error_code(result.LocalWriteError, std::generic_category()).message();
      return result;
    }
  }
  result.LocalMd5 = digest.Finish();
  CheckDigest(result, expectedMd5);
  return result;
}

TransferResult ZebClient::DownloadRange(const std::string& bucket, const std::string& key,
                                        const TransferRange& range) {
  return ToResult(FetchRange(bucket, key, range));
}

DownloadResult ZebClient::FetchRange(const std::string& bucket, const std::string& key, const TransferRange& range) {
  DownloadResult result;
  if (range.sink == nullptr || range.length == 0 || range.length > kMaxSingleGetSize ||
      range.first > kMaxDownloadableFileSize) {
    result.RangeProblem = "no range of 1 to " + std::to_string(kMaxSingleGetSize) + " bytes";
    result.SetError(kDownloadRangeError);
    return result;
  }
  FetchObject(result, "", bucket, key, nullptr, nullptr, false, nullptr, &range);
  auto header = result.Response.Headers.find("Content-Range");
  if (header != result.Response.Headers.end()) {
    if (const std::optional<ContentRange> served = ParseContentRange(header->second)) result.ObjectSize = served->total;
  }
  result.ContentLength = ContentLengthOf(result.Response);
  if (result.Succeeded() && static_cast<uint64_t>(result.ReceivedBytes) != range.length) {
    result.RangeProblem = std::to_string(result.ReceivedBytes) + " of " + std::to_string(range.length) + " bytes arrived";
    result.SetError(kDownloadRangeError);
  }
  return result;
}

void ZebClient::FetchObject(DownloadResult& result, const std::string& localPath, const std::string& bucket,
                            const std::string& key, char** buffer, uint32_t* size, bool toFile, Md5Pipeline* digest,
                            const TransferRange* range, uint64_t rangesAbove) {
  const ZebConfig& config = *m_config;
  HeaderMap headers{{"host", config.BuildHost(bucket)}};
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string authorization = BuildAuthorization(config.SecretId, config.SecretKey, "GET", key, now,
                                                       now + config.SignatureLifetime, headers);
  headers.emplace("Authorization", authorization);

  result = DownloadResult();
  Perform(result, BuildUrl(headers["host"], key), localPath, headers, buffer, size, toFile, digest, range, rangesAbove);
}

void ZebClient::Perform(DownloadResult& result, const std::string& url, const std::string& localPath,
                        const HeaderMap& headers, char** buffer, uint32_t* size, bool toFile, Md5Pipeline* digest,
                        const TransferRange* range, uint64_t rangesAbove) {
  const ZebConfig& config = *m_config;
  // Declared first, so that it ends last: the handle is reset only after the transfer's
  // buffers, lists and sink it points at are gone, and no call reaches it in between.
  ConnectionPool::Lease connections = m_connections->Acquire();
  CURL* curl = connections.Transfer();
  if (curl == nullptr) {
    result.CurlCode = CURLE_FAILED_INIT;
    result.SetError(kDownloadTransportError);
    result.TransportMessage = std::string(curl_easy_strerror(CURLE_FAILED_INIT)) + "\n";
    return;
  }

  std::unique_ptr<ZebData> ownedSink;
  ZebData* sink = range != nullptr ? range->sink : nullptr;
  ZebBuffer* bufferSink = nullptr;
  if (range != nullptr) {
    // The caller's sink.
  } else if (toFile) {
    ownedSink = std::make_unique<ZebFile>(localPath, ZebFile::MissingFolders::kMake);
    sink = ownedSink.get();
  } else {
    auto owned = std::make_unique<ZebBuffer>(*buffer);
    bufferSink = owned.get();
    sink = owned.get();
    ownedSink = std::move(owned);
  }
  char errorBuffer[CURL_ERROR_SIZE] = {};

  CURLcode code = CURLE_OK;
  Slist headerList;
  for (const auto& [name, value] : headers) {
    curl_slist* grown = curl_slist_append(headerList.get(), (name + ":" + value).c_str());
    if (grown == nullptr) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    (void)headerList.release();
    headerList.reset(grown);
  }
  Slist connectTo;
  if (!config.ConnectTo.empty()) {
    auto host = headers.find("host");
    const std::string mapping = (host != headers.end() ? host->second : std::string()) + ":443:" + config.ConnectTo;
    connectTo.reset(curl_slist_append(nullptr, mapping.c_str()));
    if (!connectTo) code = CURLE_OUT_OF_MEMORY;
  }

  ResponseInfo response;
  curl_off_t limit =
      toFile ? kMaxObjectSize
             : static_cast<curl_off_t>(std::min<uint64_t>(config.MaxMemoryDownload, kMaxObjectSize));
  if (range != nullptr) limit = static_cast<curl_off_t>(range->length);
  // An object announced above the threshold is refused before its body, to be fetched in
  // ranges instead; one that is not announced is taken up to the whole limit.
  curl_off_t announcedLimit = limit;
  if (range == nullptr && toFile && rangesAbove > 0)
    announcedLimit = std::min(limit, static_cast<curl_off_t>(rangesAbove));
  BodyTarget target;
  target.sink = sink;
  target.limit = limit;
  target.digest = digest;
  target.response = &response;
  target.range = range;
  const std::string rangeText =
      range != nullptr ? std::to_string(range->first) + "-" + std::to_string(range->first + range->length - 1) : "";
  const std::string proxy = config.GetProxy();

  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.ConnectTimeout));
  if (config.StallTimeout > 0) {
    // Less than a byte a second for that long: nothing arrives.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(config.StallTimeout));
  } else {
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(config.ConnectTimeout + config.ReceiveTimeout));
  }
  set(CURLOPT_MAXFILESIZE_LARGE, announcedLimit);
  if (range != nullptr) set(CURLOPT_RANGE, rangeText.c_str());
  set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  set(CURLOPT_HTTPHEADER, headerList.get());
  set(CURLOPT_HEADERFUNCTION, &ReceiveHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&response));
  set(CURLOPT_WRITEFUNCTION, &WriteBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&target));
  // The service and its stand-in speak HTTP/1.1, whose header names keep their case;
  // over HTTP/2 they would arrive in lower case and the lookups of "Content-Length" and
  // "ETag" would miss. A proxy's reply to CONNECT is not part of the response.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!proxy.empty()) set(CURLOPT_PROXY, proxy.c_str());
  // Settings beyond the transfer's own: a private trust anchor, a fixed address for the
  // endpoint, and connection reuse. Verification stays on in every case.
  if (!config.CaFile.empty()) set(CURLOPT_CAINFO, config.CaFile.c_str());
  if (!config.ConnectTo.empty()) set(CURLOPT_CONNECT_TO, connectTo.get());
  if (connections.Handle() != nullptr) set(CURLOPT_SHARE, connections.Handle());
  if (m_shouldStop) {
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &CheckStop);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&m_shouldStop));
    if (code == CURLE_OK && m_shouldStop()) code = CURLE_ABORTED_BY_CALLBACK;
  }

  if (code == CURLE_OK) code = curl_easy_perform(curl);
  if (code == CURLE_FILESIZE_EXCEEDED || target.overLimit) result.OverSizeLimit = true;
  // A response refused for its announced size, or one without a body, reached no body
  // check: its headers are all there to judge it by.
  if (range != nullptr && !target.bodyChecked && StatusCodeOf(response) != 0) {
    target.bodyChecked = true;
    (void)AcceptRangeBody(target);
  }
  // A refused range response is the range's fault, not the transfer's: its kind comes first.
  if (target.refusedStatus != 0) {
    result.HttpCode = target.refusedStatus;
    result.SetError(kDownloadHttpError);
  } else if (!target.rangeProblem.empty()) {
    result.HttpCode = StatusCodeOf(response);
    result.RangeIgnored = target.rangeIgnored;
    result.RangeProblem = target.rangeProblem;
    result.SetError(kDownloadRangeError);
  }
  // Bytes still buffered reach the file only now: a transfer whose bytes did not all
  // reach it failed, however the transfer itself ended.
  if (!sink->Close() && code == CURLE_OK) code = CURLE_WRITE_ERROR;
  result.LocalWriteError = sink->WriteError();

  if (code == CURLE_OPERATION_TIMEDOUT && config.StallTimeout > 0) {
    // Past connecting (a reused connection may show no time for it, but then has no
    // connecting to time out), only the low-speed limit ends a transfer this way.
    curl_off_t connected = 0;
    const bool pastConnect =
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &connected) == CURLE_OK && connected > 0;
    result.Stalled = pastConnect || std::string_view(errorBuffer).starts_with("Operation too slow");
  }
  if (code != CURLE_OK) {
    result.CurlCode = code;
    result.SetError(kDownloadTransportError);
    result.TransportMessage = std::string(curl_easy_strerror(code)) + "\n" + errorBuffer;
    if (result.LocalWriteError != 0) {
      if (errorBuffer[0] != '\0') result.TransportMessage += "\n";
      result.TransportMessage += std::error_code(result.LocalWriteError, std::generic_category()).message();
    }
  } else {
    long httpCode = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpCode);
    result.HttpCode = static_cast<int>(httpCode);
    if (httpCode != (range != nullptr ? 206 : 200)) result.SetError(kDownloadHttpError);
  }
  result.Response = std::move(response);
  result.ReceivedBytes = target.received;

  if (bufferSink != nullptr) *size = bufferSink->Size();
}

}  // namespace Nimbra::HttpClient
