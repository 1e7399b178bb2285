// The wire form of the client's transfers: HTTP/1.1, whatever a server offers, and a
// proxy's reply to CONNECT kept out of the response.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connectproxy.h"
#include "standinfixture.h"
#include "storageclient/zebclient.h"

namespace Nimbra::HttpClient {
namespace {

using WireProtocolTest = StandinTest;

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

struct MemoryDownload {
  char* buffer = nullptr;
  uint32_t size = 0;
  DownloadResult result;
  ~MemoryDownload() { std::free(buffer); }
};

// An HTTPS server with the stand-in's certificate that records the protocols each
// client offers during the TLS handshake and answers every GET with a fixed object. It
// would take HTTP/2 (as the service's front ends may) if a client offered it.
class AlpnRecordingServer {
 public:
  AlpnRecordingServer(const std::string& tlsDir, std::string body)
      : m_server((tlsDir + "/server.pem").c_str(), (tlsDir + "/server.key").c_str()), m_body(std::move(body)) {
    SSL_CTX_set_alpn_select_cb(m_server.ssl_context(), &AlpnRecordingServer::Select, this);
    m_server.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
      response.set_header("ETag", "\"" + Md5Hex(m_body) + "\"");
      response.set_content(m_body, "application/octet-stream");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~AlpnRecordingServer() {
    m_server.stop();
    m_thread.join();
  }

  std::string ConnectTo() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::vector<std::string> Offers() {
    std::lock_guard lock(m_lock);
    return m_offers;
  }

 private:
  static int Select(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                    unsigned int inLength, void* self) {
    auto* server = static_cast<AlpnRecordingServer*>(self);
    std::string chosen;
    for (unsigned int at = 0; at < inLength; at += 1u + in[at]) {
      const std::string protocol(reinterpret_cast<const char*>(in + at + 1), std::min<unsigned>(in[at], inLength - at - 1));
      {
        std::lock_guard lock(server->m_lock);
        server->m_offers.push_back(protocol);
      }
      if (protocol == "http/1.1") {
        *out = in + at + 1;
        *outLength = in[at];
        chosen = protocol;
      }
    }
    return chosen.empty() ? SSL_TLSEXT_ERR_NOACK : SSL_TLSEXT_ERR_OK;
  }

  httplib::SSLServer m_server;
  std::string m_body;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::string> m_offers;
};

TEST_F(WireProtocolTest, TransfersOfferOnlyHttp11) {
  ASSERT_NO_FATAL_FAILURE(StartStandin());  // makes the certificates
  AlpnRecordingServer server(Root() + "/tls", "object bytes");
  ZebConfig config = Config();
  config.ConnectTo = server.ConnectTo();
  ZebClient client(config);
  MemoryDownload memory;
  memory.result = RecordOf(client.DownloadToBuffer(kBucket, "/any", memory.buffer, memory.size, ""));
  EXPECT_TRUE(memory.result.Succeeded()) << memory.result.ErrorText();
  EXPECT_EQ(std::string(memory.buffer, memory.size), "object bytes");
  EXPECT_EQ(server.Offers(), std::vector<std::string>{"http/1.1"});
}

TEST_F(WireProtocolTest, ProxyConnectReplyIsNotPartOfTheResponse) {
  const std::string bytes = PatternBytes(5000, 9);
  PutObject("/through/proxy.bin", bytes);
  ASSERT_NO_FATAL_FAILURE(StartStandin());
  // Headers in the proxy's reply that, taken for the object's, would fail the digest
  // check and the size check.
  standin::ConnectProxy proxy(m_standin.Port(), "ETag: \"00000000000000000000000000000000\"\r\nContent-Length: 7\r\n");
  ASSERT_TRUE(proxy.Start());
  ZebConfig config = Config();
  config.SetProxy(proxy.Url());
  ZebClient client(config);
  MemoryDownload memory;
  memory.result = RecordOf(client.DownloadToBuffer(kBucket, "/through/proxy.bin", memory.buffer, memory.size, ""));
  EXPECT_TRUE(memory.result.Succeeded()) << memory.result.ErrorText();
  EXPECT_TRUE(memory.result.RemoteMd5 == Md5Hex(bytes) || memory.result.RemoteMd5 == Lower(Md5Hex(bytes)))
      << memory.result.RemoteMd5;
  DownloadResult file = RecordOf(client.DownloadToFile(Local("proxy.bin"), kBucket, "/through/proxy.bin", ""));
  EXPECT_TRUE(file.Succeeded()) << file.ErrorText();
  EXPECT_GE(proxy.Tunnels(), 1);
  proxy.Stop();
}

}  // namespace
}  // namespace Nimbra::HttpClient
