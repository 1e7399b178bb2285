// bench_delta: large files over a modelled link, each figure against its peer in the same run:
//   ranged_vs_single         one 512 MiB object into a file from the stand-in limited to
//                            50 MB/s per connection: one stream / four ranges at once (the
//                            digest checked in both)
//   delta_bytes_saved_1pct   worlds whose big files (plain and packed, 64-512 MiB) change in
//   delta_bytes_saved_10pct  about 1 % / 10 % of their chunks (insertions and overwrites):
//                            the changed files' bytes / the bytes fetched for them (their
//                            ranges and block maps, from the stand-in's request log)
//   delta_switch_vs_whole    the 1 % world over one 50 MB/s link: a switch that downloads
//                            every changed file whole / one that makes the big files from
//                            their old versions (whole switches: Compare, Download, Extract)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "bench_util.h"
#include "benchworld.h"
#include "port/debug_output.h"
#include "quoveralib/blockmap.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/versionswitcher.h"
#include "standinprocess.h"
#include "storageclient/zebclient.h"
#include "tempfolder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kObjectSize = uint64_t{512} << 20;
constexpr int64_t kConnectionRate = 50'000'000;
constexpr int64_t kLinkRate = 50'000'000;
constexpr int kRangedRounds = 2;

void ReplaceTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Sum of the lengths the stand-in logged, from byte offset from of its log, for requests
// of keys.
uint64_t LoggedBytes(const std::string& log, std::streamoff from, const std::set<std::string>& keys) {
  std::ifstream in(log);
  in.seekg(from);
  uint64_t bytes = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string stamp, peer, method, host, path, status, length;
    words >> stamp >> peer >> method >> host >> path >> status >> length;
    if (keys.count(path) == 0 || length.empty() || length[0] == '(') continue;
    bytes += std::stoull(length);
  }
  return bytes;
}

std::streamoff SizeOf(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<std::streamoff>(size);
}

// ranged_vs_single: the same object, the same link, one stream against four ranges.
bool RangedAgainstSingle(const std::string& folder) {
  const std::string bucket = folder + "/bucket";
  fs::create_directories(bucket);
  {
    std::vector<uint8_t> bytes = bench::GameLikeBytes(kObjectSize, 7);
    bench::WriteFile(bucket + "/object.bin", bytes);
  }
  standin::StandinConfig config;
  config.binary = STORAGE_STANDIN_PATH;
  config.buckets = {{"bench", bucket}};
  config.region = "bench-1";
  config.tlsDir = folder + "/tls";
  config.keys = "AKIDBENCH benchsecret\n";
  config.rules = "bench * rate " + std::to_string(kConnectionRate) + "\n";
  config.logFile = folder + "/standin.log";
  standin::StandinProcess standin;
  std::string error;
  if (!standin.Start(config, error)) return std::fprintf(stderr, "stand-in: %s\n", error.c_str()), false;

  Nimbra::HttpClient::ZebConfig single(1, "AKIDBENCH", "benchsecret", "bench-1");
  single.SignatureLifetime = 600;
  single.ReceiveTimeout = 600000;
  single.CaFile = standin.CaFile();
  single.ConnectTo = standin.ConnectTo();
  Nimbra::HttpClient::ZebConfig ranged = single;
  ranged.ParallelDownloadThreshold = uint64_t{64} << 20;
  ranged.ParallelRanges = 4;
  Nimbra::HttpClient::ZebClient oneStream(single);
  Nimbra::HttpClient::ZebClient fourRanges(ranged);
  bool ok = true;
  auto fetch = [&](Nimbra::HttpClient::ZebClient& client) {
    const std::string target = folder + "/out.bin";
    fs::remove(target);
    const double seconds = bench::Seconds([&] {
      Nimbra::HttpClient::TransferResult result = client.DownloadToFile(target, "bench", "/object.bin", "");
      if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.error().download.ErrorText().c_str());
        ok = false;
      }
    });
    return seconds;
  };
  const bench::Alternated times = bench::Alternate(
      kRangedRounds, [&] { return fetch(fourRanges); }, [&] { return fetch(oneStream); });
  standin.Stop();
  if (!ok) return false;
  bench::PrintFigure("512 MiB at 50 MB/s per connection: one stream", times.peer, "s");
  bench::PrintFigure("512 MiB at 50 MB/s per connection: four ranges", times.ours, "s");
  bench::PrintRatio("ranged_vs_single", times.peer / times.ours, 2.5);
  return true;
}

demoworld::WorldOptions DeltaWorld(uint32_t percent) {
  demoworld::WorldOptions options;
  options.preset = "delta";
  options.seed = 3;
  options.bigFiles = 2;  // one changed, one not
  options.bigMinSize = uint64_t{64} << 20;
  options.bigMaxSize = uint64_t{512} << 20;
  options.bigEditPercent = percent;
  return options;
}

struct SwitchFigures {
  bool ok = false;
  double seconds = 0;
  double download = 0;
  int64_t saved = 0;
};

