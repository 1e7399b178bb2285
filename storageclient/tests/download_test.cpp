// The client against the real stand-in server on 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "port/debug_output.h"
#include "standinfixture.h"
#include "storageclient/zebclient.h"

namespace Nimbra::HttpClient {
namespace {

using DownloadTest = StandinTest;

// A memory download whose block is freed when the case ends.
struct MemoryDownload {
  // ZebBuffer builds its block with malloc and realloc, so the destructor uses std::free; that
  // also accepts the null left by an empty object or by a download refused before its body. Two
  // copies of this struct would free the same block, so keep one local per download and do not
  // copy it.
  char* buffer = nullptr;
  uint32_t size = 0;
  DownloadResult result;
  ~MemoryDownload() { std::free(buffer); }
};

// A local file that cannot be made fails the download with the system's error, also for
// an empty object (whose file is made after the transfer, as no body arrives).
TEST_F(DownloadTest, AFileThatCannotBeMadeFailsWithTheSystemsError) {
  PutObject("/empty", "");
  PutObject("/full", "bytes");
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebClient client(Config());
  // The folder has to exist first: an ofstream makes no folders, and without the file "plain" the
  // downloads below would not meet ENOTDIR.
  std::filesystem::create_directories(Local(""));
  std::ofstream(Local("plain")) << "a file where a folder should be";
  for (const char* key : {"/empty", "/full"}) {
    SCOPED_TRACE(key);
    // The keys begin with a slash, so the target becomes ".../plain/empty", with a regular file in
    // the place of a folder. fopen then gives ENOTDIR and not ENOENT, so ZebFile::Open does not
    // try to make folders and the first open's error is the one kept.
    const DownloadResult result = RecordOf(client.DownloadToFile(Local("plain") + key, kBucket, key, ""));
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(result.ErrorKind, kDownloadTransportError);
    EXPECT_EQ(result.LocalWriteError, ENOTDIR);
  }
}

TEST_F(DownloadTest, ObjectsOfEverySizeToFileAndMemory) {
  // 65536 + 3 is three bytes more than ZebFile's 64 KiB write buffer, so the end of that body
  // reaches the disk only with a later flush. The size 0 covers an object without a body.
  const size_t sizes[] = {0, 1, 65536 + 3, 100u * 1024 * 1024};
  for (size_t size : sizes) PutObject("/objects/" + std::to_string(size), PatternBytes(size, size));
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebClient client(Config());

  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string key = "/objects/" + std::to_string(size);
    const std::string expected = PatternBytes(size, size);
    const std::string path = Local("sizes/" + std::to_string(size));

    DownloadResult file = RecordOf(client.DownloadToFile(path, kBucket, key, ""));
    EXPECT_TRUE(file.Succeeded()) << file.ErrorText();
    EXPECT_EQ(file.HttpCode, 200);
    EXPECT_EQ(file.ContentLength, static_cast<int64_t>(size));
    EXPECT_EQ(file.LocalMd5, Md5Hex(expected));
    // Only the length is checked, since the service may send its digest in lower case while
    // LocalMd5 is upper case.
    EXPECT_EQ(file.RemoteMd5.size(), 32u);
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    // The comparison stands inside EXPECT_TRUE so that a mismatch prints only a false value;
    // EXPECT_EQ would try to print two strings of up to 100 MiB.
    EXPECT_TRUE(ReadFile(path) == expected);

#ifdef __SANITIZE_ADDRESS__
    // Memory downloads grow their block by exactly each write; the sanitizer's allocator
    // copies the whole block on every growth, which makes 100 MiB take minutes.
    if (size > 16u * 1024 * 1024) continue;
#endif
    MemoryDownload memory;
    memory.result = RecordOf(client.DownloadToBuffer(kBucket, key, memory.buffer, memory.size, ""));
    EXPECT_TRUE(memory.result.Succeeded()) << memory.result.ErrorText();
    EXPECT_EQ(memory.size, size);
    EXPECT_EQ(memory.result.LocalMd5, Md5Hex(expected));
    // An empty object succeeds with a null block and a size of 0, so a caller must judge by the
    // result and not by the pointer.
    if (size == 0) {
      EXPECT_EQ(memory.buffer, nullptr);
    } else {
      ASSERT_NE(memory.buffer, nullptr);
      EXPECT_TRUE(std::string(memory.buffer, memory.size) == expected);
      // ZebBuffer allocates one byte more than it counts and ends the data with a zero there; size
      // leaves that byte out.
      EXPECT_EQ(memory.buffer[memory.size], '\0');
    }
  }
}

// Runs one client through a table of outcomes. In the kind column 0 is success, 1 a failed
// transfer, 2 an HTTP error status, 4 a digest that does not match, and 6 a memory download whose
// length was not announced.
TEST_F(DownloadTest, ResultKinds) {
  for (const char* key : {"/drop.bin", "/e500.bin", "/wrong-etag.bin", "/no-etag.bin", "/no-length.bin",
                          "/no-length-wrong.bin", "/slow.bin", "/plain.bin"})
    PutObject(key, PatternBytes(5000, 7));
  // Rules for the same object add up: /no-length-wrong.bin gets both a missing length and a wrong
  // ETag, which lets the table check which of the two errors is reported.
  ASSERT_NO_FATAL_FAILURE(StartStandin(
      "bucket1 /drop.bin drop-after 1000\n"
      "bucket1 /e500.bin status 500\n"
      "bucket1 /wrong-etag.bin wrong-etag\n"
      "bucket1 /no-etag.bin no-etag\n"
      "bucket1 /no-length.bin no-length\n"
      "bucket1 /no-length-wrong.bin no-length\n"
      "bucket1 /no-length-wrong.bin wrong-etag\n"
      "bucket1 /slow.bin delay 3000\n"));
  const std::string md5 = Md5Hex(PatternBytes(5000, 7));
  std::string lowerMd5 = md5;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : lowerMd5) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Case {
    std::string key;
    bool toFile;
    std::string expectedMd5;
    // A failed transfer reports an httpCode of 0, even for /drop.bin, whose response headers had
    // already arrived when the connection broke.
    int kind, httpCode, curlCode;
    // A prefix is enough because some texts go on with a part the table does not spell out, such
    // as the digest sent for /wrong-etag.bin.
    std::string text;  // expected ErrorText prefix
  };
  // The same object can end differently by target: without an announced length a file download
  // succeeds, while a memory download is reported as truncated. A response without an ETag does
  // not pass the digest check either; it fails as kind 4 with an empty remote digest. The
  // lower-case digest in the second row shows that the comparison ignores letter case.
  const Case cases[] = {
      {"/plain.bin", true, "", 0, 200, 0, "HTTP/1.1 200 OK\r\n\n"},
      {"/plain.bin", false, lowerMd5, 0, 200, 0, "HTTP/1.1 200 OK\r\n\n"},
      {"/drop.bin", true, "", 1, 0, CURLE_PARTIAL_FILE, std::string(curl_easy_strerror(CURLE_PARTIAL_FILE)) + "\n"},
      {"/drop.bin", false, "", 1, 0, CURLE_PARTIAL_FILE, std::string(curl_easy_strerror(CURLE_PARTIAL_FILE)) + "\n"},
      {"/slow.bin", false, "", 1, 0, CURLE_OPERATION_TIMEDOUT,
       std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + "\n"},
      {"/e500.bin", true, "", 2, 500, 0, "HTTP/1.1 500 Internal Server Error\r\n\n"},
      {"/missing.bin", false, "", 2, 404, 0, "HTTP/1.1 404 Not Found\r\n\n"},
      {"/wrong-etag.bin", true, "", 4, 200, 0, "The remote/given file: "},
      {"/no-etag.bin", false, "", 4, 200, 0, "The remote/given file: \nThe local file: " + md5},
      {"/plain.bin", true, "0123456789ABCDEF0123456789ABCDEF", 4, 200, 0,
       "The remote/given file: 0123456789ABCDEF0123456789ABCDEF\nThe local file: " + md5},
      {"/no-length.bin", true, "", 0, 200, 0, "HTTP/1.1 200 OK\r\n\n"},
      {"/no-length.bin", false, "", 6, 200, 0, "Downloaded buffer truncated"},
      {"/no-length-wrong.bin", false, "", 6, 200, 0, "Downloaded buffer truncated"},  // the first error wins
  };
  ZebConfig config = Config();
  config.ConnectTimeout = 400;
  // This must stay well below the delay of 3000 given to /slow.bin, or that case would get its
  // answer in place of a timeout.
  config.ReceiveTimeout = 600;
  ZebClient client(config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + (c.toFile ? " to file" : " to memory"));
    MemoryDownload memory;
    DownloadResult& result = memory.result;
    if (c.toFile) {
      result = RecordOf(client.DownloadToFile(Local("kinds" + c.key), kBucket, c.key, c.expectedMd5));
    } else {
      result = RecordOf(client.DownloadToBuffer(kBucket, c.key, memory.buffer, memory.size, c.expectedMd5));
    }
    EXPECT_EQ(result.ErrorKind, c.kind);
    EXPECT_EQ(result.HttpCode, c.httpCode);
    EXPECT_EQ(result.CurlCode, c.curlCode);
    const std::string text = result.ErrorText();
    // Comparing only the first c.text.size() characters makes this a prefix test; a text shorter
    // than the prefix compares unequal and fails as well.
    EXPECT_EQ(text.compare(0, c.text.size(), c.text), 0) << text;
    EXPECT_EQ(result.Message, text);
    // Only these two kinds are sure to have the whole body, so only here can the local digest be
    // compared with that of all 5000 bytes.
    if (c.kind == 0 || c.kind == 4) {
      EXPECT_EQ(result.LocalMd5, md5);
    }
    if (c.kind == 0) {
      // -1 stands for a response that announced no length, which keeps it apart from an announced
      // length of 0.
      EXPECT_EQ(result.ContentLength, c.key == "/no-length.bin" ? -1 : 5000);
    }
  }
}

