// The stand-in server as a separate process, probed with plain libcurl requests.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "standinprocess.h"
#include "storageclient/zebsign.h"
#include "tempfolder.h"

namespace standin {
namespace {

// What one transfer left behind. A transfer can break after the status and part of the body have
// arrived, so status and transfer are judged separately; status stays 0 when no response came.
struct RawResponse {
  long status = 0;
  std::string headers;
  std::string body;
  CURLcode transfer = CURLE_OK;
};

// libcurl may call this many times per transfer, so it appends. Returning anything but size *
// count would make libcurl abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Each test gets a fresh folder with two buckets and its own server process, so request counts and
// logs do not carry over between tests. Derived fixtures change only the rules.
class StandinServerTest : public ::testing::Test {
 protected:
  StandinServerTest() : m_temp("standin-test") {}

  void SetUp() override {
    curl_global_init(CURL_GLOBAL_ALL);
    std::filesystem::create_directories(m_temp.Path() + "/one/dir");
    std::filesystem::create_directories(m_temp.Path() + "/two");
    std::ofstream(m_temp.Path() + "/one/dir/a.txt") << "hello";
    std::ofstream(m_temp.Path() + "/two/b.txt") << "second";
    // Lies beside the bucket folders, where a path climbing out of one would land.
    // KeysNeverLeaveTheBucket searches the bodies for this text.
    std::ofstream(m_temp.Path() + "/outside.txt") << "must not be served";
    ::symlink((m_temp.Path() + "/outside.txt").c_str(), (m_temp.Path() + "/one/escape").c_str());
    ::symlink("dir/a.txt", (m_temp.Path() + "/one/inside").c_str());

    StandinConfig config;
    config.binary = STORAGE_STANDIN_PATH;
    config.buckets = {{"one", m_temp.Path() + "/one"}, {"two", m_temp.Path() + "/two"}};
    // Fetch builds this region into the host name, so both must change together.
    config.region = "r";
    config.tlsDir = m_temp.Path() + "/tls";
    // Fetch signs with this same pair. ResponseHeadersAndBuckets searches the log for the word
    // "secret", so no path or host used there may contain it.
    config.keys = "AKID secret\n";
    // SetUp runs once the object is fully built, so a derived fixture's Rules() is called; in the
    // constructor it would be the base version.
    config.rules = Rules();
    config.logFile = m_temp.Path() + "/log";
    std::string error;
    ASSERT_TRUE(m_standin.Start(config, error)) << error;
  }

  void TearDown() override {
    EXPECT_TRUE(m_standin.Stop());
    curl_global_cleanup();
  }

  // The rules file the stand-in starts with.
  virtual std::string Rules() const { return "two * meta-md5\n"; }

  // GET of urlPath (sent as it is) on bucket's host, signed for signedPath; hostHeader
  // replaces the Host header when given. The transfer must complete.
  RawResponse Get(const std::string& bucket, const std::string& urlPath, const std::string& signedPath,
                  const std::string& hostHeader = "") {
    // A broken transfer is recorded without ending the test, so the caller still gets the response
    // and its own checks run.
    RawResponse response = Fetch(bucket, urlPath, signedPath, hostHeader);
    EXPECT_EQ(response.transfer, CURLE_OK) << urlPath;
    return response;
  }

  // The same, keeping how the transfer ended.
  RawResponse Fetch(const std::string& bucket, const std::string& urlPath, const std::string& signedPath,
                    const std::string& hostHeader = "") {
    // This name stays in the URL and the TLS handshake even when hostHeader replaces the header. A
    // request for an unknown bucket thus still passes the certificate check and gets an HTTP
    // answer.
    const std::string host = bucket + ".zeb.r.storage.example";
    const std::string sentHost = hostHeader.empty() ? host : hostHeader;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The signature must cover the host actually sent and the path as the server sees it after
    // percent-decoding: /%2E%2E/outside.txt is signed as /../outside.txt. A mismatch would be
    // answered 403 before the bucket or key is looked at.
    const std::string authorization =
        Nimbra::HttpClient::BuildAuthorization("AKID", "secret", "GET", signedPath, now, now + 60,
                                               {{"host", sentHost}});
    RawResponse response;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization:" + authorization).c_str());
    headers = curl_slist_append(headers, ("host:" + sentHost).c_str());
    const std::string mapping = host + ":443:" + m_standin.ConnectTo();
    curl_slist* connectTo = curl_slist_append(nullptr, mapping.c_str());
    const std::string url = "https://" + host + urlPath;
    const std::string ca = m_standin.CaFile();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Without this libcurl resolves dot segments itself: /../outside.txt would leave as
    // /outside.txt, and the server's own check of the key would not be exercised.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    response.transfer = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // libcurl keeps pointers to these lists instead of copying them, so they must outlive the
    // transfer.
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
    curl_easy_cleanup(curl);
    return response;
  }

