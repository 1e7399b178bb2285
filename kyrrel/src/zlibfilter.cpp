#include "zlibfilter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "vfs_def.h"

namespace kyrrel {
namespace {

// The output starts at a multiple of the input (most data inflates less than this) and
// doubles while the stream keeps producing bytes, up to maxOutputSize: memory follows
// what the stream really decodes to, never the size a caller was told to expect.
constexpr uint64_t kInitialRatio = 4;
constexpr uint64_t kMinInitialOutput = 64 * 1024;

}  // namespace

struct ZlibFilter::Streams {
  z_stream deflater{};
  z_stream inflater{};
  bool deflaterReady = false;
  bool inflaterReady = false;

  ~Streams() {
    if (deflaterReady) deflateEnd(&deflater);
    if (inflaterReady) inflateEnd(&inflater);
  }
};

ZlibFilter::ZlibFilter() : m_streams(std::make_unique<Streams>()) {}
ZlibFilter::~ZlibFilter() = default;

bool ZlibFilter::Encode(const uint8_t* data, uint32_t size, Buffer& output) {
  if (size == 0) {
    SetLastError(VFS_ERROR_FILTER_INPUT);
    return false;
  }
  // zlib's compress bound for a one-call compression.
  const uint64_t n = size;
  const uint64_t bound = n + (n >> 12) + (n >> 14) + (n >> 25) + 13;
  if (bound > UINT32_MAX) {
    SetLastError(VFS_ERROR_ZLIB_BOUND);
    return false;
  }
  if (!output.SetBufferSize(static_cast<uint32_t>(bound))) return false;

  // The same stream compress2() makes at Z_DEFAULT_COMPRESSION, with the state kept
  // between calls instead of being allocated for each one.
  z_stream& s = m_streams->deflater;
  if (!m_streams->deflaterReady) {
    if (deflateInit(&s, Z_DEFAULT_COMPRESSION) != Z_OK) {
      SetLastError(VFS_ERROR_ZLIB_ENCODE);
      return false;
    }
    m_streams->deflaterReady = true;
  } else if (deflateReset(&s) != Z_OK) {
    SetLastError(VFS_ERROR_ZLIB_ENCODE);
    return false;
  }
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = size;
  s.next_out = output.GetData();
  s.avail_out = static_cast<uInt>(bound);
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) {
    SetLastError(VFS_ERROR_ZLIB_ENCODE);
    return false;
  }
  output.SetDataSize(static_cast<uint32_t>(s.total_out));
  return true;
}

bool ZlibFilter::Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t maxOutputSize) {
  if (size == 0) {
    SetLastError(VFS_ERROR_FILTER_INPUT);
    return false;
  }
  if (maxOutputSize == 0) {
    SetLastError(VFS_ERROR_FILTER_OUTPUT_SIZE);
    return false;
  }
  uint64_t capacity = std::min<uint64_t>(
      maxOutputSize, std::max<uint64_t>({kMinInitialOutput, uint64_t{size} * kInitialRatio, output.GetBufferSize()}));
  if (!output.SetBufferSize(static_cast<uint32_t>(capacity))) return false;

  z_stream& s = m_streams->inflater;
  if (!m_streams->inflaterReady) {
    if (inflateInit(&s) != Z_OK) {
      SetLastError(VFS_ERROR_ZLIB_DECODE);
      return false;
    }
    m_streams->inflaterReady = true;
  } else if (inflateReset(&s) != Z_OK) {
    SetLastError(VFS_ERROR_ZLIB_DECODE);
    return false;
  }
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = size;
  s.next_out = output.GetData();
  s.avail_out = static_cast<uInt>(capacity);
  for (;;) {
    const int result = inflate(&s, Z_FINISH);
    if (result == Z_STREAM_END) break;
    // Anything but a full output (damage, truncation, a preset dictionary) fails, and so
    // does a stream that would inflate beyond maxOutputSize.
    const bool full = (result == Z_OK || result == Z_BUF_ERROR) && s.avail_out == 0;
    if (!full || capacity == maxOutputSize) {
      SetLastError(VFS_ERROR_ZLIB_DECODE);
      return false;
    }
    const uint64_t produced = capacity;
    capacity = std::min<uint64_t>(maxOutputSize, capacity * 2);
    Buffer grown;
    if (!grown.SetBufferSize(static_cast<uint32_t>(capacity))) return false;
    std::memcpy(grown.GetData(), output.GetData(), produced);
    output = std::move(grown);
    s.next_out = output.GetData() + produced;
    s.avail_out = static_cast<uInt>(capacity - produced);
  }
  output.SetDataSize(static_cast<uint32_t>(s.total_out));
  return true;
}

}  // namespace kyrrel
