// MD5 digests of many files on all threads. Small files are read whole into a thread's
// Md5Batch and hashed side by side in vector lanes; larger ones are streamed one by one.
#pragma once

#include <string>
#include <vector>

namespace Quovera {

// The digest of each file, as 32 lower-case hexadecimal digits, in the order of paths;
// "" for a path that holds no regular file (a link is not followed) or one that cannot be
// read to its end.
std::vector<std::string> FileDigests(const std::vector<std::string>& paths);

}  // namespace Quovera
