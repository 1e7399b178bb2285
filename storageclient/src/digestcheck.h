// The digest check of a whole-object download.
#pragma once

#include <string>

#include "storageclient/downloadresult.h"

namespace Nimbra::HttpClient {

// Sets LocalMd5's counterpart and the error kind: the caller's digest when one is given,
// else the service's "x-zeb-meta-md5" when not empty, else its "ETag".
void CheckDigest(DownloadResult& result, const std::string& expectedMd5);

}  // namespace Nimbra::HttpClient
