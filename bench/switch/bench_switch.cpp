// bench_switch: a whole switch of the "bench" demo world (branch A installed, ~5,000 files
// of branch B differ, mostly plain, some big) from the local stand-in, against curl:
//   download_vs_curl     curl --parallel --parallel-max 16 fetching the same objects to
//                        files / our Download stage
//   switch_vs_curl_pack  (that curl run + zip -r -6 over the fetched files of the packed
//                        directories, the same compression work done after the download)
//                        / our whole switch (configuration, Compare, Download, Extract)
// Our rounds alternate with the peer's; each figure is the best of its rounds. The stage
// times of every round of ours are printed.
// Before them, the peak resident memory of `arvendel-cli switch` over the bench world and
// over a world with twice its files (same big files):
//   switch_rss_growth    peak of the doubled world / peak of the bench world
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "bench_util.h"
#include "benchworld.h"
#include "packerkinds.h"
#include "peakmemory.h"
#include "port/debug_output.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/versionswitcher.h"
#include "storageclient/zebsign.h"
#include "tempfolder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr int kPeerParallelism = 16;
constexpr double kPeakLimitMiB = 256;
constexpr double kGrowthLimit = 1.2;

double SecondsOf(const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A string as a double-quoted value of a curl configuration file.
std::string CurlQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A single-quoted shell word.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Peer {
  std::string host;
  std::string connectTo;  // host:443:127.0.0.1:port
  std::string caFile;
  std::string secretId;
  std::string secretKey;
};

// What our Download stage fetches: the object keys and where the peer puts each file.
struct Fetch {
  std::string key;
  std::string path;  // relative game path
};

// One curl run over every fetch into out (fresh signatures each run).
bool CurlFetch(const Peer& peer, const std::vector<Fetch>& fetches, const std::string& configPath,
               const std::string& out) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::ofstream config(configPath, std::ios::trunc);
  config << "parallel\nparallel-max = " << kPeerParallelism << "\nsilent\n";
  for (size_t i = 0; i < fetches.size(); ++i) {
    const Fetch& fetch = fetches[i];
    const std::string authorization = Nimbra::HttpClient::BuildAuthorization(
        peer.secretId, peer.secretKey, "GET", fetch.key, now, now + 3600, {{"host", peer.host}});
    config << (i == 0 ? "" : "next\n") << "url = " << CurlQuoted(Nimbra::HttpClient::BuildUrl(peer.host, fetch.key))
           << "\noutput = " << CurlQuoted(out + "/" + fetch.path) << "\ncreate-dirs\n"
           << "header = " << CurlQuoted("Authorization: " + authorization) << "\nheader = "
           << CurlQuoted("host: " + peer.host) << "\ncacert = " << CurlQuoted(peer.caFile)
           << "\nconnect-to = " << CurlQuoted(peer.connectTo) << "\nfail\n";
  }
  config.close();
  return Run("curl -s --no-progress-meter -K " + ShellQuoted(configPath));
}

// zip -r -6 over the fetched files of the packed directories.
bool ZipPacked(const std::string& out, const std::vector<std::string>& directories, const std::string& zipFile) {
  std::string command = "cd " + ShellQuoted(out) + " && zip -q -r -6 " + ShellQuoted(zipFile);
  bool any = false;
  for (const std::string& directory : directories) {
    if (!fs::exists(out + "/" + directory)) continue;
    command += " " + ShellQuoted(directory);
    any = true;
  }
  return !any || Run(command);
}

void ReplaceTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// A program folder for arvendel-cli: the program and its library ("QVC" is the world's).
void InstallProgram(const std::string& program) {
  fs::copy_file(KYRREL_LIBRARY_PATH, program + "/libKyrrel.so", fs::copy_options::overwrite_existing);
  fs::copy_file(ARVENDEL_CLI_PATH, program + "/arvendel-cli", fs::copy_options::overwrite_existing);
}

// Peak MiB of arvendel-cli switching game (a copy of world's installed game) to branch B.
std::optional<double> PeakOfSwitch(const demoworld::World& world, const std::string& program, const std::string& game,
                                   const std::string& label) {
  ReplaceTree(world.GameFolder(), game);
  std::string error;
  const std::optional<double> peak =
      bench::PeakMiBOfSwitch(program + "/arvendel-cli", world.b.id, game, game + ".out", error);
  if (!peak) {
    std::fprintf(stderr, "%s: %s\n", label.c_str(), error.c_str());
    return std::nullopt;
  }
  std::printf("%-44s %12.2f MiB (target <= %.0f%s)\n", ("peak memory: ours (arvendel-cli switch, " + label + ")").c_str(),
              *peak, kPeakLimitMiB, *peak <= kPeakLimitMiB ? "" : ", MISSED");
  std::fflush(stdout);
  return peak;
}

// The peak of the bench world's switch and of a world with twice its files, served by a
// stand-in of its own in a folder that is removed afterwards.
bool MeasureMemory(const demoworld::World& world, const std::string& program, const std::string& folder) {
  const std::optional<double> peak = PeakOfSwitch(world, program, folder + "/memory-game", "bench world");
  if (!peak) return false;
  const std::string doubledFolder = folder + "/doubled";
  std::optional<double> doubledPeak;
  {
    const std::string doubledProgram = doubledFolder + "/program";
    fs::create_directories(doubledProgram);
    InstallProgram(doubledProgram);
    std::string error;
    bench::BenchWorld doubled;
    if (!doubled.Start(doubledFolder, doubledProgram, error, 2)) {
      std::fprintf(stderr, "doubled world: %s\n", error.c_str());
      return false;
    }
    doubledPeak = PeakOfSwitch(doubled.World(), doubledProgram, doubledFolder + "/game", "twice the files");
  }
  std::error_code ignored;
  fs::remove_all(doubledFolder, ignored);
  fs::remove_all(folder + "/memory-game", ignored);
  if (!doubledPeak) return false;
  bench::PrintRatioAtMost("switch_rss_growth", *doubledPeak / *peak, kGrowthLimit);
  std::fflush(stdout);
  return true;
}

