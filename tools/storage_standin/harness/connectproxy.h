// A minimal HTTP proxy for tests on 127.0.0.1: it answers every CONNECT, whatever host
// it names, with a tunnel to one local port and a reply that carries extra header lines
// of the test's choosing, then relays bytes both ways.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

class ConnectProxy {
 public:
  // Tunnels go to 127.0.0.1:upstreamPort. extraHeaders: complete header lines
  // ("Name: value\r\n") added to every CONNECT reply.
  ConnectProxy(int upstreamPort, std::string extraHeaders);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Listens on a free port of 127.0.0.1; false when it cannot.
  bool Start();
  // Closes the listener and every tunnel and waits for them. Idempotent.
  void Stop();

  // "http://127.0.0.1:<port>", for a client's proxy setting.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // Tunnels opened so far.
  int Tunnels() const { return m_tunnels.load(); }

 private:
  void AcceptLoop();
  void Serve(int client);

  int m_upstreamPort;
  std::string m_extraHeaders;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<int> m_tunnels{0};
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;
  std::mutex m_lock;
  std::vector<int> m_sockets;  // open client and upstream sockets, shut down by Stop
  std::vector<std::thread> m_workers;
};

}  // namespace standin
