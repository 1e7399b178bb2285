// Telling failed downloads apart, against the real stand-in on 127.0.0.1: each cause a
// person has to act on differently, and the stall limit that ends a silent transfer.
#include "storageclient/failurecause.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "standinfixture.h"
#include "storageclient/zebclient.h"

namespace Nimbra::HttpClient {
namespace {

using FailureCauseTest = StandinTest;

// A case changes a fresh configuration, and each case runs through both the file and the memory
// download, so the cause and its text must not depend on where the bytes go.
TEST_F(FailureCauseTest, EachCauseIsToldApartInOneLineWithoutHeaders) {
  // At 300000 bytes each object outlasts the 70000 after which /stall.bin goes quiet, so that case
  // stops inside the body. /missing.bin is absent because its case needs a key that was never
  // stored.
  for (const char* key : {"/a.bin", "/e500.bin", "/wrong-etag.bin", "/stall.bin", "/silent.bin"}) {
    PutObject(key, PatternBytes(300000, 3));
  }
  // The macro is needed because a fatal assertion inside a helper returns from that helper alone,
  // and the test would run on without a server.
  ASSERT_NO_FATAL_FAILURE(StartStandin(
      "bucket1 /e500.bin status 500\n"
      "bucket1 /wrong-etag.bin wrong-etag\n"
      "bucket1 /stall.bin stall-after 70000\n"
      "bucket1 /silent.bin delay 600000\n"));
  ZebConfig stallAfterOneSecond = Config();
  stallAfterOneSecond.StallTimeout = 1;
  const struct {
    const char* name;
    std::function<void(ZebConfig&)> change;
    const char* key;
    FailureCause cause;
    const char* text;  // what the line begins with
  } cases[] = {
      {"nothing listening", [](ZebConfig& c) { c.ConnectTo = "127.0.0.1:1"; }, "/a.bin", FailureCause::kUnreachable,
       "the storage service cannot be reached (Failed to connect to 127.0.0.1 port 1"},
      {"another CA", [](ZebConfig& c) { c.CaFile.clear(); }, "/a.bin",
       FailureCause::kUntrusted, "the storage service's certificate is not trusted (SSL certificate problem"},
      {"wrong secret", [](ZebConfig& c) { c.SecretKey = "not the key"; }, "/a.bin", FailureCause::kRefused,
       "the storage service refused the signature (HTTP/1.1 403 Forbidden)"},
      {"missing object", [](ZebConfig&) {}, "/missing.bin", FailureCause::kNotFound,
       "the storage service has no such object (HTTP/1.1 404 Not Found)"},
      {"server error", [](ZebConfig&) {}, "/e500.bin", FailureCause::kHttpStatus,
       "the storage service answered HTTP/1.1 500 Internal Server Error"},
      {"damaged bytes", [](ZebConfig&) {}, "/wrong-etag.bin", FailureCause::kDamaged,
       "the object arrived with another digest than expected"},
      {"stall within the body", [](ZebConfig& c) { c.StallTimeout = 1; }, "/stall.bin", FailureCause::kStalled,
       "the storage service stopped sending (Operation too slow"},
      {"stall before the answer", [](ZebConfig& c) { c.StallTimeout = 1; }, "/silent.bin", FailureCause::kStalled,
       "the storage service stopped sending (Operation too slow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new configuration for each case keeps one change, such as a cleared CaFile, from reaching
    // the next.
    ZebConfig config = Config();
    c.change(config);
    ZebClient client(config);
    for (bool toFile : {true, false}) {
      char* buffer = nullptr;
      uint32_t size = 0;
      const TransferResult got = toFile ? client.DownloadToFile(Local("out"), kBucket, c.key, "")
                                        : client.DownloadToBuffer(kBucket, c.key, buffer, size, "");
      // Freed ahead of the assertion, which leaves the function when it fails and would leak the
      // buffer. For a file download the pointer is still null, which free accepts.
      std::free(buffer);
      // Has to be fatal: a success holds no error for the lines below to read.
      ASSERT_FALSE(got) << (toFile ? "file" : "memory");
      // The error the caller sees is the cause and its line; the record stays with it.
      const DownloadResult& result = got.error().download;
      EXPECT_EQ(got.error().code, c.cause) << (toFile ? "file" : "memory");
      EXPECT_EQ(CauseOf(result), c.cause) << (toFile ? "file" : "memory");
      EXPECT_EQ(result.Stalled, c.cause == FailureCause::kStalled);
      const std::string line = DescribeFailure(result);
      EXPECT_EQ(got.error().message, line);
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the line begins with the text; whatever follows may vary.
      EXPECT_EQ(line.rfind(c.text, 0), 0u) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      EXPECT_EQ(line.find("Content-Length"), std::string::npos) << line;
    }
  }
  // The same key succeeds with an unchanged configuration, which ties the earlier /a.bin failures
  // to the changes made there.
  ZebClient client(Config());
  char* buffer = nullptr;
  uint32_t size = 0;
  const TransferResult got = client.DownloadToBuffer(kBucket, "/a.bin", buffer, size, "");
  std::free(buffer);
  ASSERT_TRUE(got) << got.error().message;
  const DownloadResult& ok = got.value();
  EXPECT_EQ(CauseOf(ok), FailureCause::kNone);
  EXPECT_EQ(DescribeFailure(ok), "");
}

// With a stall limit, only silence ends a transfer: one that waits longer than the
// whole-transfer time-out but not for the stall limit completes.
TEST_F(FailureCauseTest, TheStallLimitTakesThePlaceOfTheWholeTransferLimit) {
  PutObject("/late.bin", PatternBytes(1000, 5));
  // The delay of 1500 outlasts both limits set below, 400 and 600, and even their sum of 1000, so
  // the first client gives up before the answer comes.
  ASSERT_NO_FATAL_FAILURE(StartStandin("bucket1 /late.bin delay 1500\n"));
  ZebConfig config = Config();
  config.ConnectTimeout = 400;
  config.ReceiveTimeout = 600;
  ZebClient wholeLimit(config);
  DownloadResult cut = RecordOf(wholeLimit.DownloadToFile(Local("cut"), kBucket, "/late.bin", ""));
  EXPECT_EQ(CauseOf(cut), FailureCause::kTimedOut);
  EXPECT_FALSE(cut.Stalled);

  // The two earlier limits stay in config, so the stall limit is the only difference between the
  // clients.
  config.StallTimeout = 5;
  ZebClient stallLimit(config);
  DownloadResult late = RecordOf(stallLimit.DownloadToFile(Local("late"), kBucket, "/late.bin", ""));
  EXPECT_TRUE(late.Succeeded()) << late.ErrorText();
  EXPECT_EQ(ReadFile(Local("late")), PatternBytes(1000, 5));
}

}  // namespace
}  // namespace Nimbra::HttpClient
