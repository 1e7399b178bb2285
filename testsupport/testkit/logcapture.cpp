/*
 * Registers an observer with the log for the object's lifetime and keeps what it receives in a
 * vector behind a mutex. The filters and counters work on the copy Records returns, so they
 * compare without holding the lock.
 */
#include "logcapture.h"

namespace Quovera::test {

LogCapture::LogCapture() {
  m_observer = QVLog::Instance().AddObserver([this](LogLevel level, const std::string& text) {
    std::lock_guard lock(m_lock);
    m_records.push_back({level, text});
  });
}

LogCapture::~LogCapture() { QVLog::Instance().RemoveObserver(m_observer); }

std::vector<LogRecord> LogCapture::Records() const {
  std::lock_guard lock(m_lock);
  return m_records;
}

std::vector<std::string> LogCapture::Texts(LogLevel level) const {
  std::vector<std::string> texts;
  // Records takes m_lock itself, so holding that non-recursive mutex here would deadlock.
  for (const LogRecord& record : Records()) {
    if (record.level == level) texts.push_back(record.text);
  }
  return texts;
}

size_t LogCapture::Count(LogLevel level, const std::string& text) const {
  size_t count = 0;
  // The comparison adds 1 or 0.
  for (const LogRecord& record : Records()) count += record.level == level && record.text == text;
  return count;
}

size_t LogCapture::CountContaining(LogLevel level, const std::string& part) const {
  size_t count = 0;
  for (const LogRecord& record : Records()) count += record.level == level && record.text.find(part) != std::string::npos;
  return count;
}

void LogCapture::Clear() {
  std::lock_guard lock(m_lock);
  m_records.clear();
}

}  // namespace Quovera::test
