#include "zlibfilter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "vfs_def.h"

namespace kyrrel {
namespace {

// The output starts at a multiple of the input (most data inflates less than this) and
// doubles while the stream keeps producing bytes, up to maxOutputSize: memory follows
// what the stream really decodes to, never the size a caller was told to expect.
constexpr uint64_t kInitialRatio = 8;
constexpr uint64_t kMinInitialOutput = 256 * 1024;

}  // namespace

// zlib's default level (-1) is level 6; libdeflate's level 6 is its counterpart.
constexpr int kCompressionLevel = 6;

struct ZlibFilter::Streams {
  libdeflate_compressor* compressor = nullptr;
  z_stream deflater{};
  bool deflaterReady = false;
  libdeflate_decompressor* inflater = nullptr;

  ~Streams() {
    libdeflate_free_compressor(compressor);
    if (deflaterReady) deflateEnd(&deflater);
    libdeflate_free_decompressor(inflater);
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

  // libdeflate writes the same format (RFC 1950) two to three times faster than zlib
  // at the same level. It gives up (0) when its stream would not fit the bound above,
  // which zlib's deflate always meets; such input goes to zlib.
  Streams& streams = *m_streams;
  if (streams.compressor == nullptr) streams.compressor = libdeflate_alloc_compressor(kCompressionLevel);
  if (streams.compressor != nullptr) {
    const size_t written = libdeflate_zlib_compress(streams.compressor, data, size, output.GetData(), bound);
    if (written != 0) {
      output.SetDataSize(static_cast<uint32_t>(written));
      return true;
    }
  }
  return DeflateWithZlib(data, size, static_cast<uint32_t>(bound), output);
}

bool ZlibFilter::DeflateWithZlib(const uint8_t* data, uint32_t size, uint32_t bound, Buffer& output) {
  // compress2() at Z_DEFAULT_COMPRESSION, with the state kept between calls instead of
  // being allocated for each one.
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
  s.avail_out = bound;
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) {
    SetLastError(VFS_ERROR_ZLIB_ENCODE);
    return false;
  }
  output.SetDataSize(static_cast<uint32_t>(s.total_out));
  return true;
}

bool ZlibFilter::Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t maxOutputSize) {
  if (!CheckCodecDecodeArguments(size, maxOutputSize)) return false;
  if (m_streams->inflater == nullptr) {
    m_streams->inflater = libdeflate_alloc_decompressor();
    if (m_streams->inflater == nullptr) {
      SetLastError(VFS_ERROR_MEMORY);
      return false;
    }
  }
  // The stream is inflated whole into the buffer (libdeflate, much faster than zlib's
  // inflate on whole buffers). When the buffer turns out too small, the stream really
  // produces that many bytes: the buffer doubles and the stream is inflated again.
  uint64_t capacity = std::min<uint64_t>(
      maxOutputSize, std::max<uint64_t>({kMinInitialOutput, uint64_t{size} * kInitialRatio, output.GetBufferSize()}));
  for (;;) {
    if (!output.SetBufferSize(static_cast<uint32_t>(capacity))) return false;
    size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(m_streams->inflater, data, size, output.GetData(),
                                                                static_cast<size_t>(capacity), &produced);
    if (result == LIBDEFLATE_SUCCESS) {
      output.SetDataSize(static_cast<uint32_t>(produced));
      return true;
    }
    // Damage, truncation, a preset dictionary, or a stream larger than maxOutputSize.
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity == maxOutputSize) {
      SetLastError(VFS_ERROR_ZLIB_DECODE);
      return false;
    }
    capacity = std::min<uint64_t>(maxOutputSize, capacity * 2);
  }
}

}  // namespace kyrrel
