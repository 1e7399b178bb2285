// arvendel-publish: publishes a branch's file tree into a bucket folder (see kPublishUsage).
#include <cstdio>
#include <string>

#include "branchpublisher.h"
#include "publishcommand.h"
#include "treescan.h"
#include "vortana/programversion.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "arvendel-publish: %s\n", message.c_str());
  return 1;
}

// A string as a JSON string literal.
std::string Json(const std::string& text) {
  std::string out = "\"";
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

}  // namespace

int main(int argc, char** argv) {
  if (vortana::AnswerCommonOptions(argc, argv, "arvendel-publish")) return 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::fputs(publish::kPublishUsage, stdout);
      return 0;
    }
  }
  std::string error;
  std::optional<publish::PublishCommand> command = publish::ParsePublishCommand(argc, argv, error);
  if (!command) {
    std::fprintf(stderr, "arvendel-publish: %s\n\n%s", error.c_str(), publish::kPublishUsage);
    return 2;
  }
  if (!publish::ResolveCommand(*command, error)) return Fail(error);

  std::vector<publish::TreeFile> tree;
  if (!publish::ScanTree(command->tree, tree, error)) return Fail(error);
  publish::PublishSummary summary;
  if (!publish::PublishBranch(command->settings, tree, command->bucket, summary, error)) return Fail(error);

  std::string mainYaml = "not registered";
  if (!command->registration.id.empty()) {
    bool changed = false;
    if (!publish::RegisterBranch(command->bucket, command->registration, command->settings.configFile, changed, error))
      return Fail(error);
    mainYaml = changed ? "updated" : "unchanged";
  }

  if (command->json) {
    std::printf(
        "{\"path\":%s,\"files\":%zu,\"bytes\":%llu,\"written\":%zu,\"unchanged\":%zu,\"removed\":%zu,"
        "\"mainYaml\":%s}\n",
        Json(command->settings.path).c_str(), summary.files, static_cast<unsigned long long>(summary.bytes),
        summary.written, summary.unchanged, summary.removed, Json(mainYaml).c_str());
  } else {
    std::printf("published %s: %zu files, %llu bytes; objects: %zu written, %zu unchanged, %zu removed\n",
                command->settings.path.c_str(), summary.files, static_cast<unsigned long long>(summary.bytes),
                summary.written, summary.unchanged, summary.removed);
    std::printf("/main.yaml: %s\n", mainYaml.c_str());
  }
  return 0;
}
