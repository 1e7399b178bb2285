// File downloads of large objects as several ranges at once, each into its place in the
// file, the digest taken in file order as the ranges arrive.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "digestcheck.h"
#include "localpath.h"
#include "ordereddigest.h"
#include "storageclient/objectlimits.h"
#include "storageclient/zebclient.h"
#include "storageclient/zebdata.h"

namespace Nimbra::HttpClient {
namespace {

// Attempts of one range before the download fails: a cut connection costs the rest of
// its range only, not the whole object.
constexpr int kRangeAttempts = 3;
// Bytes a range collects before they go to the file and the digest in one piece.
constexpr size_t kPieceBuffer = size_t{1} << 20;
constexpr int kMaxRanges = 16;

static_assert(sizeof(long) >= 8, "file offsets need a 64-bit long");

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The bytes of one range, written at their offset in the file through a handle of the
// range's thread, then shown to the digest. Refuses bytes once the download stops.
class RangeSink final : public ZebData {
 public:
  RangeSink(std::FILE* file, size_t piece, uint64_t offset, OrderedDigest& digest, const std::atomic<bool>& stop)
      : m_file(file), m_piece(piece), m_offset(offset), m_digest(digest), m_stop(stop) {}
  void Open() override { m_open = true; }
  bool IsOpen() override { return m_open; }
  bool Close() override {
    const bool ok = Flush();
    m_open = false;
    return ok;
  }
  size_t Write(const char* data, size_t itemSize, size_t itemCount) override {
    const size_t bytes = itemSize * itemCount;
    if (m_stop || m_writeError != 0) return 0;
    if (m_buffer.capacity() < kPieceBuffer) m_buffer.reserve(kPieceBuffer);
    if (m_buffer.size() + bytes > kPieceBuffer && !Flush()) return 0;
    m_buffer.insert(m_buffer.end(), data, data + bytes);
    return itemCount;
  }
  int WriteError() const override { return m_writeError; }

 private:
  bool Flush() {
    if (m_buffer.empty() || m_writeError != 0) return m_writeError == 0;
    errno = 0;
    if (std::fseek(m_file, static_cast<long>(m_offset), SEEK_SET) != 0 ||
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size()) {
      m_writeError = errno != 0 ? errno : EIO;
      return false;
    }
    m_digest.Written(m_piece, m_offset, m_buffer.data(), m_buffer.size());
    m_offset += m_buffer.size();
    m_buffer.clear();
    return true;
  }

  std::FILE* m_file;
  size_t m_piece;
  uint64_t m_offset;
  OrderedDigest& m_digest;
  const std::atomic<bool>& m_stop;
  std::vector<char> m_buffer;
  bool m_open = false;
  int m_writeError = 0;
};

// The first failure of a download in ranges, shared by its threads.
struct RangeOutcome {
  std::mutex lock;
  bool failed = false;
  bool ignored = false;  // the service sent the whole object for a range
  DownloadResult failure;

  void Fail(DownloadResult result) {
    std::lock_guard guard(lock);
    if (failed) return;
    failed = true;
    ignored = result.RangeIgnored;
    failure = std::move(result);
  }
};

DownloadResult LocalFailure(int error) {
  DownloadResult result;
  result.LocalWriteError = error != 0 ? error : EIO;
  result.CurlCode = 23;  // CURLE_WRITE_ERROR: the file, not the transfer, failed
  result.SetError(kDownloadTransportError);
  result.TransportMessage = std::error_code(result.LocalWriteError, std::generic_category()).message();
  return result;
}

}  // namespace

void ZebClient::DownloadInRanges(DownloadResult& result, const std::string& localPath, const std::string& bucket,
                                 const std::string& key, uint64_t objectSize, const std::string& expectedMd5) {
  const ZebConfig& config = *m_config;
  const DownloadResult announced = result;
  const uint64_t rangeSize = std::clamp<uint64_t>(config.RangeSize, uint64_t{1} << 20, kMaxSingleGetSize);
  std::vector<uint64_t> starts;
  for (uint64_t at = 0; at < objectSize; at += rangeSize) starts.push_back(at);
  auto rangeEnd = [&](size_t piece) { return piece + 1 < starts.size() ? starts[piece + 1] : objectSize; };

  // The file at its full size first, so that every range has its place.
  {
    std::error_code ignored;
    std::filesystem::remove(ToFileSystemPath(localPath), ignored);
    ZebFile file(localPath, ZebFile::MissingFolders::kMake);
    file.Open();
    if (!file.IsOpen() || !file.Close()) {
      result = LocalFailure(file.WriteError());
      result.ContentLength = static_cast<int64_t>(objectSize);
      return;
    }
    std::error_code error;
    std::filesystem::resize_file(ToFileSystemPath(localPath), objectSize, error);
    if (error) {
      result = LocalFailure(error.value());
      result.ContentLength = static_cast<int64_t>(objectSize);
      return;
    }
  }

  OrderedDigest digest(localPath, objectSize, starts);
  std::atomic<bool> stop{false};
  std::atomic<size_t> next{0};
  RangeOutcome outcome;
  auto fetchRanges = [&] {
    FileHandle file(std::fopen(localPath.c_str(), "r+b"));
    if (!file) {
      outcome.Fail(LocalFailure(errno));
      stop = true;
      return;
    }
    std::setvbuf(file.get(), nullptr, _IONBF, 0);  // the sink writes whole pieces
    for (size_t piece = next++; piece < starts.size() && !stop; piece = next++) {
      for (int attempt = 1;; ++attempt) {
        // A range cut short goes on from where its bytes end.
        const uint64_t from = digest.WrittenEnd(piece);
        if (from >= rangeEnd(piece)) break;
        RangeSink sink(file.get(), piece, from, digest, stop);
        const TransferRange range{from, rangeEnd(piece) - from, static_cast<int64_t>(objectSize), &sink};
        DownloadResult got = FetchRange(bucket, key, range);
        if (got.Succeeded()) continue;
        if (stop) return;
        if (got.LocalWriteError != 0 || got.RangeIgnored || attempt >= kRangeAttempts ||
            (m_shouldStop && m_shouldStop())) {
          outcome.Fail(std::move(got));
          stop = true;
          return;
        }
      }
    }
  };
  const size_t threads =
      std::min<size_t>(starts.size(), static_cast<size_t>(std::clamp(config.ParallelRanges, 1, kMaxRanges)));
  {
    std::vector<std::jthread> workers;
    for (size_t i = 1; i < threads; ++i) workers.emplace_back(fetchRanges);
    fetchRanges();
  }

  if (outcome.ignored) {
    // A service that ignores ranges sends whole objects: one GET, as far as one GET goes.
    result = DownloadWhole(localPath, bucket, key, expectedMd5, 0);
    return;
  }
  if (outcome.failed) {
    result = std::move(outcome.failure);
    result.ContentLength = static_cast<int64_t>(objectSize);
    return;
  }
  result = DownloadResult();
  result.HttpCode = 200;
  result.Response = announced.Response;
  result.ContentLength = static_cast<int64_t>(objectSize);
  result.ObjectSize = static_cast<int64_t>(objectSize);
  result.ReceivedBytes = static_cast<int64_t>(objectSize);
  result.LocalMd5 = digest.Finish();
  CheckDigest(result, expectedMd5);
}

}  // namespace Nimbra::HttpClient
