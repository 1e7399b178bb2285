// The program's one log facility, on glog. Every log text of the engine and the
// controller goes through QVLog::Instance().Info/Warning/Error.
//
// The logger is process-wide (glog can be initialised once per process) and is made at
// the first call of Instance(): its files go to the folder "Log" under the working
// directory of that moment, named after the program name "QuoveraLib". Before the first
// record, the files of earlier runs beyond the last 19 (and beyond 64 MiB together) are
// removed there, oldest first, so that the folder does not grow with every run. When
// that folder cannot be made, records go to standard error and the first record is one
// WARNING that says why. Logging never throws.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Quovera {

enum class LogLevel {
  kInfo,
  kWarning,
  kError,
  // Written as an ERROR record, but no failure of its own: a record the log keeps in its
  // usual form that front ends leave out of the errors they show (the read-only
  // clearing's command and start result, and per-attempt download lines whose file the
  // switch's failure list names once).
  kQuietError,
};

class QVLog {
 public:
  // Sees every record (level and exact text) after it was written, under the log's lock,
  // so in record order, on the thread that logged. An observer must not log.
  using Observer = std::function<void(LogLevel level, const std::string& text)>;

  // The logger; made on the first call (once, also under concurrent first calls).
  static QVLog& Instance();

  // For tools that keep no log of their own: called before the first Instance(), the log
  // makes no folder and writes no file, and its records reach only the observers.
  static void KeepNoFiles();

  // Makes a crash write a stack report to the log. For a program's main only: the
  // handler would take over the signals of test frameworks and sanitizers.
  static void InstallFailureSignalHandler();

  QVLog(const QVLog&) = delete;
  QVLog& operator=(const QVLog&) = delete;

  // One record each, with glog's usual prefix and exactly message as its text.
  void Info(const std::string& message) noexcept;
  void Warning(const std::string& message) noexcept;
  void Error(const std::string& message) noexcept;
  // An ERROR record that observers see as LogLevel::kQuietError.
  void QuietError(const std::string& message) noexcept;

  // Adds an observer; the result identifies it for RemoveObserver.
  uint64_t AddObserver(Observer observer);
  void RemoveObserver(uint64_t id);

  // The folder the log files go to; empty when records go to standard error.
  const std::string& Directory() const { return m_directory; }

 private:
  QVLog();
  void Write(LogLevel level, const std::string& message) noexcept;

  std::mutex m_lock;  // serialises every record and the observer table
  std::map<uint64_t, Observer> m_observers;
  uint64_t m_nextObserver = 1;
  std::string m_directory;
};

}  // namespace Quovera
