#include "storageclient/zebsign.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "storageclient/zebconfig.h"

namespace Nimbra::HttpClient {
namespace {

TEST(ZebSignTest, UrlAndHeaderValueEncoding) {
  struct Case {
    std::string text, url, header;
  };
  // The two encoders differ in "/" alone: UrlEncode keeps it as a path separator,
  // EncodeHeaderValue writes %2F. Both write a space as %20, not "+", and encode byte by byte, so
  // a three-byte UTF-8 character becomes three escapes. The explicit length of 2 keeps the zero
  // byte in the text.
  const Case cases[] = {
      {"azAZ09-_.~", "azAZ09-_.~", "azAZ09-_.~"},
      {"/dir/a b.txt", "/dir/a%20b.txt", "%2Fdir%2Fa%20b.txt"},
      {"a+b&c=d?%", "a%2Bb%26c%3Dd%3F%25", "a%2Bb%26c%3Dd%3F%25"},
      {"\xE4\xB8\xAD", "%E4%B8%AD", "%E4%B8%AD"},
      {std::string("\0\xFF", 2), "%00%FF", "%00%FF"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlEncode(c.text), c.url) << c.url;
    EXPECT_EQ(EncodeHeaderValue(c.text), c.header) << c.header;
  }
}

TEST(ZebSignTest, BuildUrlAndHost) {
  EXPECT_EQ(BuildUrl("b.zeb.r.storage.example", "/dir/a b.txt"), "https://b.zeb.r.storage.example/dir/a%20b.txt");
  // An empty host or an empty path gives the bare scheme, not an exception, so a caller has to
  // notice such a URL itself.
  EXPECT_EQ(BuildUrl("", "/main.yaml"), "https://");
  EXPECT_EQ(BuildUrl("host", ""), "https://");

  ZebConfig config(1250000000, "id", "key", "ap-test");
  EXPECT_EQ(config.BuildHost("bucket1"), "bucket1.zeb.ap-test.storage.example");
  EXPECT_EQ(config.BuildHost(""), "");
  // The suffix brings its own leading dot, since BuildHost puts it straight after the region.
  config.DomainSuffix = ".other.example";
  EXPECT_EQ(config.BuildHost("b"), "b.zeb.ap-test.other.example");
  // An empty bucket name gives an empty host, and that in turn the bare scheme.
  EXPECT_EQ(BuildUrl(config.BuildHost(""), "/main.yaml"), "https://");
}

TEST(ZebSignTest, ConfigDefaults) {
  const ZebConfig config(7, "id", "key", "r");
  EXPECT_EQ(config.AppId, 7u);
  EXPECT_EQ(config.SignatureLifetime, 60);
  EXPECT_EQ(config.ConnectTimeout, 5000);
  EXPECT_EQ(config.ReceiveTimeout, 5000);
  EXPECT_FALSE(config.ProxyEnabled);
  EXPECT_EQ(config.GetProxy(), "");
  EXPECT_EQ(config.CaFile, "");
  EXPECT_EQ(config.ConnectTo, "");
}

TEST(ZebSignTest, ProxyIsAcceptedOnlyWithAKnownScheme) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {"http://10.0.0.1:3128", true},      {"https://proxy.example:443", true}, {"socks4://h:1080", true},
      {"socks4a://h:1080", true},          {"socks5://h:1080", true},           {"socks5h://h:1080", true},
      {"user@http://h:1", true},  // the scheme may stand anywhere in the text
      {"proxy.example:3128", false},       {"ftp://h:21", false},               {"", false},
      {"HTTP://h:1", false},
  };
  for (const Case& c : cases) {
    // A new config for each case, because a refused text leaves an earlier proxy enabled and would
    // make the refused cases look accepted.
    ZebConfig config(1, "id", "key", "r");
    config.SetProxy(c.url);
    EXPECT_EQ(config.ProxyEnabled, c.accepted) << c.url;
    EXPECT_EQ(config.GetProxy(), c.accepted ? c.url : "") << c.url;
  }
  // A rejected text leaves an accepted proxy in place.
  ZebConfig config(1, "id", "key", "r");
  config.SetProxy("socks5h://h:1080");
  config.SetProxy("h:3128");
  EXPECT_EQ(config.GetProxy(), "socks5h://h:1080");
}

// Expected values computed independently of this code from the signing steps (SHA-1 and
// HMAC-SHA1 of the texts below).
TEST(ZebSignTest, AuthorizationKnownAnswers) {
  struct Case {
    std::string path;
    int64_t start, end;
    HeaderMap headers;
    std::string expected;
  };
  // The time window appears twice in the result, as q-sign-time and as q-key-time. Names in
  // q-header-list are sorted by byte value, so upper case comes before lower case:
  // Content-Type;X-Upper;host;x-extra. A change to the header encoding, the order or the choice of
  // signed headers changes the signature at the end.
  const Case cases[] = {
      {"/main.yaml",
       1000,
       1060,
       {{"host", "bucket1.zeb.ap-test.storage.example"}},
       "q-sign-algorithm=sha1&q-ak=AKIDexample&q-sign-time=1000;1060&q-key-time=1000;1060&q-header-list=host"
       "&q-url-param-list=&q-signature=987c5ae751ec8c621f8c5de370d2567709d80666"},
      // host and x-extra are signed in map order; "/" in a header value is signed as %2F.
      {"/dir/obj",
       1000,
       1060,
       {{"host", "b.zeb.r.storage.example"}, {"x-extra", "a/b"}},
       "q-sign-algorithm=sha1&q-ak=AKIDexample&q-sign-time=1000;1060&q-key-time=1000;1060"
       "&q-header-list=host;x-extra&q-url-param-list=&q-signature=250c41854d32e2c612b8950672aba5fd3403fdfd"},
      // Authorization and Range are not signed; Content-Type and X-... are, as named.
      {"/dir/a b.txt",
       1700000000,
       1700000120,
       {{"host", "bucket1.zeb.ap-test.storage.example"},
        {"x-extra", "a/b c"},
        {"Authorization", "x"},
        {"Range", "bytes=0-1"},
        {"Content-Type", "text/plain"},
        {"X-Upper", "Q"}},
       "q-sign-algorithm=sha1&q-ak=AKIDexample&q-sign-time=1700000000;1700000120"
       "&q-key-time=1700000000;1700000120&q-header-list=Content-Type;X-Upper;host;x-extra"
       "&q-url-param-list=&q-signature=8b31006225cae6b337cfcf004d70a87de6767e94"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildAuthorization("AKIDexample", "SecretKeyExample", "GET", c.path, c.start, c.end, c.headers),
              c.expected);
  }
  // The method is signed in lower case.
  EXPECT_EQ(BuildAuthorization("id", "k", "Get", "/", 0, 0, {{"host", "h"}}),
            "q-sign-algorithm=sha1&q-ak=id&q-sign-time=0;0&q-key-time=0;0&q-header-list=host"
            "&q-url-param-list=&q-signature=0a60dfd904505b52ffb6e36561173fcecd22666e");
}

TEST(ZebSignTest, EmptyKeysAreRefused) {
  // One empty value is enough for a refusal, whichever it is. The type is spelled out on the first
  // pair because the compiler cannot deduce it from the bare braces of the others.
  for (const auto& [id, key] : {std::pair<std::string, std::string>{"", "k"}, {"id", ""}, {"", ""}}) {
    try {
      BuildAuthorization(id, key, "GET", "/", 0, 60, {{"host", "h"}});
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining pairs are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "[Nimbra]Empty secret id or key!");
    }
  }
}

}  // namespace
}  // namespace Nimbra::HttpClient
