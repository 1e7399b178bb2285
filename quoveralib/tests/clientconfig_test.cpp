/*
 * Tests how MakeClientConfig turns a loaded static configuration into client settings: which keys
 * are carried over, how the CA file path is resolved, when the proxy applies and which AppId
 * values are refused. The configurations are parsed from short YAML texts, so the values pass
 * through the real loading code first.
 */
#include "clientconfig.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Quovera {
namespace {

// extra is appended as whole lines, each ending in a newline. The quotes around the AppId keep
// YAML from altering it: the empty text and "12 " with its trailing space reach the check as they
// are.
StaticConfiguration Loaded(const std::string& extra, const std::string& appId = "1250000000") {
  StaticConfiguration config;
  const std::string text = "SecretId: id\nSecretKey: key\nAppId: '" + appId +
                           "'\nRegion: ap-test\nBucket: b\nGameName: g\nVersionXml: v\n" + extra;
  config.LoadConfiguration(text.c_str());
  EXPECT_TRUE(config.IsLoaded());
  return config;
}

TEST(ClientConfigTest, CarriesTheAccountKeysAndPrivateEndpoint) {
  std::string error;
  const std::optional<Nimbra::HttpClient::ZebConfig> config =
      MakeClientConfig(Loaded("DomainSuffix: .local.test\nCaFile: tls/ca.pem\nConnectTo: 127.0.0.1:8443\n"),
                       "/opt/arvendel", false, error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->AppId, 1250000000u);
  EXPECT_EQ(config->SecretId, "id");
  EXPECT_EQ(config->SecretKey, "key");
  EXPECT_EQ(config->Region, "ap-test");
  EXPECT_EQ(config->SignatureLifetime, 120);
  EXPECT_EQ(config->ConnectTimeout, 5000);
  EXPECT_EQ(config->ReceiveTimeout, 5000);
  EXPECT_EQ(config->DomainSuffix, ".local.test");
  // A relative CaFile is joined to the folder passed in; the absolute one in the next test stays
  // unchanged.
  EXPECT_EQ(config->CaFile, "/opt/arvendel/tls/ca.pem");
  EXPECT_EQ(config->ConnectTo, "127.0.0.1:8443");
  EXPECT_EQ(config->BuildHost("b"), "b.zeb.ap-test.local.test");
}

TEST(ClientConfigTest, DefaultsWhenThePrivateKeysAreAbsent) {
  std::string error;
  const auto config = MakeClientConfig(Loaded("CaFile: /etc/ca.pem\n"), "/opt/arvendel", false, error);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->DomainSuffix, Nimbra::HttpClient::kDefaultDomainSuffix);
  EXPECT_EQ(config->CaFile, "/etc/ca.pem");
  EXPECT_EQ(config->ConnectTo, "");
}

// Flag and key together give the proxy; either one alone gives an empty text.
TEST(ClientConfigTest, TheProxyNeedsBothTheSwitchAndTheKey) {
  std::string error;
  const StaticConfiguration withProxy = Loaded("Proxy: socks5h://127.0.0.1:1080\n");
  EXPECT_EQ(MakeClientConfig(withProxy, "/p", true, error)->GetProxy(), "socks5h://127.0.0.1:1080");
  EXPECT_EQ(MakeClientConfig(withProxy, "/p", false, error)->GetProxy(), "");
  EXPECT_EQ(MakeClientConfig(Loaded(""), "/p", true, error)->GetProxy(), "");
}

TEST(ClientConfigTest, RefusesAnAppIdThatIsNoUnsignedDecimal) {
  // The last value is 2 to the power of 64, one more than the largest that is accepted below.
  for (const char* appId : {"abc", "", "-1", "+1", "12 ", "0x10", "18446744073709551616"}) {
    std::string error;
    EXPECT_FALSE(MakeClientConfig(Loaded("", appId), "/p", false, error)) << appId;
    EXPECT_EQ(error, std::string("AppId is not an unsigned decimal number: ") + appId);
  }
  std::string error;
  EXPECT_EQ(MakeClientConfig(Loaded("", "18446744073709551615"), "/p", false, error)->AppId, UINT64_MAX);
  // A configuration that was not loaded gets its own error, not the one about the AppId.
  EXPECT_FALSE(MakeClientConfig(StaticConfiguration(), "/p", false, error));
  EXPECT_EQ(error, "the static configuration is not loaded");
}

}  // namespace
}  // namespace Quovera
