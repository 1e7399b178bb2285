// Range downloads and file downloads in parallel ranges, against the real stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "contentrange.h"
#include "ordereddigest.h"
#include "standinfixture.h"
#include "storageclient/digest.h"
#include "storageclient/zebclient.h"
#include "storageclient/zebdata.h"

namespace Nimbra::HttpClient {
namespace {

using RangedDownloadTest = StandinTest;

// The bytes of one range download.
struct RangeBytes {
  std::string bytes;
  DownloadResult result;
};

class StringSink final : public ZebData {
 public:
  explicit StringSink(std::string& bytes) : m_bytes(bytes) {}
  void Open() override { m_open = true; }
  bool IsOpen() override { return m_open; }
  bool Close() override { return true; }
  size_t Write(const char* data, size_t itemSize, size_t itemCount) override {
    m_bytes.append(data, itemSize * itemCount);
    return itemCount;
  }

 private:
  std::string& m_bytes;
  bool m_open = false;
};

RangeBytes GetRange(ZebClient& client, const std::string& key, uint64_t first, uint64_t length,
                    int64_t objectSize = -1) {
  RangeBytes got;
  StringSink sink(got.bytes);
  got.result = RecordOf(client.DownloadRange("bucket1", key, TransferRange{first, length, objectSize, &sink}));
  return got;
}

TEST(ContentRangeTest, OnlyExactRangesAreRead) {
  struct Case {
    const char* text;
    bool valid;
    uint64_t first, last;
    int64_t total;
  };
  const Case cases[] = {
      {"bytes 0-99/100", true, 0, 99, 100},
      {"bytes 5-5/6", true, 5, 5, 6},
      {"bytes 0-9/*", true, 0, 9, -1},
      {"bytes 0-99/99", false, 0, 0, 0},  // the total must lie beyond the last byte
      {"bytes 9-0/100", false, 0, 0, 0},
      {"bytes -9/100", false, 0, 0, 0},
      {"bytes 0-9/100 ", false, 0, 0, 0},
      {"items 0-9/100", false, 0, 0, 0},
      {"bytes 0-9/99999999999999999999", false, 0, 0, 0},
      {"bytes */100", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<ContentRange> range = ParseContentRange(c.text);
    ASSERT_EQ(range.has_value(), c.valid) << c.text;
    if (!range) continue;
    EXPECT_EQ(range->first, c.first) << c.text;
    EXPECT_EQ(range->last, c.last) << c.text;
    EXPECT_EQ(range->total, c.total) << c.text;
  }
}

// Pieces written in any order, ahead of the frontier or at it, give the file's MD5.
TEST(OrderedDigestTest, PiecesWrittenOutOfOrderHashInFileOrder) {
  standin::TempFolder temp("ordered-digest");
  const std::string path = temp.Path() + "/file";
  const std::string bytes = PatternBytes(5 * 300000 + 17, 3);
  std::ofstream(path, std::ios::binary) << bytes;
  std::vector<uint64_t> starts;
  for (uint64_t at = 0; at < bytes.size(); at += 300000) starts.push_back(at);
  OrderedDigest digest(path, bytes.size(), starts);
  ASSERT_TRUE(digest.Ready());
  // Every piece by a thread of its own, in steps of unequal size, the last piece first.
  std::vector<std::thread> writers;
  for (size_t piece = starts.size(); piece-- > 0;) {
    writers.emplace_back([&, piece] {
      const uint64_t end = piece + 1 < starts.size() ? starts[piece + 1] : bytes.size();
      for (uint64_t at = starts[piece]; at < end;) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(end - at, 7000 + piece * 1000));
        digest.Written(piece, at, bytes.data() + at, step);
        at += step;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(digest.Finish(), Md5Hex(bytes));
}

TEST(OrderedDigestTest, AMissingByteLeavesNoDigest) {
  standin::TempFolder temp("ordered-digest");
  const std::string path = temp.Path() + "/file";
  std::ofstream(path, std::ios::binary) << std::string(100, 'x');
  OrderedDigest digest(path, 100, {0, 50});
  digest.Written(0, 0, std::string(50, 'x').data(), 50);
  digest.Written(1, 50, std::string(49, 'x').data(), 49);
  EXPECT_EQ(digest.Finish(), "");
}

TEST_F(RangedDownloadTest, RangesAreServedAndChecked) {
  const std::string bytes = PatternBytes(100000, 1);
  PutObject("/object", bytes);
  PutObject("/ignored", bytes);
  PutObject("/cut", bytes);
  ASSERT_NO_FATAL_FAILURE(StartStandin("bucket1 /ignored ignore-ranges\nbucket1 /cut drop-after 1000\n"));
  ZebClient client(Config());

  struct Case {
    uint64_t first, length;
  };
  for (const Case& c : {Case{0, 1}, Case{0, 100000}, Case{12345, 50000}, Case{99999, 1}}) {
    SCOPED_TRACE(c.first);
    const RangeBytes got = GetRange(client, "/object", c.first, c.length, 100000);
    EXPECT_TRUE(DownloadResult(got.result).Succeeded()) << DownloadResult(got.result).ErrorText();
    EXPECT_EQ(got.result.HttpCode, 206);
    EXPECT_EQ(got.result.ObjectSize, 100000);
    EXPECT_TRUE(got.bytes == bytes.substr(c.first, c.length));
  }

  // A range the object does not reach ends short of what was asked: refused, nothing kept.
  RangeBytes past = GetRange(client, "/object", 99990, 20);
  EXPECT_EQ(past.result.ErrorKind, kDownloadRangeError);
  EXPECT_TRUE(past.bytes.empty());
  // A total other than the one expected: the object changed since its size was learnt.
  RangeBytes other = GetRange(client, "/object", 0, 10, 99999);
  EXPECT_EQ(other.result.ErrorKind, kDownloadRangeError);
  EXPECT_TRUE(other.bytes.empty());
  // Beyond the end: 416, an HTTP error.
  RangeBytes beyond = GetRange(client, "/object", 100000, 10);
  EXPECT_EQ(beyond.result.ErrorKind, kDownloadHttpError);
  EXPECT_EQ(beyond.result.HttpCode, 416);

  // A service that ignores ranges: the whole object is not taken for the range.
  RangeBytes whole = GetRange(client, "/ignored", 10, 10);
  EXPECT_EQ(whole.result.ErrorKind, kDownloadRangeError);
  EXPECT_TRUE(whole.result.RangeIgnored);
  EXPECT_EQ(whole.result.HttpCode, 200);
  EXPECT_TRUE(whole.bytes.empty());

  // A range cut short fails.
  RangeBytes cut = GetRange(client, "/cut", 0, 50000);
  EXPECT_FALSE(cut.result.Succeeded());
  EXPECT_EQ(cut.bytes.size(), 1000u);
  EXPECT_NE(Log().find("range 12345+50000"), std::string::npos);
}

// Objects above the threshold arrive whole through ranges, also from a service that
// ignores ranges or cuts them short; the digest is still checked.
TEST_F(RangedDownloadTest, LargeObjectsArriveInParallelRanges) {
  const std::string bytes = PatternBytes((5u << 20) + 12345, 2);
  for (const char* key : {"/plain", "/ignored", "/cut", "/wrong", "/small"}) PutObject(key, bytes);
  PutObject("/small", bytes.substr(0, 1000));
  ASSERT_NO_FATAL_FAILURE(
      StartStandin("bucket1 /ignored ignore-ranges\n"
                   "bucket1 /cut drop-after 300000\n"
                   "bucket1 /cut first 4\n"
                   "bucket1 /wrong wrong-etag\n"));
  ZebConfig config = Config();
  config.ParallelDownloadThreshold = 1 << 20;
  config.RangeSize = 1 << 20;
  ZebClient client(config);

  for (const char* key : {"/plain", "/ignored", "/cut"}) {
    SCOPED_TRACE(key);
    const std::string path = Local(std::string("out") + key);
    DownloadResult result = RecordOf(client.DownloadToFile(path, kBucket, key, ""));
    EXPECT_TRUE(result.Succeeded()) << result.ErrorText();
    EXPECT_EQ(result.ContentLength, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(result.ReceivedBytes, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(result.LocalMd5, Md5Hex(bytes));
    EXPECT_TRUE(ReadFile(path) == bytes);
  }
  // The expected digest is checked against the bytes, whichever way they came.
  DownloadResult given = RecordOf(client.DownloadToFile(Local("given"), kBucket, "/plain", Md5Hex("other")));
  EXPECT_EQ(given.ErrorKind, kDownloadDigestMismatch);
  DownloadResult wrong = RecordOf(client.DownloadToFile(Local("wrong"), kBucket, "/wrong", ""));
  EXPECT_EQ(wrong.ErrorKind, kDownloadDigestMismatch);
  // Below the threshold: one GET, no range.
  DownloadResult small = RecordOf(client.DownloadToFile(Local("small"), kBucket, "/small", ""));
  EXPECT_TRUE(small.Succeeded()) << small.ErrorText();

  const std::string log = Log();
  EXPECT_NE(log.find("/plain 206"), std::string::npos);
  EXPECT_NE(log.find("range 5242880+12345"), std::string::npos);  // the last range
  EXPECT_NE(log.find("/ignored 200"), std::string::npos);
  EXPECT_NE(log.find("(range ignored)"), std::string::npos);
  EXPECT_EQ(log.find("/small 206"), std::string::npos);
}

// Without a threshold a client behaves as before: objects above what one GET takes are
// refused (see DownloadTest.ObjectsAboveOneGibibyteAreRefused); with it, a sparse object
// of 2 GiB arrives and its digest is checked.
TEST_F(RangedDownloadTest, TwoGibibytesArriveInRanges) {
  PutObject("/huge.bin", "");
  std::filesystem::resize_file(BucketDir() + "/huge.bin", uint64_t{2} << 30);
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebConfig config = Config();
  config.ReceiveTimeout = 300000;
  config.ParallelDownloadThreshold = 64 << 20;
  config.RangeSize = 256 << 20;
  ZebClient client(config);
  DownloadResult result = RecordOf(client.DownloadToFile(Local("huge"), kBucket, "/huge.bin", ""));
  EXPECT_TRUE(result.Succeeded()) << result.ErrorText();
  EXPECT_EQ(result.ContentLength, int64_t{2} << 30);
  EXPECT_EQ(std::filesystem::file_size(Local("huge")), uint64_t{2} << 30);
  std::filesystem::remove(Local("huge"));
}

}  // namespace
}  // namespace Nimbra::HttpClient