double Best(const std::vector<double>& values) {
  return values.empty() ? std::numeric_limits<double>::quiet_NaN() : *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == bench::kPeakOfFlag) return bench::PeakOfSwitchMain(argc, argv);
  standin::TempFolder temp("bench-switch");
  if (temp.Path().empty()) return std::fprintf(stderr, "no temp folder\n"), 1;
  const std::string program = temp.Path() + "/program";
  fs::create_directories(program);
  // The engine logs into "Log" under the working directory: the program folder.
  fs::current_path(program);
  InstallProgram(program);
  // The per-file trace lines of the stages would only slow both sides' terminal down.
  port::SetDebugOutputSink([](std::string_view) {});

  std::string error;
  bench::BenchWorld served;
  if (!served.Start(temp.Path(), program, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const demoworld::World* world = &served.World();
  const standin::StandinProcess& standin = served.Standin();
  if (!MeasureMemory(*world, program, temp.Path())) return 1;

  Quovera::ConfigurationManager configuration(program);
  const auto& branches = configuration.Dynamic().VersionSwitch;
  if (branches.count(world->a.id) == 0 || branches.count(world->b.id) == 0) {
    return std::fprintf(stderr, "the world's branches are not offered\n"), 1;
  }
  const Quovera::BranchInfo current = branches.at(world->a.id);
  const Quovera::BranchInfo target = branches.at(world->b.id);
  std::optional<Nimbra::HttpClient::ZebConfig> clientConfig = configuration.ClientConfig(error);
  if (!clientConfig) return std::fprintf(stderr, "client: %s\n", error.c_str()), 1;
  Peer peer;
  peer.host = clientConfig->BuildHost(world->bucketName);
  peer.connectTo = peer.host + ":443:" + standin.ConnectTo();
  peer.caFile = standin.CaFile();
  peer.secretId = world->secretId;
  peer.secretKey = world->secretKey;

  const std::string game = temp.Path() + "/game";
  const std::string out = temp.Path() + "/peer";
  std::vector<Fetch> fetches;
  std::vector<std::string> packedDirectories;
  std::vector<double> ours, ourDownload, peerFetch, peerPack;
  uint64_t fetchedBytes = 0;
  size_t fetchedFiles = 0;

  for (int round = 0; round < kRounds; ++round) {
    // Ours, on a fresh copy of the installed game (not timed).
    ReplaceTree(world->GameFolder(), game);
    bool ok = false;
    Quovera::StageTimes times;
    Quovera::SwitchProgress progress;
    const double whole = SecondsOf(
        [&] {
          Quovera::VersionSwitcher switcher(configuration, game, current, target);
          std::stop_source stop;
          const bool result = switcher.Switch(stop.get_token(), nullptr, nullptr);
          times = switcher.Times();
          progress = switcher.Progress();
          if (fetches.empty()) {
            for (const auto& [path, digest] : progress.files) fetches.push_back({switcher.Branch().Path + path, path});
            packedDirectories = switcher.Kinds().PackageDirectories();
          }
          return result;
        },
        ok);
    if (!ok) return std::fprintf(stderr, "round %d: our switch failed (see %s/Log)\n", round, program.c_str()), 1;
    ours.push_back(whole);
    ourDownload.push_back(times.download);
    fetchedBytes = static_cast<uint64_t>(progress.downloadedBytes);
    fetchedFiles = progress.files.size();
    std::printf("round %d ours: switch %.3f s (compare %.3f, download %.3f, extract %.3f; %zu files, %.1f MB)\n", round,
                whole, times.compare, times.download, times.extract, fetchedFiles, fetchedBytes / 1e6);

    // The peer: the same objects to files, then the packed directories' compression.
    fs::remove_all(out);
    fs::create_directories(out);
    const double fetch = SecondsOf([&] { return CurlFetch(peer, fetches, temp.Path() + "/fetch.curl", out); }, ok);
    if (!ok) return std::fprintf(stderr, "round %d: curl failed\n", round), 1;
    const std::string zipFile = temp.Path() + "/packed.zip";
    fs::remove(zipFile);
    const double pack = SecondsOf([&] { return ZipPacked(out, packedDirectories, zipFile); }, ok);
    if (!ok) return std::fprintf(stderr, "round %d: zip failed\n", round), 1;
    peerFetch.push_back(fetch);
    peerPack.push_back(pack);
    std::printf("round %d peer: curl %.3f s, zip -r -6 %.3f s\n", round, fetch, pack);
    std::fflush(stdout);
  }

  const double bestPeerSwitch = [&] {
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < peerFetch.size(); ++i) best = std::min(best, peerFetch[i] + peerPack[i]);
    return best;
  }();
  bench::PrintFigure("download: ours (Download stage)", Best(ourDownload), "s");
  bench::PrintFigure("download: curl --parallel-max 16 to files", Best(peerFetch), "s");
  bench::PrintFigure("switch: ours (whole switch)", Best(ours), "s");
  bench::PrintFigure("switch: curl + zip -r -6 over the packed files", bestPeerSwitch, "s");
  bench::PrintRatio("download_vs_curl", Best(peerFetch) / Best(ourDownload), 1.0);
  bench::PrintRatio("switch_vs_curl_pack", bestPeerSwitch / Best(ours), 1.5);
  return 0;
}
