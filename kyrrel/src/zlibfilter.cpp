#include "zlibfilter.h"

#include <zlib.h>

#include <algorithm>

#include "vfs_def.h"

namespace kyrrel {
namespace {

// Deflate cannot expand more than 1032:1 (a 258-byte match costs at least two bits),
// so a valid stream of n bytes never inflates beyond this bound. Reserving no more than
// it keeps a hostile size field from costing memory the stream cannot fill.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 4096;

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
  const uint32_t reserve =
      static_cast<uint32_t>(std::min<uint64_t>(maxOutputSize, size * kMaxInflateRatio + kInflateSlack));
  if (!output.SetBufferSize(reserve)) return false;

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
  s.avail_out = reserve;
  // One call with the whole input and the whole output: anything but the end of the
  // stream (damage, truncation, a preset dictionary, no room left) is a failure.
  if (inflate(&s, Z_FINISH) != Z_STREAM_END) {
    SetLastError(VFS_ERROR_ZLIB_DECODE);
    return false;
  }
  output.SetDataSize(static_cast<uint32_t>(s.total_out));
  return true;
}

}  // namespace kyrrel
