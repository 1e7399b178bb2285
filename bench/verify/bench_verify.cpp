// bench_verify: `arvendel-cli verify` on the installed game of the "bench" demo world
// (branch A: plain files on disk, the packed directories' files in Kyrrel packages)
// against md5sum over the same files as plain files (branch A's objects in the bucket,
// which hold exactly the files' bytes):
//   verify_vs_md5sum         md5sum over every file / our verify of the whole game
//   verify_packed_vs_md5sum  md5sum over the packed files / our verify of a game whose
//                            feature list holds only the packed files (read and decoded
//                            through the library)
// Our rounds alternate with md5sum's; each figure is the best of its rounds. Both read
// from the page cache (the first rounds warm it).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "benchworld.h"
#include "tempfolder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 5;

// A single-quoted shell word.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Processor seconds (user and system) the finished children have used so far.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Seconds of command, negative when it fails; prints its wall and processor time.
double TimedRun(const std::string& label, const std::string& command) {
  bool ok = false;
  const double cpuBefore = ChildrenCpuSeconds();
  const double seconds = bench::Seconds([&] { ok = Run(command); });
  std::printf("  %s: %.3f s wall, %.3f s cpu\n", label.c_str(), seconds, ChildrenCpuSeconds() - cpuBefore);
  return ok ? seconds : -1;
}

// A NUL-separated list of files for xargs -0.
void WriteFileList(const std::string& path, const std::vector<std::string>& files) {
  std::ofstream list(path, std::ios::binary | std::ios::trunc);
  for (const std::string& file : files) list << file << '\0';
}

struct Comparison {
  std::string name;
  std::string ours;  // command
  std::string peer;  // command
  uint64_t bytes = 0;
  size_t files = 0;
  double target = 0;  // none when 0
};

}  // namespace

int main() {
  standin::TempFolder temp("bench-verify");
  if (temp.Path().empty()) return std::fprintf(stderr, "no temp folder\n"), 1;
  const std::string program = temp.Path() + "/program";
  fs::create_directories(program);
  fs::copy_file(KYRREL_LIBRARY_PATH, program + "/libKyrrel.so");
  fs::copy_file(ARVENDEL_CLI_PATH, program + "/arvendel-cli");

  std::string error;
  bench::BenchWorld served;
  if (!served.Start(temp.Path(), program, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const demoworld::World* world = &served.World();

  // The peer's files: branch A's objects; a second game whose list holds only the packed files.
  const std::string objects = world->BucketFolder() + world->a.settings.path;
  std::vector<std::string> all, packed;
  uint64_t allBytes = 0, packedBytes = 0;
  std::string packedList;
  for (const demoworld::WorldFile& file : world->a.files) {
    all.push_back(objects + file.path);
    allBytes += file.size;
    if (file.packedDirectory.empty()) continue;
    packed.push_back(objects + file.path);
    packedBytes += file.size;
    packedList += file.md5 + " " + file.path + "\n";
  }
  WriteFileList(temp.Path() + "/all.list", all);
  WriteFileList(temp.Path() + "/packed.list", packed);
  const std::string packedGame = temp.Path() + "/packed-game";
  fs::copy(world->GameFolder(), packedGame, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::ofstream(packedGame + "/" + world->a.settings.featureFile, std::ios::binary | std::ios::trunc) << packedList;

  const std::string cli = ShellQuoted(program + "/arvendel-cli") + " verify --json --game ";
  const std::string md5sum = "xargs -0 md5sum > /dev/null < ";
  const Comparison comparisons[] = {
      {"verify_vs_md5sum", cli + ShellQuoted(world->GameFolder()) + " > /dev/null",
       md5sum + ShellQuoted(temp.Path() + "/all.list"), allBytes, all.size(), 1.5},
      {"verify_packed_vs_md5sum", cli + ShellQuoted(packedGame) + " > /dev/null",
       md5sum + ShellQuoted(temp.Path() + "/packed.list"), packedBytes, packed.size(), 0},
  };
  std::printf("world: %zu files, %.1f MB; packed %zu files, %.1f MB (%.0f%% of the bytes)\n", all.size(),
              allBytes / 1e6, packed.size(), packedBytes / 1e6, allBytes ? 100.0 * packedBytes / allBytes : 0.0);
  // What the check costs beyond hashing: start-up, configuration download, detection.
  TimedRun("arvendel-cli status (start-up alone)", ShellQuoted(program + "/arvendel-cli") + " status --game " +
                                                       ShellQuoted(world->GameFolder()) + " > /dev/null");
  int status = 0;
  for (const Comparison& comparison : comparisons) {
    bool failed = false;
    const bench::Alternated best = bench::Alternate(
        kRounds,
        [&] {
          const double seconds = TimedRun("ours", comparison.ours);
          failed = failed || seconds < 0;
          return seconds < 0 ? 1e300 : seconds;
        },
        [&] {
          const double seconds = TimedRun("md5sum", comparison.peer);
          failed = failed || seconds < 0;
          return seconds < 0 ? 1e300 : seconds;
        });
    if (failed) {
      std::fprintf(stderr, "%s: a run failed (see %s/Log)\n", comparison.name.c_str(), program.c_str());
      status = 1;
      continue;
    }
    std::printf("%s: %zu files, %.1f MB\n", comparison.name.c_str(), comparison.files, comparison.bytes / 1e6);
    bench::PrintFigure(comparison.name + ": ours (arvendel-cli verify)", best.ours, "s");
    bench::PrintFigure(comparison.name + ": md5sum", best.peer, "s");
    if (comparison.target > 0) {
      bench::PrintRatio(comparison.name, best.peer / best.ours, comparison.target);
    } else {
      bench::PrintRatio(comparison.name, best.peer / best.ours);
    }
  }
  return status;
}
