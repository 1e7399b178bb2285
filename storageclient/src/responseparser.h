// Turns the header lines of a response into a ResponseInfo.
#pragma once

#include <cstdint>
#include <string_view>

#include "storageclient/downloadresult.h"

namespace Nimbra::HttpClient {

// Takes one received header line (with its line end). "\r\n" is ignored; a line without
// ':' becomes the status line; otherwise the name is the text before the first ':' and the
// value the text after it without '"', CR and LF and without a space in its first or last
// position. The first value of a name is kept.
void ParseHeaderLine(ResponseInfo& info, std::string_view line);

// The "Content-Length" header read as an unsigned decimal; -1 when it is missing, empty,
// not all digits, or too large for 63 bits.
int64_t ContentLengthOf(const ResponseInfo& info);

}  // namespace Nimbra::HttpClient