  // Declared before m_standin so that it is destroyed after it, as the server works with files in
  // this folder.
  TempFolder m_temp;
  StandinProcess m_standin;
};

TEST_F(StandinServerTest, KeysNeverLeaveTheBucket) {
  struct Case {
    std::string urlPath, signedPath;
    long status;
  };
  // Malformed or escaping keys expect 400, while well-formed keys that name no file expect 404.
  // The row with %00 gives its length, 10 characters plus the zero byte, because a plain literal
  // would end at that byte and sign a different path.
  const Case cases[] = {
      {"/dir/a.txt", "/dir/a.txt", 200},
      {"/inside", "/inside", 200},  // a link that stays inside
      {"/../outside.txt", "/../outside.txt", 400},
      {"/%2E%2E/outside.txt", "/../outside.txt", 400},
      {"/dir/%2E%2E/%2E%2E/outside.txt", "/dir/../../outside.txt", 400},
      {"/./dir/a.txt", "/./dir/a.txt", 400},
      {"//dir/a.txt", "//dir/a.txt", 400},
      {"/%2Fetc%2Fpasswd", "//etc/passwd", 400},
      {"/dir%5C..%5C..%5Coutside.txt", "/dir\\..\\..\\outside.txt", 400},
      {"/dir/a.txt%00", std::string("/dir/a.txt\0", 11), 400},
      {"/escape", "/escape", 400},  // a link that leads out
      {"/dir", "/dir", 404},
      {"/missing", "/missing", 404},
  };
  for (const Case& c : cases) {
    RawResponse response = Get("one", c.urlPath, c.signedPath);
    EXPECT_EQ(response.status, c.status) << c.urlPath;
    EXPECT_EQ(response.body.find("must not be served"), std::string::npos) << c.urlPath;
  }
}

TEST_F(StandinServerTest, ResponseHeadersAndBuckets) {
  RawResponse one = Get("one", "/dir/a.txt", "/dir/a.txt");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body, "hello");
  EXPECT_NE(one.headers.find("Content-Length: 5\r\n"), std::string::npos) << one.headers;
  EXPECT_NE(one.headers.find("ETag: \"5d41402abc4b2a76b9719d911017c592\"\r\n"), std::string::npos) << one.headers;
  EXPECT_EQ(one.headers.find("x-zeb-meta-md5"), std::string::npos);

  RawResponse two = Get("two", "/b.txt", "/b.txt");
  EXPECT_EQ(two.status, 200);
  EXPECT_EQ(two.body, "second");
  // A bare meta-md5 rule sends the object's own digest in upper case, unlike the lower-case ETag.
  EXPECT_NE(two.headers.find("x-zeb-meta-md5: A9F0E61A137D86AA9DB53465E0801612\r\n"), std::string::npos) << two.headers;

  // Objects of one bucket are not found through another bucket's host.
  EXPECT_EQ(Get("two", "/dir/a.txt", "/dir/a.txt").status, 404);
  // The signature covers the replaced host, so the request passes authorization and fails only at
  // the bucket lookup. The body's code tells this 404 from that of a missing object.
  RawResponse unknown = Get("two", "/b.txt", "/b.txt", "three.zeb.r.storage.example");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_NE(unknown.body.find("NoSuchBucket"), std::string::npos);

