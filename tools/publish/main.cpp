// arvendel-publish: publishes a branch's file tree into a bucket folder (see kPublishUsage).
#include <cstdio>
#include <string>
#include <string_view>

#include "branchpublisher.h"
#include "digestcache.h"
#include "progressline.h"
#include "publishcommand.h"
#include "quoveralib/qvlog.h"
#include "treescan.h"
#include "vortana/programversion.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A string as a JSON string literal.
std::string Json(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and land in the control
  // character branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// The failure on standard error, and with --json also as an object on standard output.
int Fail(bool json, const std::string& message, int code = kExitFailure) {
  std::fprintf(stderr, "arvendel-publish: %s\n", message.c_str());
  if (code == kExitUsage) std::fprintf(stderr, "\n%s", publish::kPublishUsage);
  if (json) std::printf("{\"error\":%s,\"exitCode\":%d}\n", Json(message).c_str(), code);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (vortana::AnswerCommonOptions(argc, argv, "arvendel-publish")) return 0;
  // The engine's configuration reader, used to read "/main.yaml" as the program does, may
  // log; the publisher keeps no log folder.
  Quovera::QVLog::KeepNoFiles();
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(publish::kPublishUsage, stdout);
      return 0;
    }
    if (std::string_view(argv[i]) == "--json") json = true;
  }
  std::string error;
  std::optional<publish::PublishCommand> command = publish::ParsePublishCommand(argc, argv, error);
  if (!command) return Fail(json, error, kExitUsage);
  if (!publish::ResolveCommand(*command, error)) return Fail(json, error);

  std::vector<publish::TreeFile> tree;
  if (!publish::ScanTree(command->tree, tree, error)) return Fail(json, error);

  publish::DigestCache cache(command->noDigestCache ? std::string()
                             : !command->digestCache.empty()
                                 ? command->digestCache
                                 : publish::DefaultDigestCachePath(command->tree, command->bucket));
  publish::ProgressLine progressLine(stderr);
  publish::PublishOptions options;
  if (!command->registration.id.empty()) options.registration = command->registration;
  options.gameName = command->gameName;
  if (!command->noDigestCache) options.cache = &cache;
  options.progress = [&](const publish::PublishProgress& progress) { progressLine.Show(progress); };

  publish::PublishSummary summary;
  const bool published = publish::PublishBranch(command->settings, tree, command->bucket, options, summary, error);
  progressLine.Finish();
  // Digests taken by a publish that failed still hold for the next one, and so do those
  // it did not reach.
  std::string cacheError;
  if (!cache.Save(published, cacheError)) std::fprintf(stderr, "arvendel-publish: %s\n", cacheError.c_str());
  if (!published) return Fail(json, error);

  if (json) {
    std::printf(
        "{\"path\":%s,\"files\":%zu,\"bytes\":%llu,\"written\":%zu,\"unchanged\":%zu,\"removed\":%zu,"
        "\"mainYaml\":%s}\n",
        Json(command->settings.path).c_str(), summary.files, static_cast<unsigned long long>(summary.bytes),
        summary.written, summary.unchanged, summary.removed, Json(summary.mainYaml).c_str());
  } else {
    std::printf("published %s: %zu files, %llu bytes; objects: %zu written, %zu unchanged, %zu removed\n",
                command->settings.path.c_str(), summary.files, static_cast<unsigned long long>(summary.bytes),
                summary.written, summary.unchanged, summary.removed);
    std::printf("/main.yaml: %s\n", summary.mainYaml.c_str());
  }
  return 0;
}
