#include "lzmafilter.h"

#include <lzma.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "coding.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

constexpr uint32_t kPreset = 5;
constexpr uint32_t kMinDictionary = 4096;  // the smallest dictionary an LZMA decoder uses

// Coders whose dictionary is at most this large keep their memory for the next call;
// larger ones give it back, so a package does not hold hundreds of MiB after one big file.
constexpr uint64_t kKeepEncoderDictionary = 256u << 10;
constexpr uint64_t kKeepDecoderDictionary = 1u << 20;

// Decoded output up to this size is reserved at once; above it the output starts at a
// multiple of the input and doubles as the stream produces bytes.
constexpr uint64_t kDirectReserve = 1u << 20;
constexpr uint64_t kInitialRatio = 8;

// A power of two no smaller than need (and than the decoder minimum), capped at cap
// unless need itself is larger. Equal sizes from call to call let liblzma reuse memory.
uint32_t RoundDictionary(uint64_t need, uint64_t cap) {
  need = std::max<uint64_t>(need, kMinDictionary);
  const uint64_t rounded = std::bit_ceil(need);
  return static_cast<uint32_t>(std::min<uint64_t>(std::max(need, std::min(rounded, cap)), UINT32_MAX));
}

// The x86 filter converts only a E8/E9 byte whose fourth following byte is 00 or FF.
// Without such a pattern the filtered input equals the plain one, both compress alike
// and the plain result wins the tie, so the filtered pass can be skipped.
bool X86FilterMayChange(const uint8_t* data, uint32_t size) {
  if (size < 5) return false;
  for (uint32_t i = 0; i + 4 < size; ++i)
    if ((data[i] & 0xFE) == 0xE8 && (data[i + 4] == 0x00 || data[i + 4] == 0xFF)) return true;
  return false;
}

void EndStream(lzma_stream& stream) {
  lzma_end(&stream);
  stream = LZMA_STREAM_INIT;
}

}  // namespace

struct LZMAFilter::Coders {
  lzma_stream plainEncoder = LZMA_STREAM_INIT;
  lzma_stream x86Encoder = LZMA_STREAM_INIT;
  lzma_stream plainDecoder = LZMA_STREAM_INIT;
  lzma_stream x86Decoder = LZMA_STREAM_INIT;

  ~Coders() {
    lzma_end(&plainEncoder);
    lzma_end(&x86Encoder);
    lzma_end(&plainDecoder);
    lzma_end(&x86Decoder);
  }
};

LZMAFilter::LZMAFilter() : m_coders(std::make_unique<Coders>()) {}
LZMAFilter::~LZMAFilter() = default;

namespace {

// Compresses size bytes into out[0, outSize) as a raw LZMA stream without end marker,
// after the x86 filter when x86. False when liblzma fails or the output does not fit.
bool RawEncode(lzma_stream& stream, bool x86, const lzma_options_lzma& options, const uint8_t* data,
               uint32_t size, uint8_t* out, uint64_t outSize, uint64_t& produced) {
  lzma_options_bcj bcj{};  // start offset 0, as the LZMA-86 layout expects
  lzma_filter filters[3];
  int i = 0;
  if (x86) filters[i++] = {LZMA_FILTER_X86, &bcj};
  filters[i++] = {LZMA_FILTER_LZMA1EXT, const_cast<lzma_options_lzma*>(&options)};
  filters[i] = {LZMA_VLI_UNKNOWN, nullptr};
  // A stream that failed before (no room, say) is simply set up afresh.
  bool ok = lzma_raw_encoder(&stream, filters) == LZMA_OK;
  if (ok) {
    stream.next_in = data;
    stream.avail_in = size;
    stream.next_out = out;
    stream.avail_out = outSize;
    lzma_ret ret;
    while ((ret = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK && stream.avail_out != 0) {
    }
    ok = ret == LZMA_STREAM_END;
    produced = outSize - stream.avail_out;
  }
  if (options.dict_size > kKeepEncoderDictionary) EndStream(stream);
  return ok;
}

}  // namespace

bool LZMAFilter::Encode(const uint8_t* data, uint32_t size, Buffer& output) {
  if (size == 0) {
    SetLastError(VFS_ERROR_FILTER_INPUT);
    return false;
  }
  const uint32_t reserve = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{size} / 20 * 21 + 65536, UINT32_MAX));
  if (!output.SetBufferSize(reserve)) return false;

  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, kPreset)) {
    SetLastError(VFS_ERROR_LZMA_ENCODE);
    return false;
  }
  // The header announces the 16 MiB dictionary; a smaller input cannot use more history
  // than its own size, so the encoder's window is cut to it (same stream format, far less
  // memory to set up per call).
  options.dict_size = std::min(kLzmaDictionarySize, RoundDictionary(size, kLzmaDictionarySize));
  options.ext_flags = 0;  // no end marker

  uint8_t header[kLzma86HeaderSize];
  header[0] = 0;
  header[1] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
  StoreLe32(header + 2, kLzmaDictionarySize);
  StoreLe64(header + 6, size);

  const uint64_t room = reserve - kLzma86HeaderSize;
  uint64_t plainSize = 0;
  const bool plainOk =
      RawEncode(m_coders->plainEncoder, false, options, data, size, output.GetData() + kLzma86HeaderSize, room, plainSize);

  bool useFiltered = false;
  Buffer filtered;
  uint64_t filteredSize = 0;
  if (X86FilterMayChange(data, size)) {
    if (!filtered.SetBufferSize(reserve)) return false;
    const uint64_t filteredRoom = plainOk ? plainSize : room;  // only a smaller result is of use
    useFiltered = RawEncode(m_coders->x86Encoder, true, options, data, size,
                            filtered.GetData() + kLzma86HeaderSize, filteredRoom, filteredSize) &&
                  (!plainOk || filteredSize < plainSize);
  }
  if (!plainOk && !useFiltered) {
    SetLastError(VFS_ERROR_LZMA_ENCODE);
    return false;
  }
  if (useFiltered) {
    header[0] = 1;
    std::memcpy(output.GetData() + kLzma86HeaderSize, filtered.GetData() + kLzma86HeaderSize, filteredSize);
  }
  std::memcpy(output.GetData(), header, kLzma86HeaderSize);
  output.SetDataSize(static_cast<uint32_t>(kLzma86HeaderSize + (useFiltered ? filteredSize : plainSize)));
  return true;
}

