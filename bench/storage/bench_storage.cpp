// bench_storage: download throughput of the object-storage client against curl, both
// fetching from the local stand-in over HTTPS on 127.0.0.1 with the same signed headers:
//   large  one 512 MiB object into a file, digest checked (curl -o, then md5sum)
//   small  2,000 objects of 64 KiB into files, 16 threads sharing one client
//          (curl --parallel --parallel-max 16)
// Prints "RATIO storage_large|storage_small <ours / curl's>". Then, to show whether the
// server bounds the client, curl's throughput against the stand-in and against nginx
// serving the same files with the same certificate.
#include <fcntl.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "standinprocess.h"
#include "storageclient/zebclient.h"
#include "tempfolder.h"

extern char** environ;

namespace {

using Nimbra::HttpClient::BuildAuthorization;
using Nimbra::HttpClient::DownloadResult;
using Nimbra::HttpClient::ZebClient;
using Nimbra::HttpClient::ZebConfig;

constexpr const char* kBucket = "benchbucket";
constexpr const char* kRegion = "bench-1";
constexpr size_t kLargeSize = 512u << 20;
constexpr int kSmallCount = 2000;
constexpr size_t kSmallSize = 64u << 10;
// Also written as curl's parallel-max, so both sides keep the same concurrency when this changes.
constexpr int kThreads = 16;
constexpr int kRounds = 5;       // best of, for the large object and the servers
constexpr int kSmallRounds = 5;  // best of, for the small objects

// Overwrites ok on each call, so callers must merge it into their own flag before the next one. A
// failed run still returns its time.
double Seconds(const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Goes through the shell, so && and redirections work in command; true only for exit status 0.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Fills the file in blocks of at most 1 MiB, with a shorter last one: a 64 KiB file takes one pass
// with n = 65,536.
void WriteRandomFile(const std::string& path, size_t size) {
  std::vector<unsigned char> block(1 << 20);
  std::ofstream out(path, std::ios::binary);
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(block.size(), size - done);
    RAND_bytes(block.data(), static_cast<int>(n));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

std::string RandomHex(int bytes) {
  std::vector<unsigned char> raw(static_cast<size_t>(bytes));
  RAND_bytes(raw.data(), bytes);
  return Nimbra::HttpClient::BytesToHex(raw.data(), raw.size());
}

// Wall-clock seconds since the Unix epoch, which signatures need; the steady clock used for timing
// has no such fixed origin.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The zeroed port in address makes bind pick a free one, and getsockname reads it back. The socket
// is closed again so that nginx can bind the port itself.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// nginx serving a folder over HTTPS on 127.0.0.1, as a child process.
class Nginx {
 public:
  ~Nginx() { Stop(); }
  // Returns false when nginx isn't installed, can't be spawned or doesn't answer in time. In the
  // last case m_pid stays set, so Stop still ends the child.
  bool Start(const std::string& work, const std::string& root, const std::string& cert, const std::string& key) {
    const char* candidates[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
    std::string binary;
    // There is no break, so the later candidate wins when both exist.
    for (const char* candidate : candidates)
      if (::access(candidate, X_OK) == 0) binary = candidate;
    if (binary.empty()) return false;
    m_port = FreePort();
    std::filesystem::create_directories(work + "/logs");
    const std::string conf = work + "/nginx.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // nginx reads it. With daemon and master process off, the spawned process is the server
    // itself, and m_pid is the right one to signal. All logs and temporary paths lie under work,
    // so the system's nginx folders aren't needed. The keepalive limit is far above the 2,000
    // requests of a round, so it doesn't force reconnects.
    std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " << work
                        << "/logs/error.log;\npid " << work << "/nginx.pid;\n"
                        << "events { worker_connections 1024; }\n"
                        << "http {\n  access_log off;\n  sendfile on;\n  keepalive_requests 100000;\n"
                        << "  client_body_temp_path " << work << "/body;\n  proxy_temp_path " << work << "/proxy;\n"
                        << "  fastcgi_temp_path " << work << "/fastcgi;\n  uwsgi_temp_path " << work << "/uwsgi;\n"
                        << "  scgi_temp_path " << work << "/scgi;\n"
                        << "  server {\n    listen 127.0.0.1:" << m_port << " ssl;\n    ssl_certificate " << cert
                        << ";\n    ssl_certificate_key " << key << ";\n    root " << root << ";\n  }\n}\n";
    std::vector<std::string> args = {binary, "-p", work, "-c", conf};
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay alive and unchanged until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      // The pid is unspecified after a failed spawn; -1 keeps Stop from signalling some other
      // process.
      m_pid = -1;
      return false;
    }
    // Up to 200 tries with 10 ms between them, so about 2 seconds; each try needs a new socket
    // after a failed connect.
    for (int i = 0; i < 200; ++i) {  // wait until it accepts connections
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(m_port));
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
      ::close(fd);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Stop() {
    // Makes a second call harmless, as when the destructor follows main's own Stop. It also
    // matters because kill with pid -1 would signal every process it may reach.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGQUIT);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  int Port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

// What curl needs to send the client's request: connectTo redirects only the TCP connection, so
// the URL, host header and certificate check keep the real host name.
struct Setup {
  std::string host;
  std::string ca;
  std::string connectTo;  // host:443:127.0.0.1:port
  std::string secretId;
  std::string secretKey;
};

// curl's options for one signed GET of key (as curl config-file lines).
std::string CurlConfigEntry(const Setup& setup, const std::string& key, const std::string& output) {
  // The signature is valid for 600 seconds from here, so an entry must be used soon after it is
  // built. The host is part of what is signed, and the header below must carry the same value.
  const int64_t now = Now();
  const std::string authorization =
      BuildAuthorization(setup.secretId, setup.secretKey, "GET", key, now, now + 600, {{"host", setup.host}});
  // "fail" makes curl exit with an error on an HTTP error status; otherwise a quickly served error
  // page would count as a good download.
  return "url = \"https://" + setup.host + key + "\"\noutput = \"" + output + "\"\nheader = \"Authorization: " +
         authorization + "\"\nheader = \"host: " + setup.host + "\"\ncacert = \"" + setup.ca +
         "\"\nconnect-to = \"" + setup.connectTo + "\"\nfail\n";
}

bool CurlParallel(const std::string& configPath, const std::vector<std::string>& entries) {
  std::ofstream config(configPath);
  config << "parallel\nparallel-max = " << kThreads << "\nsilent\n";
  // "next" starts a fresh set of options, so each URL keeps its own output and Authorization
  // header. It stands between entries only: 2,000 entries give 1,999 of them.
  for (size_t i = 0; i < entries.size(); ++i) config << (i == 0 ? "" : "next\n") << entries[i];
  // Flushes the config before curl opens it.
  config.close();
  return Run("curl -s --no-progress-meter -K '" + configPath + "'");
}

void PrintThroughput(const char* what, double bytes, double seconds) {
  // MB are decimal: 536,870,912 bytes in 0.5 s print as 1073.7 MB/s.
  std::printf("%-46s %8.1f MB/s  (%.3f s)\n", what, bytes / seconds / 1e6, seconds);
}

}  // namespace

int main() {
  standin::TempFolder temp("bench-storage");
  if (temp.Path().empty()) return std::fprintf(stderr, "no temp folder\n"), 1;
  const std::string bucketDir = temp.Path() + "/bucket";
  const std::string out = temp.Path() + "/out";
  // Paths below the bucket folder are the object keys: bucket/small/17 is fetched as /small/17,
  // from nginx too, whose root is this folder.
  std::filesystem::create_directories(bucketDir + "/small");
  std::filesystem::create_directories(out);
  WriteRandomFile(bucketDir + "/large.bin", kLargeSize);
  for (int i = 0; i < kSmallCount; ++i) WriteRandomFile(bucketDir + "/small/" + std::to_string(i), kSmallSize);

  Setup setup;
  setup.secretId = "AKID" + RandomHex(8);
  setup.secretKey = RandomHex(20);
  standin::StandinConfig config;
  config.binary = STORAGE_STANDIN_PATH;
  config.buckets = {{kBucket, bucketDir}};
  config.region = kRegion;
  config.tlsDir = temp.Path() + "/tls";
  config.keys = setup.secretId + " " + setup.secretKey + "\n";
  config.logFile = temp.Path() + "/standin.log";
  standin::StandinProcess standinServer;
  std::string error;
  if (!standinServer.Start(config, error)) return std::fprintf(stderr, "stand-in: %s\n", error.c_str()), 1;

  ZebConfig clientConfig(1, setup.secretId, setup.secretKey, kRegion);
  clientConfig.SignatureLifetime = 120;
  clientConfig.ConnectTimeout = 300000;
  clientConfig.ReceiveTimeout = 1800000;
  clientConfig.CaFile = standinServer.CaFile();
  clientConfig.ConnectTo = standinServer.ConnectTo();
  // Curl signs and requests the same host name that the client builds for itself.
  setup.host = clientConfig.BuildHost(kBucket);
  setup.ca = standinServer.CaFile();
  setup.connectTo = setup.host + ":443:" + standinServer.ConnectTo();

  bool ok = true;
  // Warm-up: the server's digest of the large object and the page cache.
  {
    ZebClient client(clientConfig);
    ok = static_cast<bool>(client.DownloadToFile(out + "/warm.bin", kBucket, "/large.bin", ""));
    std::filesystem::remove(out + "/warm.bin");
  }
  if (!ok) return std::fprintf(stderr, "warm-up download failed\n"), 1;

  // One large object, into a file, digest checked.
  double oursLarge = 1e9, peerLarge = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    bool good = false;
    // The client is constructed inside the timed work, so its setup counts, as curl's process
    // start does.
    oursLarge = std::min(oursLarge, Seconds([&] {
                           ZebClient client(clientConfig);
                           return static_cast<bool>(
                               client.DownloadToFile(out + "/ours.bin", kBucket, "/large.bin", ""));
                         }, good));
    ok = ok && good;
    // Rewritten each round, outside the timing, so the signature is fresh.
    const std::string configPath = temp.Path() + "/large.curl";
    std::ofstream(configPath) << "silent\n" << CurlConfigEntry(setup, "/large.bin", out + "/peer.bin");
    peerLarge = std::min(peerLarge, Seconds([&] {
                           // md5sum runs only if curl succeeded, and its reading of the file
                           // counts in curl's time.
                           return Run("curl -s -K '" + configPath + "' && md5sum '" + out + "/peer.bin' >/dev/null");
                         }, good));
    ok = ok && good;
    std::filesystem::remove(out + "/ours.bin");
    std::filesystem::remove(out + "/peer.bin");
  }
  PrintThroughput("large: client to file + MD5", kLargeSize, oursLarge);
  PrintThroughput("large: curl -o + md5sum", kLargeSize, peerLarge);

  // Many small objects, 16 at a time, into files.
  double oursSmall = 1e9, peerSmall = 1e9;
  for (int round = 0; round < kSmallRounds; ++round) {
    std::filesystem::remove_all(out + "/ours");
    std::filesystem::remove_all(out + "/peer");
    // Curl doesn't create missing output folders unless told to, so its folder is made before the
    // clock starts.
    std::filesystem::create_directories(out + "/peer");
    bool good = false;
    oursSmall = std::min(oursSmall, Seconds([&] {
                           ZebClient client(clientConfig);
                           std::atomic<int> next{0};
                           std::atomic<int> failed{0};
                           std::vector<std::thread> threads;
                           for (int t = 0; t < kThreads; ++t) {
                             threads.emplace_back([&] {
                               // Each thread takes the next unclaimed index, so every object is
                               // fetched once however uneven the speeds. Each of the 16 threads
                               // ends on one index past the range, leaving next at 2,016.
                               for (int i = next++; i < kSmallCount; i = next++) {
                                 const std::string name = std::to_string(i);
                                 if (!client.DownloadToFile(out + "/ours/" + name, kBucket, "/small/" + name, ""))
                                   ++failed;
                               }
                             });
                           }
                           // The threads hold references to client, next and failed, so they must
                           // finish before failed is read and these locals go away.
                           for (std::thread& thread : threads) thread.join();
                           return failed == 0;
                         }, good));
    ok = ok && good;
    // Built before the timing starts, so curl's time doesn't include signing the 2,000 requests.
    std::vector<std::string> entries;
    for (int i = 0; i < kSmallCount; ++i)
      entries.push_back(CurlConfigEntry(setup, "/small/" + std::to_string(i), out + "/peer/" + std::to_string(i)));
    peerSmall = std::min(peerSmall, Seconds([&] { return CurlParallel(temp.Path() + "/small.curl", entries); }, good));
    ok = ok && good;
  }
  // 2,000 × 65,536 = 131,072,000 bytes.
  const double smallBytes = static_cast<double>(kSmallCount) * kSmallSize;
  PrintThroughput("small: client, 16 threads, to files + MD5", smallBytes, oursSmall);
  PrintThroughput("small: curl --parallel-max 16 to files", smallBytes, peerSmall);

  // The servers: curl fetching the same files from the stand-in and from nginx.
  Nginx nginx;
  // If nginx doesn't start, its measurements are skipped and the run can still succeed.
  const bool haveNginx = nginx.Start(temp.Path() + "/nginx", bucketDir, config.tlsDir + "/server.pem",
                                     config.tlsDir + "/server.key");
  Setup nginxSetup = setup;
  nginxSetup.connectTo = setup.host + ":443:127.0.0.1:" + std::to_string(nginx.Port());
  double standinLarge = 1e9, nginxLarge = 1e9, standinSmall = 1e9, nginxSmall = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    bool good = false;
    // Pairs each server with the variable for its best time. The nginx entry is recognised by
    // address, since both setups hold nearly the same values.
    for (auto [target, result] : {std::pair<Setup*, double*>{&setup, &standinLarge}, {&nginxSetup, &nginxLarge}}) {
      if (target == &nginxSetup && !haveNginx) continue;
      const std::string configPath = temp.Path() + "/server.curl";
      // Writing to /dev/null keeps file output out of the server figures.
      std::ofstream(configPath) << "silent\n" << CurlConfigEntry(*target, "/large.bin", "/dev/null");
      *result = std::min(*result, Seconds([&] { return Run("curl -s -K '" + configPath + "'"); }, good));
      ok = ok && good;
    }
    for (auto [target, result] : {std::pair<Setup*, double*>{&setup, &standinSmall}, {&nginxSetup, &nginxSmall}}) {
      if (target == &nginxSetup && !haveNginx) continue;
      std::vector<std::string> entries;
      for (int i = 0; i < kSmallCount; ++i)
        entries.push_back(CurlConfigEntry(*target, "/small/" + std::to_string(i), "/dev/null"));
      *result = std::min(*result, Seconds([&] { return CurlParallel(temp.Path() + "/server.curl", entries); }, good));
      ok = ok && good;
    }
  }
  nginx.Stop();
  PrintThroughput("server: stand-in, one stream (curl)", kLargeSize, standinLarge);
  if (haveNginx) PrintThroughput("server: nginx, one stream (curl)", kLargeSize, nginxLarge);
  PrintThroughput("server: stand-in, 16 streams of 64 KiB (curl)", smallBytes, standinSmall);
  if (haveNginx) PrintThroughput("server: nginx, 16 streams of 64 KiB (curl)", smallBytes, nginxSmall);
  if (!haveNginx) std::printf("nginx not available: server comparison skipped\n");

  standinServer.Stop();
  if (!ok) {
    std::fprintf(stderr, "a transfer failed\n");
    return 1;
  }
  // The target only changes the printed text, not the exit status: 1.400 against 1.30 prints
  // plainly, 1.200 adds MISSED.
  const auto ratio = [](const char* name, double value, double target) {
    std::printf("RATIO %s %.3f (target >= %.2f%s)\n", name, value, target, value >= target ? "" : ", MISSED");
  };
  // Both sides move the same bytes, so curl's time over ours equals our throughput over curl's:
  // 2.8 s against 2.0 s gives 1.400.
  ratio("storage_large", peerLarge / oursLarge, 1.3);
  std::printf("RATIO storage_small %.3f\n", peerSmall / oursSmall);
  return 0;
}
