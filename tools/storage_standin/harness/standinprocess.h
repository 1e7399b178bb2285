// Runs the storage stand-in as a separate process for tests and benchmarks: starts it on
// a free port with a freshly made CA, learns the port, and stops it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace standin {

struct StandinConfig {
  std::string binary;                                       // the storage_standin program
  std::vector<std::pair<std::string, std::string>> buckets;  // name, folder
  std::string region = "test-1";
  std::string domainSuffix = ".storage.example";
  std::string tlsDir;   // the CA and server certificate are made here
  std::string keys;     // "<id> <secret>" lines; handed over in the environment, never argv
  std::string rules;    // rules text (see storage_standin --help); empty for none
  std::string logFile;  // request log; empty: the caller's standard error
};

class StandinProcess {
 public:
  StandinProcess() = default;
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  // Starts the process and waits (up to 10 s) until it listens. False with a message in
  // error otherwise. The process also ends when this process dies (its input closes).
  bool Start(const StandinConfig& config, std::string& error);
  // Asks the process to stop and waits for it (killing it after 10 s). True when it
  // stopped by itself with status 0. Idempotent.
  bool Stop();

  int Port() const { return m_port; }
  // The CA certificate that signed the server's certificate.
  std::string CaFile() const { return m_tlsDir + "/ca.pem"; }
  // "ADDRESS:PORT" for ZebConfig::ConnectTo.
  std::string ConnectTo() const { return "127.0.0.1:" + std::to_string(m_port); }
  int Pid() const { return m_pid; }

 private:
  int m_pid = -1;
  int m_input = -1;   // our end of the process's standard input
  int m_output = -1;  // our end of its standard output
  int m_port = 0;
  std::string m_tlsDir;
};

}  // namespace standin
