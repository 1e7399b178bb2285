// Collects the log records written while it lives (through the log's observer hook).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "quoveralib/qvlog.h"

namespace Quovera::test {

struct LogRecord {
  LogLevel level;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> Records() const;
  // The texts of the records of one level, in order.
  std::vector<std::string> Texts(LogLevel level) const;
  // How many records of level have exactly text / contain part.
  size_t Count(LogLevel level, const std::string& text) const;
  size_t CountContaining(LogLevel level, const std::string& part) const;
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::vector<LogRecord> m_records;
  uint64_t m_observer = 0;
};

}  // namespace Quovera::test
