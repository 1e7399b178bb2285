#include "standinserver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "byterange.h"

namespace standin {
namespace {

// Bytes read from disk and handed to TLS at a time.
constexpr size_t kChunkSize = 256 * 1024;
// How long a stalled response holds its connection silent at most.
constexpr int kStallMs = 10 * 60 * 1000;

// What the handler tells the request log about the request it just answered.
thread_local std::string t_note;

std::string ErrorBody(const std::string& code, const std::string& message) {
  return "<Error><Code>" + code + "</Code><Message>" + message + "</Message></Error>\n";
}

// The message goes to the client in the body and to the request log as the note, so its wording is
// seen in both places.
void Answer(httplib::Response& response, int status, const std::string& code, const std::string& message) {
  response.status = status;
  response.set_content(ErrorBody(code, message), "application/xml");
  t_note = message;
}

// Request text as it may appear in a log line: control and non-ASCII bytes escaped.
std::string Printable(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The backslash is escaped as well, so an escaped byte cannot be mistaken for literal text: a
    // newline becomes \x0A and a backslash \x5C. The unsigned type of c keeps the kHex indexes in
    // range for bytes from 0x80 up.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

StandinServer::StandinServer(KeyTable keys, ObjectRules rules, BucketStore& store, std::FILE* log)
    : m_keys(std::move(keys)), m_rules(std::move(rules)), m_store(store), m_log(log) {}

bool StandinServer::Bind(const std::string& certFile, const std::string& keyFile, int port, int threads,
                         std::string& error) {
  m_server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
  if (!m_server->is_valid()) {
    error = "cannot load " + certFile + " and " + keyFile;
    return false;
  }
  // The library owns the queue made here. A worker stays with its connection until that closes, so
  // threads limits how many connections are served at once.
  m_server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // High enough that a client reusing its connection is in practice not cut off by the library's
  // own request limit.
  m_server->set_keep_alive_max_count(1000000);
  // Short, so that stopping does not wait long for idle kept-alive connections.
  m_server->set_keep_alive_timeout(2);
  m_server->set_tcp_nodelay(true);
  // This callback replaces the library's default socket options, so SO_REUSEADDR is set here; it
  // lets a fixed port be bound again soon after a stop. It is also where the listening descriptor
  // is caught for the listen call below.
  m_server->set_socket_options([this](int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (m_listenFd < 0) m_listenFd = fd;
  });
  auto handler = [this](const httplib::Request& request, httplib::Response& response) { Handle(request, response); };
  // The library routes HEAD to the Get handlers. The other methods are registered too, so that
  // they reach the signature check and get the 405 from Handle.
  m_server->Get(".*", handler);
  m_server->Post(".*", handler);
  m_server->Put(".*", handler);
  m_server->Patch(".*", handler);
  m_server->Delete(".*", handler);
  m_server->Options(".*", handler);
  m_server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    LogRequest(request, response);
  });

  if (port == 0) {
    m_port = m_server->bind_to_any_port("127.0.0.1");
  } else {
    m_port = m_server->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (m_port <= 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port);
    return false;
  }
  // The library listens with a tiny backlog; many clients connecting at once would see
  // dropped connection attempts and retry a second later.
  if (m_listenFd >= 0) ::listen(m_listenFd, SOMAXCONN);
  return true;
}

void StandinServer::Run() {
  if (!m_stopping) m_server->listen_after_bind();
}

void StandinServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_stopMutex);
    // Set under the mutex so that a Delay which has just tested the flag, but does not sleep yet,
    // cannot miss the notification.
    m_stopping = true;
  }
  m_stopped.notify_all();
  if (m_server) m_server->stop();
}

void StandinServer::Delay(int ms) {
  std::unique_lock<std::mutex> lock(m_stopMutex);
  // The predicate covers spurious wakeups and returns at once when the server is already stopping.
  m_stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}

