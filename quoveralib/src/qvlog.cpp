#include "quoveralib/qvlog.h"

#include <glog/logging.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "logretention.h"
#include "port/localtime.h"

namespace Quovera {
namespace {

constexpr const char* kProgramName = "QuoveraLib";
constexpr const char* kLogFolderName = "Log";

// Makes the log folder under the working directory (one level). Returns its path, or
// empty with the reason in `why`.
std::string MakeLogFolder(std::string& why) {
  std::error_code error;
  const std::filesystem::path workingDirectory = std::filesystem::current_path(error);
  if (error) {
    why = "the working directory cannot be read: " + error.message();
    return {};
  }
  const std::filesystem::path folder = workingDirectory / kLogFolderName;
  std::filesystem::create_directory(folder, error);
  if (!error && !std::filesystem::is_directory(folder, error)) error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    why = "the folder " + folder.string() + " cannot be made: " + error.message();
    return {};
  }
  return folder.string();
}

// Set by KeepNoFiles.
std::atomic<bool>& NoFiles() {
  static std::atomic<bool> noFiles{false};
  return noFiles;
}

}  // namespace

QVLog& QVLog::Instance() {
  static QVLog log;
  return log;
}

void QVLog::KeepNoFiles() { NoFiles() = true; }

void QVLog::InstallFailureSignalHandler() { google::InstallFailureSignalHandler(); }

QVLog::QVLog() {
  // Every record carries the local time; the zone is read once, not for each record.
  port::PinLocalTimeZone();
  FLAGS_v = 1;
  FLAGS_stop_logging_if_full_disk = true;
  // Every record reaches its file at once: the last lines before a crash are the ones
  // that explain it.
  FLAGS_logbuflevel = -1;
  // A run that writes more goes on in a new file, which the next run's clean-up can
  // count against the folder's cap (megabytes).
  FLAGS_max_log_size = 64;

  FLAGS_alsologtostderr = false;
  FLAGS_stderrthreshold = google::NUM_SEVERITIES;  // no copies of file records on standard error
  if (NoFiles()) {
    // Records below FATAL are dropped before glog opens a file; observers still see them.
    FLAGS_logtostderr = false;
    FLAGS_minloglevel = google::GLOG_FATAL;
    google::InitGoogleLogging(kProgramName);
    return;
  }
  std::string why;
  m_directory = MakeLogFolder(why);
  // Before this run's files exist: they are never among those removed.
  const LogCleanup cleanup = m_directory.empty() ? LogCleanup{} : RemoveOldRuns(m_directory, kProgramName, {});
  FLAGS_logtostderr = m_directory.empty();
  if (!m_directory.empty()) FLAGS_log_dir = m_directory;
  google::InitGoogleLogging(kProgramName);
  if (m_directory.empty()) Write(LogLevel::kWarning, "[QVLog::QVLog] Logging to standard error: " + why);
  if (cleanup.files != 0) {
    Write(LogLevel::kInfo, "[QVLog::QVLog] Removed the log files of the " + std::to_string(cleanup.runs) +
                               " oldest runs: " + std::to_string(cleanup.files) + " files, " +
                               std::to_string(cleanup.bytes) + " bytes");
  }
}

void QVLog::Info(const std::string& message) noexcept { Write(LogLevel::kInfo, message); }
void QVLog::Warning(const std::string& message) noexcept { Write(LogLevel::kWarning, message); }
void QVLog::Error(const std::string& message) noexcept { Write(LogLevel::kError, message); }
void QVLog::QuietError(const std::string& message) noexcept { Write(LogLevel::kQuietError, message); }

uint64_t QVLog::AddObserver(Observer observer) {
  std::lock_guard lock(m_lock);
  const uint64_t id = m_nextObserver++;
  m_observers.emplace(id, std::move(observer));
  return id;
}

void QVLog::RemoveObserver(uint64_t id) {
  std::lock_guard lock(m_lock);
  m_observers.erase(id);
}

void QVLog::Write(LogLevel level, const std::string& message) noexcept {
  try {
    std::lock_guard lock(m_lock);
    switch (level) {
      case LogLevel::kInfo:
        LOG(INFO) << message;
        break;
      case LogLevel::kWarning:
        LOG(WARNING) << message;
        break;
      case LogLevel::kError:
      case LogLevel::kQuietError:
        LOG(ERROR) << message;
        break;
    }
    for (const auto& [id, observer] : m_observers) observer(level, message);
  } catch (...) {
    // A record that cannot be written (no memory, a failing observer) is dropped: the
    // log must never end the operation that writes it.
  }
}

}  // namespace Quovera