  // LogRequest flushes after each line, so the file can be read while the server is still running.
  std::ifstream in(m_temp.Path() + "/log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("q-signature"), std::string::npos);
}

// Faults limited to an object's first K requests, counted per object.
class StandinFirstRequestsTest : public StandinServerTest {
 protected:
  // A "first" line limits the rules given for the same bucket and key pattern: /dir/a.txt answers
  // 503 to requests 1 and 2, then 200 from request 3. The meta-md5 line for /b.txt has no such
  // line and applies to every request.
  std::string Rules() const override {
    return "one /dir/a.txt status 503\n"
           "one /dir/a.txt first 2\n"
           "two * drop-after 2\n"
           "two * first 1\n"
           "two /b.txt meta-md5 0123\n";
  }
};

// The order and number of requests matter here, since each one to a limited object moves its count
// on.
TEST_F(StandinFirstRequestsTest, FaultsEndAfterTheFirstRequests) {
  EXPECT_EQ(Get("one", "/dir/a.txt", "/dir/a.txt").status, 503);
  EXPECT_EQ(Get("one", "/dir/a.txt", "/dir/a.txt").status, 503);
  RawResponse third = Get("one", "/dir/a.txt", "/dir/a.txt");
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.body, "hello");
  // Another object of the bucket was never limited.
  EXPECT_EQ(Get("one", "/inside", "/inside").status, 200);

  // "*" with first 1: each object counts its own requests. The exact key's own rule has
  // no limit and stays.
  std::filesystem::create_directories(m_temp.Path() + "/two/c");
  std::ofstream(m_temp.Path() + "/two/c/d.txt") << "another";
  for (const std::string key : {"/b.txt", "/c/d.txt"}) {
    // Fetch rather than Get, because this transfer has to fail: for /b.txt the headers announce 6
    // bytes and the connection ends after 2.
    RawResponse cut = Fetch("two", key, key);
    EXPECT_NE(cut.transfer, CURLE_OK) << key;
    EXPECT_EQ(cut.body.size(), 2u) << key;
    RawResponse whole = Get("two", key, key);
    EXPECT_EQ(whole.status, 200) << key;
    EXPECT_EQ(whole.body, key == "/b.txt" ? "second" : "another") << key;
    EXPECT_EQ(whole.headers.find("x-zeb-meta-md5: 0123") != std::string::npos, key == "/b.txt") << whole.headers;
  }
}

// A rate limit holds each response's body to its bytes per second (the lower bound only:
// a busy machine makes it slower, never faster).
class StandinRateTest : public StandinServerTest {
 protected:
  std::string Rules() const override { return "one * rate 200000\ntwo * link-rate 200000\n"; }
};

TEST_F(StandinRateTest, BodiesFlowNoFasterThanTheRate) {
  std::ofstream(m_temp.Path() + "/one/big", std::ios::binary) << std::string(100000, 'r');
  const auto start = std::chrono::steady_clock::now();
  RawResponse response = Get("one", "/big", "/big");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.size(), 100000u);
  // The full 100000 bytes at 200000 per second make 500 ms, but a piece is sent once the bytes
  // before it have had their time. Pieces are 200000 / 50 = 4000 bytes, so the last starts at
  // 96000 bytes, or 480 ms; 400 leaves some margin.
  EXPECT_GE(took, std::chrono::milliseconds(400));
}

// Responses under a link rate share it: two at once take as long as both bodies at the rate.
TEST_F(StandinRateTest, ResponsesOnOneLinkShareItsRate) {
  std::ofstream(m_temp.Path() + "/two/half", std::ios::binary) << std::string(50000, 'l');
  const auto start = std::chrono::steady_clock::now();
  RawResponse second;
  // Each Get has its own curl handle, and curl_global_init ran in SetUp before this thread began.
  // second may be read only after the join.
  std::thread other([&] { second = Get("two", "/half", "/half"); });
  RawResponse first = Get("two", "/half", "/half");
  other.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(first.body.size() + second.body.size(), 100000u);
  // Paced separately, each body could finish in about 240 ms. Sharing the link, the 100000 bytes
  // fill 500 ms of time slots, so 400 tells the two apart.
  EXPECT_GE(took, std::chrono::milliseconds(400));
}

TEST(StandinCommandLineTest, WrongCommandLinesAreRefused) {
  TempFolder temp("standin-test");
  // In turn: no arguments, a bucket without a folder, no --tls-dir, a port that is not a number,
  // and an unknown option.
  for (const std::string& args : {std::string(), std::string("--bucket b"), "--bucket b=" + temp.Path() + " --region r",
                                 "--bucket b=" + temp.Path() + " --region r --tls-dir " + temp.Path() + " --port x",
                                 std::string("--what")}) {
    const std::string command = std::string(STORAGE_STANDIN_PATH) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // The exact code matters: a crash, or a shell that cannot find the binary (127), must not pass
    // for a refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
}

}  // namespace
}  // namespace standin
