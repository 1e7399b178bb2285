// MD5 digests of downloaded bytes, as 32 upper-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Nimbra::HttpClient {

std::string Md5OfBuffer(const char* data, size_t size);
// The digest of the file's bytes; empty when the file cannot be read to its end.
std::string Md5OfFile(const std::string& path);
// True when both digests are non-empty and equal apart from ASCII case.
bool DigestsMatch(std::string_view expected, std::string_view local);

}  // namespace Nimbra::HttpClient