TEST_F(DownloadTest, ConnectionFailureIsATransferError) {
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebConfig config = Config();
  // The test expects nothing to listen on port 1, so the connection is refused at once and no
  // timeout has to pass.
  config.ConnectTo = "127.0.0.1:1";
  ZebClient client(config);
  DownloadResult result = RecordOf(client.DownloadToFile(Local("refused"), kBucket, "/a", ""));
  EXPECT_EQ(result.ErrorKind, 1);
  EXPECT_EQ(result.CurlCode, CURLE_COULDNT_CONNECT);
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(result.ErrorText().rfind(std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + "\n", 0), 0u);
  // The target is opened when the first body bytes arrive, so a connection that never came about
  // leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(Local("refused")));
}

TEST_F(DownloadTest, CertificatesAreAlwaysChecked) {
  PutObject("/a.txt", "content");
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  // Without the private CA the server's certificate is not trusted.
  ZebConfig untrusted = Config();
  // The rest of the configuration stays as it is, so the missing CA alone accounts for the
  // failure.
  untrusted.CaFile.clear();
  ZebClient untrustedClient(untrusted);
  DownloadResult result = RecordOf(untrustedClient.DownloadToFile(Local("untrusted"), kBucket, "/a.txt", ""));
  EXPECT_EQ(result.ErrorKind, 1);
  EXPECT_EQ(result.CurlCode, CURLE_PEER_FAILED_VERIFICATION);

  // A host the certificate does not name is refused even through the mapped address.
  ZebClient client(Config());
  result = RecordOf(client.DownloadToFile(Local("other"), "otherbucket", "/a.txt", ""));
  EXPECT_EQ(result.ErrorKind, 1);
  EXPECT_EQ(result.CurlCode, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(DownloadTest, ObjectsAboveOneGibibyteAreRefused) {
  // Sparse files: the objects cost no disk space.
  for (const char* key : {"/huge.bin", "/huge-unannounced.bin"}) {
    PutObject(key, "");
    // PutObject has made the file, and resize_file only extends it. The new size is 1073741825
    // bytes, one more than the limit of 2^30, so the test sits right at the edge.
    std::filesystem::resize_file(BucketDir() + key, (1u << 30) + 1);
  }
  ASSERT_NO_FATAL_FAILURE(StartStandin("bucket1 /huge-unannounced.bin no-length\n"));
  ZebConfig config = Config();
  config.ReceiveTimeout = 300000;  // a whole gibibyte passes before the cut
  ZebClient client(config);

  // An announced size above the limit is refused before any body byte.
  DownloadResult announced = RecordOf(client.DownloadToFile(Local("huge"), kBucket, "/huge.bin", ""));
  EXPECT_EQ(announced.ErrorKind, 1);
  EXPECT_EQ(announced.CurlCode, CURLE_FILESIZE_EXCEEDED);
  EXPECT_FALSE(std::filesystem::exists(Local("huge")));
  MemoryDownload memory;
  memory.result = RecordOf(client.DownloadToBuffer(kBucket, "/huge.bin", memory.buffer, memory.size, ""));
  EXPECT_EQ(memory.result.CurlCode, CURLE_FILESIZE_EXCEEDED);
  // The refusal comes before the buffer is opened, so not even ZebBuffer's initial one-byte block
  // exists.
  EXPECT_EQ(memory.buffer, nullptr);

  // Without an announced size the body is cut off at the limit.
  DownloadResult unannounced = RecordOf(client.DownloadToFile(Local("huge2"), kBucket, "/huge-unannounced.bin", ""));
  EXPECT_EQ(unannounced.ErrorKind, 1);
  // The code differs from the announced case: libcurl cannot compare a length it was not told, so
  // the transfer ends when the client stops taking body data, which libcurl reports as a write
  // error.
  EXPECT_EQ(unannounced.CurlCode, CURLE_WRITE_ERROR);
  // What arrived before the cut stays on disk, so a failed download can leave a large partial
  // file. It may hold 1073741824 bytes at most.
  EXPECT_LE(std::filesystem::file_size(Local("huge2")), 1u << 30);
}

TEST_F(DownloadTest, MemoryDownloadsAboveTheirLimitFailWhileFileDownloadsDoNot) {
  for (const char* key : {"/big.bin", "/big-unannounced.bin", "/fits.bin"}) PutObject(key, PatternBytes(5000, 5));
  // Replaces the 5000 bytes the loop stored under this key with 1000, exactly the limit set below:
  // a body as large as the limit must still be accepted.
  PutObject("/fits.bin", PatternBytes(1000, 5));
  ASSERT_NO_FATAL_FAILURE(StartStandin("bucket1 /big-unannounced.bin no-length\n"));
  ZebConfig config = Config();
  config.MaxMemoryDownload = 1000;
  ZebClient client(config);

  MemoryDownload announced;
  announced.result = RecordOf(client.DownloadToBuffer(kBucket, "/big.bin", announced.buffer, announced.size, ""));
  EXPECT_EQ(announced.result.ErrorKind, 1);
  EXPECT_EQ(announced.result.CurlCode, CURLE_FILESIZE_EXCEEDED);
  // ErrorKind is 1 for other transfer failures too; this flag is what tells a caller that the size
  // limit was the cause.
  EXPECT_TRUE(announced.result.OverSizeLimit);
  EXPECT_EQ(announced.buffer, nullptr);  // refused before the body

  MemoryDownload unannounced;
  unannounced.result = RecordOf(
      client.DownloadToBuffer(kBucket, "/big-unannounced.bin", unannounced.buffer, unannounced.size, ""));
  EXPECT_EQ(unannounced.result.ErrorKind, 1);
  EXPECT_TRUE(unannounced.result.OverSizeLimit);
  // The part received before the limit may still be in the block, so size can be above 0 after a
  // failure. The block belongs to the caller either way and is freed by MemoryDownload.
  EXPECT_LE(unannounced.size, 1000u);

  MemoryDownload fits;
  fits.result = RecordOf(client.DownloadToBuffer(kBucket, "/fits.bin", fits.buffer, fits.size, ""));
  EXPECT_TRUE(fits.result.Succeeded()) << fits.result.ErrorText();
  EXPECT_FALSE(fits.result.OverSizeLimit);

  // The same object and client as in the first case: 5000 bytes are over MaxMemoryDownload, but
  // that limit does not apply to files.
  const DownloadResult file = RecordOf(client.DownloadToFile(Local("big"), kBucket, "/big.bin", ""));
  // file is const, so ErrorText is called on a temporary copy.
  EXPECT_TRUE(file.Succeeded()) << DownloadResult(file).ErrorText();
  EXPECT_FALSE(file.OverSizeLimit);
}

TEST_F(DownloadTest, TheStopPredicateAbortsBeforeTheRequestAndWhileItRuns) {
  PutObject("/a.txt", "content");
  PutObject("/slow.txt", "content");
  ASSERT_NO_FATAL_FAILURE(StartStandin("bucket1 /slow.txt delay 20000\n"));
  std::atomic<bool> stop{true};
  ZebClient client(Config());
  // The lambda holds a reference to stop, so stop must outlive the client. Declaring it first
  // ensures this, as locals are destroyed in reverse order.
  client.SetStopPredicate([&stop] { return stop.load(); });

  // Stopped before it starts: nothing is sent.
  DownloadResult before = RecordOf(client.DownloadToFile(Local("before"), kBucket, "/a.txt", ""));
  EXPECT_EQ(before.ErrorKind, 1);
  EXPECT_EQ(before.CurlCode, CURLE_ABORTED_BY_CALLBACK);
  MemoryDownload memory;
  memory.result = RecordOf(client.DownloadToBuffer(kBucket, "/a.txt", memory.buffer, memory.size, ""));
  EXPECT_EQ(memory.result.CurlCode, CURLE_ABORTED_BY_CALLBACK);

  stop = false;
  // The predicate is asked anew for each request: once it returns false, the same client works
  // again.
  EXPECT_TRUE(RecordOf(client.DownloadToFile(Local("after"), kBucket, "/a.txt", "")).Succeeded());

  // A transfer waiting for its answer ends soon after the predicate turns true, long
  // before the server would answer.
  const auto start = std::chrono::steady_clock::now();
  // The 200 ms give the request time to reach the server. Should the download start later than
  // that, it would be stopped before sending and end with the same CurlCode, so a slow machine
  // does not fail the test.
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  DownloadResult during = RecordOf(client.DownloadToFile(Local("during"), kBucket, "/slow.txt", ""));
  stopper.join();
  EXPECT_EQ(during.CurlCode, CURLE_ABORTED_BY_CALLBACK);
  // Ten seconds lie far above the 200 ms before the stop and far below the 20 seconds of the
  // server's delay, so only a real abort passes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // The server is stopped first so that the log no longer changes while it is counted.
  m_standin.Stop();
  size_t requests = 0;
  for (size_t at = Log().find("/a.txt"); at != std::string::npos; at = Log().find("/a.txt", at + 1)) ++requests;
  // Three downloads named /a.txt, but the first two were stopped before sending; only the one made
  // with stop set to false may appear. "/slow.txt" does not contain the searched text.
  EXPECT_EQ(requests, 1u);
}

TEST_F(DownloadTest, ServiceDigestPreference) {
  const std::string bytes = PatternBytes(3000, 3);
  const std::string md5 = Md5Hex(bytes);
  for (const char* key : {"/meta-ok.bin", "/meta-wrong.bin", "/etag-only.bin"}) PutObject(key, bytes);
  // /meta-ok.bin carries a right digest in its metadata and a wrong ETag, so it can succeed only
  // if the metadata is preferred. /meta-wrong.bin is the reverse: its metadata holds a digest that
  // is not that of the content.
  ASSERT_NO_FATAL_FAILURE(StartStandin(
      "bucket1 /meta-ok.bin meta-md5\n"
      "bucket1 /meta-ok.bin wrong-etag\n"
      "bucket1 /meta-wrong.bin meta-md5 0123456789abcdef0123456789abcdef\n"));
  ZebClient client(Config());

  DownloadResult metaOk = RecordOf(client.DownloadToFile(Local("meta-ok"), kBucket, "/meta-ok.bin", ""));
  EXPECT_TRUE(metaOk.Succeeded()) << metaOk.ErrorText();
  EXPECT_EQ(metaOk.RemoteMd5, md5);  // x-zeb-meta-md5 wins over the (wrong) ETag

  DownloadResult metaWrong = RecordOf(client.DownloadToFile(Local("meta-wrong"), kBucket, "/meta-wrong.bin", ""));
  EXPECT_EQ(metaWrong.ErrorKind, 4);
  EXPECT_EQ(metaWrong.RemoteMd5, "0123456789abcdef0123456789abcdef");

  // The quoted lower-case ETag matches the upper-case local digest.
  DownloadResult etag = RecordOf(client.DownloadToFile(Local("etag"), kBucket, "/etag-only.bin", ""));
  EXPECT_TRUE(etag.Succeeded()) << etag.ErrorText();
  // Together with the check against lower below, this shows that the stored header value has lost
  // its quotes.
  EXPECT_EQ(etag.Response.Headers.at("ETag"), etag.RemoteMd5);
  std::string lower = md5;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // RemoteMd5 keeps the letter case the service sent; only the comparison with LocalMd5 ignores
  // case.
  EXPECT_EQ(etag.RemoteMd5, lower);

  // A digest given by the caller overrides both headers.
  DownloadResult given = RecordOf(client.DownloadToFile(Local("given"), kBucket, "/meta-wrong.bin", lower));
  EXPECT_TRUE(given.Succeeded()) << given.ErrorText();
  EXPECT_EQ(given.RemoteMd5, lower);
}

TEST_F(DownloadTest, NotFoundLeavesTheErrorDocumentInTheFile) {
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebClient client(Config());
  const std::string path = Local("deep/er/missing.bin");
  DownloadResult result = RecordOf(client.DownloadToFile(path, kBucket, "/missing.bin", ""));
  EXPECT_EQ(result.ErrorKind, 2);
  EXPECT_EQ(result.HttpCode, 404);
  // The body of an error response is written to the target like any other body, and missing
  // folders are made for it. A file at the path is therefore no sign of success; the result has to
  // be checked.
  EXPECT_EQ(ReadFile(path), "<Error><Code>NoSuchKey</Code><Message>no such object</Message></Error>\n");
  EXPECT_EQ(result.Response.StatusLine, "HTTP/1.1 404 Not Found\r\n");
  // 71 is the length of the error document above with its final newline.
  EXPECT_EQ(result.Response.Headers.at("Content-Length"), "71");
}

TEST_F(DownloadTest, FolderChainIsCreatedAndAnOldFileReplaced) {
  // The space cannot stand in a request line as it is, so this key also checks that the client
  // encodes the path in a form the server and the signature agree on.
  PutObject("/dir/a b.txt", "fresh");
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebClient client(Config());
  const std::string path = Local("x/y/z/a b.txt");
  // Makes sure that the chain is missing, so the first open fails with ENOENT and ZebFile::Open
  // takes its way through MakeFolders.
  ASSERT_FALSE(std::filesystem::exists(Local("x")));
  DownloadResult first = RecordOf(client.DownloadToFile(path, kBucket, "/dir/a b.txt", ""));
  EXPECT_TRUE(first.Succeeded()) << first.ErrorText();
  EXPECT_EQ(ReadFile(path), "fresh");

  // The old content has 25 characters and the object 5, so a file that was overwritten without
  // being truncated would keep a tail and fail the check. The temporary stream is closed at the
  // end of this statement, before the download opens the same path.
  std::ofstream(path) << "a much longer old content";
  DownloadResult second = RecordOf(client.DownloadToFile(path, kBucket, "/dir/a b.txt", ""));
  EXPECT_TRUE(second.Succeeded()) << second.ErrorText();
  EXPECT_EQ(ReadFile(path), "fresh");
}

// Folders are made when the file is opened; an empty object opens its file only after
// the transfer, so it makes them there.
TEST_F(DownloadTest, AnEmptyObjectMakesItsMissingFolders) {
  PutObject("/empty", "");
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebClient client(Config());
  const std::string path = Local("p/q/empty");
  DownloadResult result = RecordOf(client.DownloadToFile(path, kBucket, "/empty", ""));
  EXPECT_TRUE(result.Succeeded()) << result.ErrorText();
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(DownloadTest, RefusedSignatures) {
  PutObject("/a.txt", "content");
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  struct Case {
    const char* name;
    std::string secretId, secretKey;
    int64_t lifetime;
  };
  // Each row changes one thing against a valid request: the key, the id or the lifetime. A
  // lifetime of -10 puts the end of the signature in the past.
  const Case cases[] = {
      {"wrong secret", m_secretId, m_secretKey + "0", 120},
      {"unknown id", m_secretId + "X", m_secretKey, 120},
      {"expired", m_secretId, m_secretKey, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZebConfig config = Config();
    config.SecretId = c.secretId;
    config.SecretKey = c.secretKey;
    config.SignatureLifetime = c.lifetime;
    ZebClient client(config);
    MemoryDownload memory;
    memory.result = RecordOf(client.DownloadToBuffer(kBucket, "/a.txt", memory.buffer, memory.size, ""));
    EXPECT_EQ(memory.result.ErrorKind, 2);
    EXPECT_EQ(memory.result.HttpCode, 403);
    EXPECT_EQ(memory.result.ErrorText().rfind("HTTP/1.1 403 Forbidden\r\n\n", 0), 0u);
    // An assertion, because the next line builds a string from the pointer, which must not be
    // null. As with files, the body of the refusal is delivered to the caller.
    ASSERT_NE(memory.buffer, nullptr);
    EXPECT_EQ(std::string(memory.buffer, memory.size).rfind("<Error><Code>AccessDenied</Code>", 0), 0u);
  }
  const std::string log = Log();
  EXPECT_EQ(log.find(m_secretKey), std::string::npos);
  EXPECT_EQ(log.find("q-signature"), std::string::npos);
  // Shows that the refused requests were logged at all; with an empty log the two searches above
  // would prove nothing.
  EXPECT_NE(log.find(" 403 "), std::string::npos);
}

TEST_F(DownloadTest, EmptyKeysThrowBeforeAnythingIsSent) {
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebConfig config = Config();
  config.SecretKey.clear();
  ZebClient client(config);
  try {
    RecordOf(client.DownloadToFile(Local("never"), kBucket, "/a.txt", ""));
    // Reached only when the call returns normally; without it a missing exception would let the
    // test pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "[Nimbra]Empty secret id or key!");
  }
  char* buffer = nullptr;
  uint32_t size = 0;
  // A fresh configuration brings the secret key back, so this time only the id is empty.
  config = Config();
  config.SecretId.clear();
  ZebClient second(config);
  EXPECT_THROW(RecordOf(second.DownloadToBuffer(kBucket, "/a.txt", buffer, size, "")), std::runtime_error);
  // The exception comes before any block is allocated, so this plain pointer needs no free.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_FALSE(std::filesystem::exists(Local("never")));
  EXPECT_EQ(Log().find(" GET "), std::string::npos);
}

TEST_F(DownloadTest, ProxyTextAcceptedOrIgnored) {
  PutObject("/a.txt", "content");
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  // Not a proxy URL: ignored, the download goes direct.
  ZebConfig direct = Config();
  // The address has no scheme. Nothing is expected to listen on port 1, so a download that did use
  // it would fail; success shows that the text was ignored.
  direct.SetProxy("127.0.0.1:1");
  ZebClient directClient(direct);
  DownloadResult ok = RecordOf(directClient.DownloadToFile(Local("direct"), kBucket, "/a.txt", ""));
  EXPECT_TRUE(ok.Succeeded()) << ok.ErrorText();

  // An accepted proxy is used: nothing listens there, so the transfer fails.
  ZebConfig proxied = Config();
  proxied.SetProxy("http://127.0.0.1:1");
  ZebClient proxiedClient(proxied);
  DownloadResult failed = RecordOf(proxiedClient.DownloadToFile(Local("proxied"), kBucket, "/a.txt", ""));
  EXPECT_EQ(failed.ErrorKind, 1);
  EXPECT_EQ(failed.CurlCode, CURLE_COULDNT_CONNECT);
}

TEST_F(DownloadTest, LocalPathsThatAreNotTextThrow) {
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebClient client(Config());
  try {
    // The bytes FF and FE never occur in UTF-8. The dot ends the second escape; a hexadecimal
    // digit in its place would be read as part of it. The object does not exist on the server, so
    // the exception must come from the path and not from a response.
    RecordOf(client.DownloadToFile(Root() + "/\xFF\xFE.bin", kBucket, "/a.txt", ""));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "[Nimbra]Convert multi-byte charset string to unicode failed!");
  }
}

TEST_F(DownloadTest, UnwritableTargetAbortsTheTransfer) {
  PutObject("/a.txt", "content");
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  std::filesystem::create_directories(Local(""));
  std::ofstream(Local("plain")) << "x";
  std::string debug;
  // The sink writes to the local string debug through a reference, so the previous sink has to be
  // put back before this test returns.
  port::DebugOutputSink previous = port::SetDebugOutputSink([&debug](std::string_view text) { debug.append(text); });
  ZebClient client(Config());
  const std::string path = Local("plain/a.txt");  // a file stands where a folder should
  DownloadResult result = RecordOf(client.DownloadToFile(path, kBucket, "/a.txt", ""));
  port::SetDebugOutputSink(previous);
  EXPECT_EQ(result.ErrorKind, 1);
  EXPECT_EQ(result.CurlCode, CURLE_WRITE_ERROR);
  // The whole output is compared, so a second attempt to open the file, or another message, would
  // fail the test. The path and "error code" follow each other without a space, as ZebFile::Open
  // writes them.
  EXPECT_EQ(debug, "file open failed: " + path + "error code: " + std::to_string(ENOTDIR) + "\n");
}

TEST_F(DownloadTest, SequentialDownloadsReuseTheConnection) {
  PutObject("/a.txt", "content");
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebClient client(Config());
  for (int i = 0; i < 10; ++i) {
    DownloadResult result = RecordOf(client.DownloadToFile(Local("reuse"), kBucket, "/a.txt", ""));
    ASSERT_TRUE(result.Succeeded()) << result.ErrorText();
  }
  // Each log line names the client's address and port: one connection served all.
  std::set<std::string> peers;
  std::istringstream lines(Log());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string stamp, peer, method;
    // Lines with fewer than three words or with another method are skipped. The set keeps each
    // address and port once, so ten requests over one connection leave one entry.
    if (words >> stamp >> peer >> method && method == "GET") peers.insert(peer);
  }
  EXPECT_EQ(peers.size(), 1u);
}

// Requests that follow one another run on one reused transfer handle: whatever a failed
// request set or left behind (its size limit, its target, an aborted or broken
// connection, a stop) must not reach the next one.
TEST_F(DownloadTest, AReusedHandleCarriesNothingFromAFailedRequest) {
  const std::string good = PatternBytes(5000, 9);
  PutObject("/good.bin", good);
  PutObject("/small.bin", good.substr(0, 900));  // within the memory limit
  for (const char* key : {"/big.bin", "/drop.bin", "/slow.bin", "/held.bin"}) PutObject(key, PatternBytes(5000, 3));
  ASSERT_NO_FATAL_FAILURE(StartStandin(
      "bucket1 /drop.bin drop-after 1000\n"
      "bucket1 /slow.bin delay 3000\n"
      "bucket1 /held.bin delay 20000\n"));
  ZebConfig config = Config();
  // This limit is below the 5000 bytes of /good.bin on purpose: that object goes to a file right
  // after a memory download failed on the limit, so a limit left on the handle would show.
  config.MaxMemoryDownload = 1000;
  config.ConnectTimeout = 400;
  config.ReceiveTimeout = 600;
  ZebClient client(config);
  std::atomic<bool> stop{false};
  client.SetStopPredicate([&stop] { return stop.load(); });

  struct Case {
    std::string key;
    bool toFile;
    int curlCode;  // of the failure
    int httpCode;
  };
  const Case failures[] = {
      {"/big.bin", false, CURLE_FILESIZE_EXCEEDED, 0},  // memory limit, then a file above it
      {"/drop.bin", true, CURLE_PARTIAL_FILE, 0},
      {"/slow.bin", false, CURLE_OPERATION_TIMEDOUT, 0},
      {"/held.bin", true, CURLE_ABORTED_BY_CALLBACK, 0},
      {"/missing.bin", true, 0, 404},
  };
  for (const Case& failure : failures) {
    SCOPED_TRACE(failure.key);
    std::thread stopper;
    if (failure.key == "/held.bin") {
      stopper = std::thread([&stop] {
        // 200 ms is less than the ReceiveTimeout of 600, so /held.bin ends by the stop and not by
        // a timeout, which would give another CurlCode.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
      });
    }
    MemoryDownload failed;
    const std::string failedFile = Local("failed" + failure.key);
    failed.result = failure.toFile ? RecordOf(client.DownloadToFile(failedFile, kBucket, failure.key, ""))
                                   : RecordOf(client.DownloadToBuffer(kBucket, failure.key, failed.buffer,
                                                                      failed.size, ""));
    // The join must come before stop is reset: a stopper still asleep could set it to true
    // afterwards and abort the downloads that follow.
    if (stopper.joinable()) stopper.join();
    stop = false;
    EXPECT_FALSE(failed.result.Succeeded());
    EXPECT_EQ(failed.result.CurlCode, failure.curlCode);
    EXPECT_EQ(failed.result.HttpCode, failure.httpCode);
    // Keeps what the failed request left in its file, so that the check below can tell whether the
    // next download still wrote to the old target.
    const std::string failedBytes = failure.toFile ? ReadFile(failedFile) : std::string();

    // The next request, to the other kind of target: whole, checked, and on its own.
    const std::string file = Local("good" + failure.key);
    DownloadResult toFile = RecordOf(client.DownloadToFile(file, kBucket, "/good.bin", ""));
    EXPECT_TRUE(toFile.Succeeded()) << toFile.ErrorText();
    EXPECT_EQ(ReadFile(file), good);
    EXPECT_EQ(toFile.ContentLength, 5000);
    // Counts this request alone; for instance, the bytes received before /drop.bin broke off must
    // not be added.
    EXPECT_EQ(toFile.ReceivedBytes, 5000);
    EXPECT_EQ(toFile.LocalMd5, Md5Hex(good));
    EXPECT_TRUE(toFile.TransportMessage.empty()) << toFile.TransportMessage;
    if (failure.toFile) {
      EXPECT_EQ(ReadFile(failedFile), failedBytes);
    }
    MemoryDownload memory;
    // Switches the handle back from a file to memory. The 900 bytes are within the limit of 1000,
    // so this must succeed after each failure.
    memory.result = RecordOf(client.DownloadToBuffer(kBucket, "/small.bin", memory.buffer, memory.size, ""));
    EXPECT_TRUE(memory.result.Succeeded()) << memory.result.ErrorText();
    EXPECT_EQ(std::string(memory.buffer, memory.size), good.substr(0, 900));
  }
}

TEST_F(DownloadTest, ManyThreadsShareOneClient) {
  constexpr int kObjects = 240;
  constexpr int kThreads = 16;
  // Spreads the sizes between 0 and 149999 bytes: object 0 is empty, object 1 has 7919 bytes, and
  // object 20 has 158380 - 150000 = 8380. Some are above ZebFile's write buffer and others below
  // it.
  for (int i = 0; i < kObjects; ++i) PutObject("/many/" + std::to_string(i), PatternBytes((i * 7919) % 150000, i));
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  ZebClient client(Config());
  std::atomic<int> next{0};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // The atomic increment gives each index to exactly one thread, so no two threads write the
      // same file. A thread ends when it draws an index of 240 or more.
      for (int i = next++; i < kObjects; i = next++) {
        const std::string key = "/many/" + std::to_string(i);
        const std::string expected = PatternBytes((i * 7919) % 150000, i);
        if (i % 2 == 0) {
          const std::string path = Local("many/" + std::to_string(i));
          DownloadResult result = RecordOf(client.DownloadToFile(path, kBucket, key, ""));
          if (result.Succeeded() && ReadFile(path) == expected) ++good;
        } else {
          MemoryDownload memory;
          memory.result = RecordOf(client.DownloadToBuffer(kBucket, key, memory.buffer, memory.size, ""));
          // A std::string must not be built from a null pointer, so a missing block is taken as an
          // empty body.
          const std::string got = memory.buffer ? std::string(memory.buffer, memory.size) : std::string();
          if (memory.result.Succeeded() && got == expected) ++good;
        }
      }
    });
  }
  // All threads must have ended before good is read, and a thread still joinable when the vector
  // is destroyed would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kObjects);
}

}  // namespace
}  // namespace Nimbra::HttpClient
