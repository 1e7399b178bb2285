/*
 * Settles which digest a download is held to and compares it with LocalMd5, which the caller fills
 * in first. DigestsMatch wants both non-empty, so a download with no digest to compare ends as a
 * mismatch.
 */
#include "digestcheck.h"

#include "storageclient/digest.h"

namespace Nimbra::HttpClient {

void CheckDigest(DownloadResult& result, const std::string& expectedMd5) {
  if (!expectedMd5.empty()) {
    result.RemoteMd5 = expectedMd5;
  } else {
    const auto& headers = result.Response.Headers;
    auto meta = headers.find("x-zeb-meta-md5");
    if (meta != headers.end() && !meta->second.empty()) {
      result.RemoteMd5 = meta->second;
    } else {
      auto etag = headers.find("ETag");
      result.RemoteMd5 = etag != headers.end() ? etag->second : std::string();
    }
  }
  if (!DigestsMatch(result.RemoteMd5, result.LocalMd5)) result.SetError(kDownloadDigestMismatch);
}

}  // namespace Nimbra::HttpClient