class DeltaBench {
 public:
  bool Start(const std::string& folder, uint32_t percent, const std::string& rules) {
    m_folder = folder;
    m_program = folder + "/program";
    fs::create_directories(m_program);
    fs::copy_file(KYRREL_LIBRARY_PATH, m_program + "/libKyrrel.so", fs::copy_options::overwrite_existing);
    std::string error;
    if (!m_served.Start(folder, m_program, DeltaWorld(percent), rules, error)) {
      return std::fprintf(stderr, "%s\n", error.c_str()), false;
    }
    fs::current_path(m_program);  // the engine's "Log"
    m_configuration = std::make_unique<Quovera::ConfigurationManager>(m_program);
    const auto& branches = m_configuration->Dynamic().VersionSwitch;
    const demoworld::World& world = m_served.World();
    if (branches.count(world.a.id) == 0 || branches.count(world.b.id) == 0) {
      return std::fprintf(stderr, "the world's branches are not offered\n"), false;
    }
    m_current = branches.at(world.a.id);
    m_target = branches.at(world.b.id);
    // The changed files that have block maps, and what fetching them takes.
    std::map<std::string, std::string> old;
    for (const demoworld::WorldFile& file : world.a.files) old[file.path] = file.md5;
    for (const demoworld::WorldFile& file : world.b.files) {
      if (file.size < Quovera::kBlockMapMinFileSize || old.count(file.path) == 0 || old[file.path] == file.md5)
        continue;
      m_changedBytes += file.size;
      ++m_changedFiles;
      m_keys.insert(world.b.settings.path + file.path);
      m_keys.insert(Quovera::BlockMapKey(file.md5));
    }
    return true;
  }

  SwitchFigures Switch(bool delta, uint64_t& fetchedForChanged) {
    SwitchFigures figures;
    const std::string game = m_folder + "/switched";
    ReplaceTree(m_served.World().GameFolder(), game);
    const std::string log = m_folder + "/standin.log";
    const std::streamoff from = SizeOf(log);
    Quovera::SwitchOptions options;
    options.deltaDownloads = delta;
    const auto start = std::chrono::steady_clock::now();
    {
      Quovera::VersionSwitcher switcher(*m_configuration, game, m_current, m_target, options);
      std::stop_source stop;
      figures.ok = switcher.Switch(stop.get_token(), nullptr, nullptr);
      figures.download = switcher.Times().download;
      figures.saved = switcher.Progress().savedBytes;
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fetchedForChanged = LoggedBytes(log, from, m_keys);
    return figures;
  }

  uint64_t ChangedBytes() const { return m_changedBytes; }
  size_t ChangedFiles() const { return m_changedFiles; }

 private:
  std::string m_folder;
  std::string m_program;
  bench::BenchWorld m_served;
  std::unique_ptr<Quovera::ConfigurationManager> m_configuration;
  Quovera::BranchInfo m_current;
  Quovera::BranchInfo m_target;
  std::set<std::string> m_keys;
  uint64_t m_changedBytes = 0;
  size_t m_changedFiles = 0;
};

bool BytesSaved(const std::string& folder, uint32_t percent, const std::string& name, bool timeAgainstWhole) {
  DeltaBench bench;
  const std::string rules =
      timeAgainstWhole ? DeltaWorld(percent).bucketName + " * link-rate " + std::to_string(kLinkRate) + "\n" : "";
  if (!bench.Start(folder, percent, rules)) return false;
  std::printf("%u %% world: %zu changed big files, %.1f MB\n", percent, bench.ChangedFiles(),
              static_cast<double>(bench.ChangedBytes()) / 1e6);
  uint64_t fetched = 0;
  const SwitchFigures delta = bench.Switch(true, fetched);
  if (!delta.ok) return std::fprintf(stderr, "the delta switch failed (see %s/program/Log)\n", folder.c_str()), false;
  std::printf("delta switch: %.3f s (download %.3f s), %.1f MB fetched for them, %.1f MB saved\n", delta.seconds,
              delta.download, static_cast<double>(fetched) / 1e6, static_cast<double>(delta.saved) / 1e6);
  bench::PrintRatio(name,
                    static_cast<double>(bench.ChangedBytes()) / static_cast<double>(std::max<uint64_t>(fetched, 1)),
                    percent == 1 ? 20.0 : 5.0);
  if (!timeAgainstWhole) return true;

  uint64_t wholeFetched = 0;
  const SwitchFigures whole = bench.Switch(false, wholeFetched);
  if (!whole.ok) return std::fprintf(stderr, "the whole switch failed\n"), false;
  std::printf(
      "whole switch: %.3f s (download %.3f s), %.1f MB announced for them (each first GET is cut at its\n"
      "headers to go on in ranges)\n",
      whole.seconds, whole.download, static_cast<double>(wholeFetched) / 1e6);
  bench::PrintRatio("delta_download_vs_whole", whole.download / delta.download);
  bench::PrintRatio("delta_switch_vs_whole", whole.seconds / delta.seconds, 5.0);
  return true;
}

}  // namespace

int main() {
  port::SetDebugOutputSink([](std::string_view) {});
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  standin::TempFolder temp("bench-delta");
  if (temp.Path().empty()) return std::fprintf(stderr, "no temp folder\n"), 1;
  bool ok = RangedAgainstSingle(temp.Path() + "/ranged");
  fs::remove_all(temp.Path() + "/ranged");
  ok = BytesSaved(temp.Path() + "/one", 1, "delta_bytes_saved_1pct", true) && ok;
  fs::remove_all(temp.Path() + "/one");
  ok = BytesSaved(temp.Path() + "/ten", 10, "delta_bytes_saved_10pct", false) && ok;
  return ok ? 0 : 1;
}
