#include "logretention.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <system_error>
#include <vector>

#include "port/process.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

struct Run {
  std::vector<fs::path> files;
  uintmax_t bytes = 0;
  fs::file_time_type lastChange = fs::file_time_type::min();
  uint32_t pid = 0;
};

std::string RegexEscaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace

LogCleanup RemoveOldRuns(const std::string& folder, const std::string& program, const LogRetention& keep) {
  LogCleanup cleanup;
  const std::regex logFile(RegexEscaped(program) +
                           R"(\..+\.log\.(INFO|WARNING|ERROR|FATAL)\.(\d{8}-\d{6})\.(\d{1,10}))");
  const std::regex latestLink(RegexEscaped(program) + R"(\.(INFO|WARNING|ERROR|FATAL))");

  // A run is what one process wrote. glog names each file with the moment it was made:
  // the INFO file comes with the run's first record (every record goes there), the files
  // of higher severities with the first record of theirs, which may be seconds or hours
  // later. So a process's files are grouped by pid, and each INFO file starts a run that
  // the later files of that pid join (pids are handed out again over time).
  struct Found {
    fs::path path;
    std::string stamp;  // yyyymmdd-hhmmss: sorts as time does
    bool info = false;
    uintmax_t bytes = 0;
    fs::file_time_type changed = fs::file_time_type::min();
  };
  std::map<uint32_t, std::vector<Found>> byPid;
  std::vector<fs::path> links;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::smatch match;
    std::error_code statError;
    if (it->is_symlink(statError)) {
      if (std::regex_match(name, latestLink)) links.push_back(it->path());
      continue;
    }
    if (!std::regex_match(name, match, logFile) || !it->is_regular_file(statError)) continue;
    Found found;
    found.path = it->path();
    found.stamp = match[2].str();
    found.info = match[1].str() == "INFO";
    const uintmax_t size = it->file_size(statError);
    if (!statError) found.bytes = size;
    const fs::file_time_type changed = it->last_write_time(statError);
    if (!statError) found.changed = changed;
    const auto pid = static_cast<uint32_t>(std::min<unsigned long long>(std::stoull(match[3].str()), UINT32_MAX));
    byPid[pid].push_back(std::move(found));
  }
  std::vector<Run> runs;
  for (auto& [pid, files] : byPid) {
    std::stable_sort(files.begin(), files.end(), [](const Found& a, const Found& b) {
      return a.stamp != b.stamp ? a.stamp < b.stamp : a.info > b.info;
    });
    bool open = false;  // a run of this pid has begun
    for (const Found& file : files) {
      if (file.info || !open) {
        runs.emplace_back();
        runs.back().pid = pid;
        open = true;
      }
      Run& run = runs.back();
      run.files.push_back(file.path);
      run.bytes += file.bytes;
      run.lastChange = std::max(run.lastChange, file.changed);
    }
  }

  std::vector<Run*> newestFirst;
  for (Run& run : runs) newestFirst.push_back(&run);
  std::stable_sort(newestFirst.begin(), newestFirst.end(),
                   [](const Run* a, const Run* b) { return a->lastChange > b->lastChange; });
  const uint32_t self = port::CurrentProcessId();
  size_t keptRuns = 0;
  uintmax_t keptBytes = 0;
  bool removing = false;  // from the first run that does not fit on, every older one goes
  for (const Run* run : newestFirst) {
    const bool running = run->pid != self && port::ProcessExists(run->pid);
    removing = removing || (keptRuns != 0 && (keptRuns + 1 >= keep.runs || keptBytes + run->bytes > keep.bytes));
    if (running || !removing) {
      ++keptRuns;
      keptBytes += run->bytes;
      continue;
    }
    ++cleanup.runs;
    for (const fs::path& file : run->files) {
      std::error_code sizeError;
      std::error_code removeError;
      const uintmax_t size = fs::file_size(file, sizeError);
      if (fs::remove(file, removeError)) {
        ++cleanup.files;
        if (!sizeError) cleanup.bytes += size;
      }
    }
  }
  for (const fs::path& link : links) {
    std::error_code linkError;
    if (!fs::exists(link, linkError) && !linkError) fs::remove(link, linkError);
  }
  return cleanup;
}

}  // namespace Quovera
