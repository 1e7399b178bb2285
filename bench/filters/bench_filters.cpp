// Decode throughput of Kyrrel's filters against the codec libraries used directly, on the
// same stored units, in one run:
//   zlib  64 KiB units, ours (ZlibFilter::Decode into a fresh pooled Buffer) vs a reused
//         z_stream with inflateReset + one inflate call into a preallocated buffer
//   lzma  64 KiB units in the LZMA-86 layout, ours vs liblzma's raw buffer decoder (with
//         the x86 filter where the unit has it)
//   aes   45-byte file-table records, ours vs one EVP context decrypting 48 bytes
// Prints "RATIO <name> <ours/peer>" (throughput; above 1 means we are faster).
#include <lzma.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "aesfilter.h"
#include "buffer.h"
#include "lzmafilter.h"
#include "zlibfilter.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kUnit = 64 << 10;

// Game-like content: text, tables of floats and some noise, so units compress 2-5x.
Bytes MakeContent(size_t size) {
  std::mt19937 rng(12345);
  static const char* const kWords[] = {"texture", "model", "sound", "level", "actor", "script", "<node>", "</node>"};
  Bytes out;
  out.reserve(size + 4096);
  while (out.size() < size) {
    switch (rng() % 3) {
      case 0:
        for (int i = 0; i < 200; ++i) {
          const char* w = kWords[rng() % 8];
          out.insert(out.end(), w, w + std::strlen(w));
          out.push_back(rng() % 5 == 0 ? '\n' : ' ');
        }
        break;
      case 1:
        for (int i = 0; i < 256; ++i) {
          float f = static_cast<float>(rng() % 1000) / 8.0f;
          uint8_t b[4];
          std::memcpy(b, &f, 4);
          out.insert(out.end(), b, b + 4);
        }
        break;
      default:
        for (int i = 0; i < 256; ++i) out.push_back(static_cast<uint8_t>(rng() % 16));
        break;
    }
  }
  out.resize(size);
  return out;
}

// Best of several rounds, in seconds; the two sides alternate so both see the same machine.
double BestTime(const std::function<void()>& work, int rounds) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void Report(const char* name, double bytes, const std::function<void()>& ours, const std::function<void()>& peer) {
  double oursTime = 1e30, peerTime = 1e30;
  for (int i = 0; i < 15; ++i) {
    peerTime = std::min(peerTime, BestTime(peer, 1));
    oursTime = std::min(oursTime, BestTime(ours, 1));
  }
  std::printf("%-6s ours %8.1f MB/s   peer %8.1f MB/s\n", name, bytes / oursTime / 1e6, bytes / peerTime / 1e6);
  std::printf("RATIO filters_%s_decode %.3f\n", name, peerTime / oursTime);
}

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_filters: %s failed\n", what);
    std::exit(1);
  }
}

}  // namespace

int main() {
  using namespace kyrrel;
  const Bytes content = MakeContent(48u << 20);
  const size_t units = content.size() / kUnit;

  // zlib
  {
    ZlibFilter filter;
    std::vector<Bytes> stored;
    for (size_t i = 0; i < units; ++i) {
      Buffer out;
      Require(filter.Encode(content.data() + i * kUnit, kUnit, out), "zlib encode");
      stored.emplace_back(out.GetData(), out.GetData() + out.GetDataSize());
    }
    z_stream peerStream{};
    Require(inflateInit(&peerStream) == Z_OK, "inflateInit");
    Bytes peerOut(kUnit);
    auto peer = [&] {
      for (const Bytes& s : stored) {
        inflateReset(&peerStream);
        peerStream.next_in = const_cast<Bytef*>(s.data());
        peerStream.avail_in = static_cast<uInt>(s.size());
        peerStream.next_out = peerOut.data();
        peerStream.avail_out = kUnit;
        Require(inflate(&peerStream, Z_FINISH) == Z_STREAM_END, "inflate");
      }
    };
    auto ours = [&] {
      for (const Bytes& s : stored) {
        Buffer out;
        Require(filter.Decode(s.data(), static_cast<uint32_t>(s.size()), out, kUnit), "zlib decode");
      }
    };
    Report("zlib", static_cast<double>(units) * kUnit, ours, peer);
    inflateEnd(&peerStream);
  }

  // LZMA: a quarter of the units is enough to time the slower codec.
  {
    const size_t lzmaUnits = units / 4;
    LZMAFilter filter;
    std::vector<Bytes> stored;
    for (size_t i = 0; i < lzmaUnits; ++i) {
      Buffer out;
      Require(filter.Encode(content.data() + i * kUnit, kUnit, out), "lzma encode");
      stored.emplace_back(out.GetData(), out.GetData() + out.GetDataSize());
    }
    Bytes peerOut(kUnit);
    auto peer = [&] {
      for (const Bytes& s : stored) {
        lzma_options_lzma options{};
        Require(!lzma_lzma_preset(&options, 5), "preset");
        options.dict_size = kUnit;
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma_set_ext_size(options, kUnit);
        lzma_filter plain[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_filter x86[] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        const lzma_filter* filters = s[0] == 1 ? x86 : plain;
        size_t inPos = kLzma86HeaderSize, outPos = 0;
        Require(lzma_raw_buffer_decode(filters, nullptr, s.data(), &inPos, s.size(), peerOut.data(), &outPos,
                                       peerOut.size()) == LZMA_OK,
                "lzma_raw_buffer_decode");
      }
    };
    auto ours = [&] {
      for (const Bytes& s : stored) {
        Buffer out;
        Require(filter.Decode(s.data(), static_cast<uint32_t>(s.size()), out, kUnit), "lzma decode");
      }
    };
    Report("lzma", static_cast<double>(lzmaUnits) * kUnit, ours, peer);
  }

  // AES file-table records.
  {
    constexpr int kRecords = 100000;
    AESFilter filter;
    Require(filter.SetKey("benchmark key", 13), "SetKey");
    std::vector<Bytes> stored;
    for (int i = 0; i < kRecords; ++i) {
      Buffer out;
      Require(filter.Encode(content.data() + i * 45, 45, out), "aes encode");
      stored.emplace_back(out.GetData(), out.GetData() + out.GetDataSize());
    }
    unsigned char key[32] = {};
    std::memcpy(key, "benchmark key", 13);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Require(EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr) == 1, "EVP init");
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    uint8_t peerOut[48];
    auto peer = [&] {
      for (const Bytes& s : stored) {
        int produced = 0;
        Require(EVP_DecryptUpdate(ctx, peerOut, &produced, s.data(), 48) == 1, "EVP decrypt");
      }
    };
    Buffer out;  // the file-table reader reuses one buffer for every record
    auto ours = [&] {
      for (const Bytes& s : stored) Require(filter.Decode(s.data(), 49, out, 512), "aes decode");
    };
    Report("aes", static_cast<double>(kRecords) * 45, ours, peer);
    EVP_CIPHER_CTX_free(ctx);
  }
  return 0;
}
