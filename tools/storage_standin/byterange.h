// The stand-in's reading of a request's Range header: one range of bytes of an object.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace standin {

struct ByteRange {
  uint64_t first = 0;
  uint64_t length = 0;  // at least 1
};

enum class RangeRequest {
  kWhole,          // no Range header, or one the server may ignore (other units, several ranges)
  kRange,          // one satisfiable range
  kUnsatisfiable,  // one range that starts at or beyond the object's end: 416
};

// Reads "bytes=A-B", "bytes=A-" and "bytes=-N" against an object of size bytes; B past the
// end is cut to the end. Several ranges are answered with the whole object, which a
// server may do. Malformed text is kWhole as well.
RangeRequest ParseRange(std::string_view header, uint64_t size, ByteRange& range);

}  // namespace standin