void StandinServer::Handle(const httplib::Request& request, httplib::Response& response) {
  t_note.clear();
  // Ranges are answered here, under the rules, not by the HTTP library: it would cut
  // every body to the ranges it parsed. The request is the library's own non-const
  // object, lent to the handler as const.
  const_cast<httplib::Request&>(request).ranges.clear();
  SignedRequest signedRequest;
  signedRequest.method = request.method;
  signedRequest.path = request.path;
  signedRequest.hasQuery = request.target.find('?') != std::string::npos;
  signedRequest.authorization = request.get_header_value("Authorization");
  signedRequest.header = [&request](const std::string& name) -> std::optional<std::string> {
    if (!request.has_header(name)) return std::nullopt;
    return request.get_header_value(name);
  };
  const std::string refusal = CheckAuthorization(signedRequest, m_keys, Now());
  if (!refusal.empty()) return Answer(response, 403, "AccessDenied", refusal);

  std::optional<std::string> bucket = m_store.BucketForHost(request.get_header_value("Host"));
  if (!bucket) return Answer(response, 404, "NoSuchBucket", "no bucket at this host");
  if (request.method != "GET" && request.method != "HEAD")
    return Answer(response, 405, "MethodNotAllowed", "only GET is served");
  ServeObject(*bucket, request.path, request, response);
}

