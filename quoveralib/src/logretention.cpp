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

  // A run is what one process started in one second: its files share time and pid.
  std::map<std::string, Run> runs;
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
    Run& run = runs[match[2].str() + "." + match[3].str()];
    run.pid = static_cast<uint32_t>(std::min<unsigned long long>(std::stoull(match[3].str()), UINT32_MAX));
    run.files.push_back(it->path());
    const uintmax_t size = it->file_size(statError);
    if (!statError) run.bytes += size;
    const fs::file_time_type changed = it->last_write_time(statError);
    if (!statError) run.lastChange = std::max(run.lastChange, changed);
  }

  std::vector<Run*> newestFirst;
  for (auto& [key, run] : runs) newestFirst.push_back(&run);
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
