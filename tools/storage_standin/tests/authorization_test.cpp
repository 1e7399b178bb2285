#include "authorization.h"

#include <gtest/gtest.h>

#include "storageclient/zebsign.h"

namespace standin {
namespace {

// Fixed, so that windows can begin or end exactly one second away from it. The tampered time case
// also relies on its having ten digits.
constexpr int64_t kNow = 1700000050;

// The defaults match those of Sign, so a case needs to state only what it changes.
struct Request {
  std::string method = "GET";
  std::string path = "/dir/a b.txt";
  std::map<std::string, std::string> headers = {{"host", "b.zeb.r.storage.example"}};
  bool hasQuery = false;
};

std::string Check(const Request& r, const std::string& authorization) {
  SignedRequest request;
  request.method = r.method;
  request.path = r.path;
  request.hasQuery = r.hasQuery;
  request.authorization = authorization;
  request.header = [&r](const std::string& name) -> std::optional<std::string> {
    for (const auto& [key, value] : r.headers) {
      // Header names are compared without regard to case, as HTTP requires.
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
  };
  return CheckAuthorization(request, KeyTable{{"AKID", "secret"}}, kNow);
}

std::string Sign(const std::string& path, int64_t start, int64_t end,
                 Nimbra::HttpClient::HeaderMap headers = {{"host", "b.zeb.r.storage.example"}},
                 const std::string& secret = "secret", const std::string& id = "AKID") {
  // The method is fixed to GET, which is why the HEAD request in the cases fails with the same
  // authorization.
  return Nimbra::HttpClient::BuildAuthorization(id, secret, "GET", path, start, end, headers);
}

TEST(AuthorizationTest, Cases) {
  const std::string good = Sign("/dir/a b.txt", kNow - 10, kNow + 110);
  Request withExtra;
  withExtra.headers["x-extra"] = "a/b";
  Request otherPath;
  otherPath.path = "/dir/other";
  Request head;
  head.method = "HEAD";
  Request query;
  query.hasQuery = true;
  Request otherHost;
  otherHost.headers["host"] = "c.zeb.r.storage.example";

  struct Case {
    const char* name;
    Request request;
    std::string authorization;
    std::string refusal;  // empty: accepted
  };
  // Windows that start and end at kNow are accepted, so both ends are inclusive; an end of kNow -
  // 1 or a start of kNow + 1 is refused. The absent header case also signs another host value, yet
  // the missing header is what gets reported, so that check comes before the comparison of
  // signatures.
  const Case cases[] = {
      {"valid", {}, good, ""},
      {"valid with a signed extra header", withExtra,
       Sign("/dir/a b.txt", kNow, kNow, {{"host", "b.zeb.r.storage.example"}, {"x-extra", "a/b"}}), ""},
      {"missing", {}, "", "no Authorization header"},
      {"wrong secret", {}, Sign("/dir/a b.txt", kNow - 10, kNow + 110, {{"host", "b.zeb.r.storage.example"}}, "x"),
       "signature does not match"},
      {"unknown key", {}, Sign("/dir/a b.txt", kNow, kNow + 1, {{"host", "b.zeb.r.storage.example"}}, "secret", "X"),
       "unknown access key"},
      {"expired", {}, Sign("/dir/a b.txt", kNow - 120, kNow - 1), "signature expired or not yet valid"},
      {"not yet valid", {}, Sign("/dir/a b.txt", kNow + 1, kNow + 120), "signature expired or not yet valid"},
      {"other path", otherPath, good, "signature does not match"},
      {"other method", head, good, "signature does not match"},
      {"other host", otherHost, good, "signature does not match"},
      {"query", query, good, "URL parameters are not supported"},
      {"signed header absent", {}, Sign("/dir/a b.txt", kNow, kNow, {{"host", "h"}, {"x-extra", "1"}}),
       "signed header missing"},
      {"host not signed", withExtra, Sign("/dir/a b.txt", kNow, kNow, {{"x-extra", "a/b"}}), "host is not signed"},
      {"repeated field", {}, good + "&q-ak=AKID", "repeated Authorization field"},
      {"unknown field", {}, good + "&q-extra=1", "unknown Authorization field"},
      {"missing field", {}, "q-sign-algorithm=sha1&q-ak=AKID", "missing q-sign-time"},
      {"other algorithm", {}, "q-sign-algorithm=md5" + good.substr(good.find('&')), "unsupported signature algorithm"},
      {"tampered time", {}, [&] {
         std::string text = good;
         // 12 is the length of "q-sign-time=", and the ten digits after it are the start time.
         // Moving it from kNow - 10 to kNow - 11 keeps the window valid, so nothing but the
         // signature can refuse it.
         text.replace(text.find("q-sign-time=") + 12, 10, std::to_string(kNow - 11));
         return text;
       }(),
       "signature does not match"},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.request, c.authorization), c.refusal) << c.name;
}

TEST(AuthorizationTest, KeyTable) {
  std::string error;
  // Comment lines, empty lines, surrounding spaces and a carriage return before the newline are
  // all passed over, which leaves two keys.
  std::optional<KeyTable> keys = ParseKeyTable("# comment\nAKID one\n\n  B two  \r\n", error);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->size(), 2u);
  EXPECT_EQ(keys->at("B"), "two");
  EXPECT_FALSE(ParseKeyTable("AKID\n", error));
  EXPECT_EQ(error.find("one"), std::string::npos);
  EXPECT_FALSE(ParseKeyTable("A b c\n", error));
  // Text without a single key is an error, which makes main stop when no keys are given.
  EXPECT_FALSE(ParseKeyTable("", error));
}

}  // namespace
}  // namespace standin