void StandinServer::ServeObject(const std::string& bucket, const std::string& key, const httplib::Request& request,
                                httplib::Response& response) {
  const uint64_t requestNumber = m_rules.CountsRequests(bucket, key) ? m_requestCounts.Next(bucket, key) : 0;
  const ObjectBehaviour behaviour = m_rules.For(bucket, key, requestNumber);
  if (behaviour.delayMs > 0) Delay(behaviour.delayMs);
  if (behaviour.status != 0)
    return Answer(response, behaviour.status, "InjectedFault", "status " + std::to_string(behaviour.status));

  std::shared_ptr<ObjectFile> file;
  switch (m_store.Open(bucket, key, file)) {
    case OpenStatus::kInvalidKey:
      return Answer(response, 400, "InvalidURI", "key not allowed");
    case OpenStatus::kNotFound:
      return Answer(response, 404, "NoSuchKey", "no such object");
    case OpenStatus::kOk:
      break;
  }
  const std::string md5 = m_store.Md5Of(*file);
  if (md5.empty()) return Answer(response, 500, "InternalError", "object cannot be read");

  response.status = 200;
  if (!behaviour.noEtag) {
    std::string etag = md5;
    if (behaviour.wrongEtag) etag[0] = etag[0] == '0' ? '1' : '0';
    response.set_header("ETag", "\"" + etag + "\"");
  }
  if (behaviour.sendMetaMd5) {
    response.set_header("x-zeb-meta-md5", behaviour.metaMd5.empty() ? Upper(md5) : behaviour.metaMd5);
  }

  const uint64_t objectSize = file->Size();
  // The part of the object this response carries: all of it, or the one range asked for.
  ByteRange part{0, objectSize};
  bool ranged = false;
  if (request.has_header("Range") && !behaviour.ignoreRanges) {
    switch (ParseRange(request.get_header_value("Range"), objectSize, part)) {
      case RangeRequest::kWhole:
        part = ByteRange{0, objectSize};
        break;
      case RangeRequest::kRange:
        ranged = true;
        break;
      case RangeRequest::kUnsatisfiable:
        Answer(response, 416, "InvalidRange", "range not satisfiable");
        response.set_header("Content-Range", "bytes */" + std::to_string(objectSize));
        return;
    }
  }
  if (ranged) {
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(part.first) + "-" +
                                             std::to_string(part.first + part.length - 1) + "/" +
                                             std::to_string(objectSize));
    t_note = "range " + std::to_string(part.first) + "+" + std::to_string(part.length);
  } else if (request.has_header("Range")) {
    t_note = "range ignored";
  }

  const uint64_t size = part.length;
  const uint64_t sendLimit = behaviour.dropAfter >= 0 ? std::min<uint64_t>(size, behaviour.dropAfter) : size;
  if (behaviour.dropAfter >= 0) {
    if (!t_note.empty()) t_note += ", ";
    t_note += "dropping after " + std::to_string(sendLimit) + " bytes";
  }
  const uint64_t stallAt = behaviour.stallAfter >= 0 ? static_cast<uint64_t>(behaviour.stallAfter) : UINT64_MAX;
  if (stallAt < size) {
    if (!t_note.empty()) t_note += ", ";
    t_note += "stalling after " + std::to_string(stallAt) + " bytes";
  }

  // A rate limit sends smaller pieces, each when the bytes before it have had their time,
  // so that the body flows evenly rather than in bursts.
  const int64_t rate = behaviour.rateLimit;
  const int64_t linkRate = behaviour.linkRate;
  const int64_t slowest = rate > 0 && linkRate > 0 ? std::min(rate, linkRate) : std::max(rate, linkRate);
  const size_t piece =
      slowest > 0 ? static_cast<size_t>(std::clamp<int64_t>(slowest / 50, 1024, static_cast<int64_t>(kChunkSize)))
                  : kChunkSize;
  const auto started = std::chrono::steady_clock::now();
  const uint64_t first = part.first;

  // Reads the object in chunks straight from disk; false ends the response (and, when
  // bytes are still owed, the connection). A stall holds the connection silent first.
  auto sendFrom = [this, file, sendLimit, stallAt, first, rate, linkRate, piece, started](
                      size_t offset, size_t wanted, httplib::DataSink& sink) {
    if (offset >= stallAt && offset < sendLimit) {
      Delay(kStallMs);
      return false;
    }
    if (offset >= sendLimit) return false;
    const size_t count = static_cast<size_t>(std::min<uint64_t>({wanted, piece, sendLimit - offset, stallAt - offset}));
    auto waitUntil = [this](std::chrono::steady_clock::time_point due) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      if (wait.count() > 0) Delay(static_cast<int>(wait.count()));
    };
    if (rate > 0) waitUntil(started + std::chrono::microseconds(static_cast<int64_t>(offset) * 1000000 / rate));
    if (linkRate > 0) {
      // The piece takes its turn on the shared link: its time slot begins where the last one
      // ended (or now, when the link was idle).
      std::chrono::steady_clock::time_point due;
      {
        std::lock_guard lock(m_linkMutex);
        due = std::max(m_linkFree, std::chrono::steady_clock::now());
        m_linkFree = due + std::chrono::microseconds(static_cast<int64_t>(count) * 1000000 / linkRate);
      }
      waitUntil(due);
    }
    if (m_stopping) return false;
    thread_local std::vector<char> chunk(kChunkSize);
    const ssize_t got = ::pread(file->Fd(), chunk.data(), count, static_cast<off_t>(first + offset));
    if (got <= 0) return false;
    return sink.write(chunk.data(), static_cast<size_t>(got));
  };

  if (behaviour.noContentLength) {
    if (t_note.empty()) t_note = "without Content-Length";
    // Chunked: the body's end is marked in the stream, not announced.
    response.set_chunked_content_provider("application/octet-stream",
                                          [sendFrom, size](size_t offset, httplib::DataSink& sink) {
                                            if (offset >= size) {
                                              sink.done();
                                              return true;
                                            }
                                            return sendFrom(offset, size - offset, sink);
                                          });
  } else if (size == 0) {
    response.set_content("", "application/octet-stream");
  } else {
    response.set_content_provider(size, "application/octet-stream", sendFrom);
  }
}

void StandinServer::LogRequest(const httplib::Request& request, const httplib::Response& response) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &parts);
  std::string line = std::string(stamp) + " " + Printable(request.remote_addr) + ":" +
                     std::to_string(request.remote_port) + " " + Printable(request.method) +
                     " " + Printable(request.get_header_value("Host")) + " " + Printable(request.path) + " " +
                     std::to_string(response.status);
  if (response.has_header("Content-Length")) line += " " + response.get_header_value("Content-Length");
  if (!t_note.empty()) line += " (" + Printable(t_note) + ")";
  line += "\n";
  // The line is complete before the lock is taken, so lines of different workers do not mix and
  // the lock covers just the write and the flush.
  std::lock_guard<std::mutex> lock(m_logMutex);
  std::fputs(line.c_str(), m_log);
  std::fflush(m_log);
}

}  // namespace standin
