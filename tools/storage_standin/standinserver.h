// The stand-in's HTTPS server: checks each request's signature, resolves the bucket from
// the Host header and serves the object from disk with its digest headers, applying the
// object's rules. Logs one line per request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "authorization.h"
#include "bucketstore.h"
#include "objectrules.h"
#include "requestcounter.h"

namespace standin {

class StandinServer {
 public:
  StandinServer(KeyTable keys, ObjectRules rules, BucketStore& store, std::FILE* log);

  // Loads the certificate and binds 127.0.0.1:port (0: any free port). False with a
  // message in error on failure.
  bool Bind(const std::string& certFile, const std::string& keyFile, int port, int threads, std::string& error);
  int Port() const { return m_port; }
  // Serves until Stop(); blocks.
  void Run();
  // Thread-safe; also ends pending delays.
  void Stop();

 private:
  void Handle(const httplib::Request& request, httplib::Response& response);
  void ServeObject(const std::string& bucket, const std::string& key, const httplib::Request& request,
                   httplib::Response& response);
  void LogRequest(const httplib::Request& request, const httplib::Response& response);
  // Waits ms milliseconds unless the server stops first.
  void Delay(int ms);

  KeyTable m_keys;
  ObjectRules m_rules;
  RequestCounter m_requestCounts;
  BucketStore& m_store;
  std::FILE* m_log;
  std::mutex m_logMutex;
  std::unique_ptr<httplib::SSLServer> m_server;
  int m_port = 0;
  int m_listenFd = -1;
  std::atomic<bool> m_stopping{false};
  std::mutex m_stopMutex;
  std::condition_variable m_stopped;
  // The shared link of link-rate rules: when its next byte may be sent.
  std::mutex m_linkMutex;
  std::chrono::steady_clock::time_point m_linkFree{};
};

}  // namespace standin
