// Small helpers shared by the benchmark programs: timing, a scratch folder, data that
// compresses like game files, and the "RATIO <name> <value>" report lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Best (smallest) wall time in seconds of `rounds` runs of work.
double BestSeconds(int rounds, const std::function<void()>& work);

// Seconds of one run of work (its set-up, outside the timed part, is the caller's).
double Seconds(const std::function<void()>& work);

// Runs ours and the peer's round alternately, A B A B ..., `rounds` times each, so that
// a noisy neighbour on the machine hits both alike. Each round returns its own seconds
// (so that it can leave set-up untimed); the best of each side is kept.
struct Alternated {
  double ours = 1e300;
  double peer = 1e300;
};
Alternated Alternate(int rounds, const std::function<double()>& ours, const std::function<double()>& peer);

// Drops a file's pages from the operating system's page cache, so that the next read
// comes from the disk (on a virtual disk, possibly from the host's cache, which no
// guest can see). Dirty pages cannot be dropped, so the file is written back first.
// Returns how many of its pages the kernel still reports resident afterwards (mincore).
struct PageCount {
  uint64_t pages = 0;
  uint64_t resident = 0;
};
PageCount DropPageCache(const std::filesystem::path& path);
// The file's pages and how many of them are in the page cache now.
PageCount ResidentPages(const std::filesystem::path& path);

// A fresh folder under the system's temp directory, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name);
  ~ScratchFolder();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Deterministic bytes that compress roughly like mixed game data (about 2:1 with zlib).
std::vector<uint8_t> GameLikeBytes(size_t size, uint64_t seed);

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Prints "<name>: <value> <unit>" and "RATIO <name> <value>".
void PrintFigure(const std::string& name, double value, const std::string& unit);
void PrintRatio(const std::string& name, double value, double target);
// For a ratio that must stay small (growth): "RATIO <name> <value> (target <= limit)".
void PrintRatioAtMost(const std::string& name, double value, double limit);
// A ratio printed for information, with no target to meet.
void PrintRatio(const std::string& name, double value);

}  // namespace bench
