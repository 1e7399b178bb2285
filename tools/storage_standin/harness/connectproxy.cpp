/*
 * Accepts clients on a loopback port and joins each CONNECT request to one fixed local port,
 * copying bytes until either side ends. AcceptLoop has its own thread and starts a Serve worker
 * per client; Serve reads the head, dials upstream, replies and relays. Accepted and upstream
 * sockets stay in m_sockets until Stop closes them, so workers only shut them down. m_lock guards
 * that list and m_workers while threads are being added.
 */
#include "connectproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace standin {
namespace {

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; a SIGPIPE would end the whole test
    // process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The request head up to its blank line; empty when the client goes away first.
std::string ReadHead(int fd) {
  std::string head;
  char c;
  // Reading byte by byte leaves anything after the blank line in the socket for Relay. A head that
  // reaches 8192 bytes without a blank line counts as empty.
  while (head.size() < 8192 && ::recv(fd, &c, 1, 0) == 1) {
    head.push_back(c);
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
  }
  return {};
}

int ConnectLocal(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Relay(int a, int b) {
  char buffer[64 * 1024];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR arrive without being asked for; the recv below then drains what is
      // left or ends the relay.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(fds[1 - i].fd, buffer, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy(int upstreamPort, std::string extraHeaders)
    : m_upstreamPort(upstreamPort), m_extraHeaders(std::move(extraHeaders)) {}

ConnectProxy::~ConnectProxy() { Stop(); }

bool ConnectProxy::Start() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left at 0, so bind picks a free one and getsockname reports which.
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 16) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  m_port = ntohs(address.sin_port);
  m_acceptor = std::thread(&ConnectProxy::AcceptLoop, this);
  return true;
}

void ConnectProxy::Stop() {
  if (m_stopping.exchange(true)) return;
  // Closing alone would not wake a thread blocked in accept4; the shutdown makes that call fail,
  // and AcceptLoop returns.
  if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
  if (m_acceptor.joinable()) m_acceptor.join();
  {
    std::lock_guard lock(m_lock);
    for (int fd : m_sockets) ::shutdown(fd, SHUT_RDWR);
  }
  // The acceptor has been joined, so no worker can be added during this loop.
  for (std::thread& worker : m_workers) worker.join();
  // Descriptors are closed only after the workers have ended; earlier, a number could be reused
  // while a worker still held it.
  for (int fd : m_sockets) ::close(fd);
  if (m_listener >= 0) ::close(m_listener);
  m_listener = -1;
}

void ConnectProxy::AcceptLoop() {
  for (;;) {
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0 || m_stopping) {
      if (client >= 0) ::close(client);
      return;
    }
    std::lock_guard lock(m_lock);
    m_sockets.push_back(client);
    m_workers.emplace_back(&ConnectProxy::Serve, this, client);
  }
}

void ConnectProxy::Serve(int client) {
  // An empty head, from a client that left or sent too much, also fails this comparison.
  if (ReadHead(client).compare(0, 8, "CONNECT ") != 0) {
    const std::string refusal = "HTTP/1.1 405 Method Not Allowed\r\n\r\n";
    SendAll(client, refusal.data(), refusal.size());
    return;
  }
  const int upstream = ConnectLocal(m_upstreamPort);
  if (upstream < 0) {
    const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    SendAll(client, refusal.data(), refusal.size());
    return;
  }
  {
    std::lock_guard lock(m_lock);
    m_sockets.push_back(upstream);
  }
  // Counted before the reply, so a client that has seen the 200 finds its tunnel in Tunnels().
  ++m_tunnels;
  const std::string reply = "HTTP/1.1 200 Connection established\r\n" + m_extraHeaders + "\r\n";
  if (SendAll(client, reply.data(), reply.size())) Relay(client, upstream);
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(upstream, SHUT_RDWR);
}

}  // namespace standin
