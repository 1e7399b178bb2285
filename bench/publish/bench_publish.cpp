// bench_publish: publishing a tree that has not changed since its last publication.
//   republish_cached_vs_reading  arvendel-publish reading every file and object again
//                                (--no-digest-cache) / arvendel-publish with its digest
//                                cache, which only looks at sizes and times
// Before each round the pages of every tree file and object are dropped from the page
// cache, as for a tree published again a day later. Rounds alternate; each figure is the
// best of its rounds.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 3;
constexpr size_t kLargeFiles = 384;  // of 1 MiB
constexpr size_t kSmallFiles = 4000;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Sets every file's modification time an hour back: the cache does not trust files that
// changed a moment ago.
void AgeAndDrop(const fs::path& folder, bool age) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    if (age) fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    bench::DropPageCache(entry.path());
  }
}

}  // namespace

int main() {
  bench::ScratchFolder scratch("bench-publish");
  const fs::path tree = scratch.Path() / "tree", bucket = scratch.Path() / "bucket";
  uint64_t bytes = 0;
  for (size_t i = 0; i < kLargeFiles; ++i) {
    const std::vector<uint8_t> data = bench::GameLikeBytes(1 << 20, i);
    bench::WriteFile(tree / ("Data" + std::to_string(i % 8)) / ("f" + std::to_string(i) + ".bin"), data);
    bytes += data.size();
  }
  for (size_t i = 0; i < kSmallFiles; ++i) {
    const std::vector<uint8_t> data = bench::GameLikeBytes(512 + i % 4096, 100000 + i);
    bench::WriteFile(tree / ("Config" + std::to_string(i % 16)) / ("t" + std::to_string(i) + ".ini"), data);
    bytes += data.size();
  }
  const std::string publish = std::string(ARVENDEL_PUBLISH_PATH) + " --tree " + tree.string() + " --bucket " +
                              bucket.string() + " --config-file /b.yaml --path /b/ > /dev/null";
  const std::string cached = publish + " --digest-cache " + (scratch.Path() / "digests").string();
  const std::string reading = publish + " --no-digest-cache";
  // The first publication writes the objects; the second, once they are old enough,
  // records their digests.
  AgeAndDrop(tree, true);
  if (!Run(cached)) return std::fprintf(stderr, "the first publication failed\n"), 1;
  AgeAndDrop(bucket, true);
  if (!Run(cached)) return std::fprintf(stderr, "the second publication failed\n"), 1;

  bool failed = false;
  const auto round = [&](const std::string& command) {
    AgeAndDrop(tree, false);
    AgeAndDrop(bucket, false);
    bool ok = false;
    const double seconds = bench::Seconds([&] { ok = Run(command); });
    failed = failed || !ok;
    return seconds;
  };
  const bench::Alternated best = bench::Alternate(
      kRounds, [&] { return round(cached); }, [&] { return round(reading); });
  if (failed) return std::fprintf(stderr, "a publication failed\n"), 1;
  std::printf("tree: %zu files, %.1f MB\n", kLargeFiles + kSmallFiles, bytes / 1e6);
  bench::PrintFigure("republish: ours (digest cache)", best.ours, "s");
  bench::PrintFigure("republish: reading every file", best.peer, "s");
  bench::PrintRatio("republish_cached_vs_reading", best.peer / best.ours);
  return 0;
}