bool LZMAFilter::Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t maxOutputSize) {
  if (!CheckCodecDecodeArguments(size, maxOutputSize)) return false;
  if (size < kLzma86HeaderSize || LoadLe64(data + 6) == 0) {
    SetLastError(VFS_ERROR_LZMA_HEADER);
    return false;
  }
  const uint64_t declared = LoadLe64(data + 6);
  if (declared > UINT32_MAX || declared > maxOutputSize) {
    SetLastError(VFS_ERROR_LZMA_SIZE);
    return false;
  }
  const uint8_t filterFlag = data[0];
  const uint8_t properties = data[1];
  if (filterFlag > 1 || properties >= 9 * 5 * 5) {
    SetLastError(VFS_ERROR_LZMA_DECODE);
    return false;
  }

  lzma_options_lzma options{};
  options.lc = properties % 9;
  options.lp = properties / 9 % 5;
  options.pb = properties / 45;
  // No valid stream refers further back than its own output, so the declared dictionary
  // is cut to the declared size: a small unit never sets up a 16 MiB window.
  options.dict_size = RoundDictionary(std::min<uint64_t>(LoadLe32(data + 2), declared), UINT32_MAX);
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;  // an end marker may follow the last byte
  lzma_set_ext_size(options, declared);

  lzma_options_bcj bcj{};
  lzma_filter filters[3];
  int count = 0;
  if (filterFlag == 1) filters[count++] = {LZMA_FILTER_X86, &bcj};
  filters[count++] = {LZMA_FILTER_LZMA1EXT, &options};
  filters[count] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_stream& stream = filterFlag == 1 ? m_coders->x86Decoder : m_coders->plainDecoder;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
    EndStream(stream);
    SetLastError(VFS_ERROR_LZMA_DECODE);
    return false;
  }

  // Reserve what the caller's buffer already holds, or the declared size when it is
  // small; otherwise start from a multiple of the input and double as bytes come.
  uint64_t capacity = declared;
  if (output.GetBufferSize() < declared && declared > kDirectReserve)
    capacity = std::min<uint64_t>(declared, std::max<uint64_t>(kDirectReserve, uint64_t{size} * kInitialRatio));
  bool ok = output.SetBufferSize(static_cast<uint32_t>(capacity));
  bool decoded = false;
  stream.next_in = data + kLzma86HeaderSize;
  stream.avail_in = size - kLzma86HeaderSize;
  stream.next_out = output.GetData();
  stream.avail_out = capacity;
  while (ok) {
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    if (ret == LZMA_STREAM_END) {
      decoded = stream.total_out == declared;
      break;
    }
    if (ret != LZMA_OK) break;  // damaged or truncated (liblzma reports a stall as an error)
    if (stream.avail_out == 0 && capacity < declared) {
      const uint64_t produced = capacity;
      capacity = std::min(declared, capacity * 2);
      Buffer bigger;
      ok = bigger.SetBufferSize(static_cast<uint32_t>(capacity));
      if (!ok) break;
      std::memcpy(bigger.GetData(), output.GetData(), produced);
      output = std::move(bigger);
      stream.next_out = output.GetData() + produced;
      stream.avail_out = capacity - produced;
    }
  }
  if (options.dict_size > kKeepDecoderDictionary) EndStream(stream);
  if (!ok) return false;  // the buffer's last error (28) stands
  if (!decoded) {
    SetLastError(VFS_ERROR_LZMA_DECODE);
    return false;
  }
  output.SetDataSize(static_cast<uint32_t>(declared));
  return true;
}

}  // namespace kyrrel
