/*
 * Turns a command line into a DemoWorldCommand, or into an error message and no command. The first
 * argument picks the action from a table; the rest are flags or pairs of name and value, and a
 * second table says which string each value goes to. Preset, seed and detection are gathered as
 * text and interpreted after the arguments are read, so their order does not matter. The last step
 * checks that the chosen action has the values it needs.
 */
#include "demoworldcommand.h"

#include <map>
#include <string_view>

namespace demoworld {

const char* const kDemoWorldUsage =
    "usage: arvendel-demoworld generate --out DIR [--preset small|demo|bench] [--seed N]\n"
    "                                   [--detection major|dirserver] [--replace]\n"
    "       arvendel-demoworld static-config --world DIR --connect-to ADDRESS:PORT --ca-file FILE\n"
    "                                        [--out FILE] [--qvc PACKAGE [--log]]\n"
    "       arvendel-demoworld check --world DIR --game DIR --branch ID [--switched-from ID]\n"
    "\n"
    "generate       makes a demo world in DIR: bucket/ (branches A and B published, /main.yaml\n"
    "               offering both), game/ (branch A installed), world.yaml (what each branch\n"
    "               holds) and standin-keys.txt (for storage_standin --keys). The same preset\n"
    "               and seed make the same files.\n"
    "  --preset     small (a few dozen files), demo (about 5,000 files differ, detection by\n"
    "               directory-server hosts) or bench (as demo, big files up to 50 MiB, detection\n"
    "               by major version); default small\n"
    "  --seed       default 1\n"
    "  --detection  how detection tells the branches apart (default: the preset's)\n"
    "  --replace    remove an earlier world in DIR first (only a folder holding world.yaml)\n"
    "static-config  the static configuration for the world on a stand-in listening at\n"
    "               ADDRESS:PORT with certificates from the CA in FILE: --out writes it as YAML\n"
    "               (readable by the user only; it holds the secret key), --qvc as the package\n"
    "               \"QVC\" beside the program, whose folder must hold libKyrrel.so (readable by\n"
    "               the user only; with --log the engine's log goes to the \"Log\" folder there)\n"
    "check          compares a game folder with branch ID file by file (files in packages read\n"
    "               back through the package library); with --switched-from, with what a switch\n"
    "               from that branch to ID leaves. Prints each difference; exit 1 when there is one\n"
    "\n"
    "The package library's own lines are shown only when a command fails.\n"
    "\n"
    "Exit status: 0 done (check: no difference), 1 failed (check: differences), 2 wrong command line.\n";

namespace {

bool ParseSeed(std::string_view text, uint64_t& seed) {
  // At most 19 digits keep the sum below from overflowing: 9999999999999999999 is less than the
  // uint64_t limit 18446744073709551615. Leading zeros count towards the 19.
  if (text.empty() || text.size() > 19) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // For "42" value goes 0, 4, 42.
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Written on success alone, so a refused text leaves the caller's seed as it was.
  seed = value;
  return true;
}

}  // namespace

// Pass error in empty: the final test takes any text in it as a failure, even a message left from
// an earlier call.
std::optional<DemoWorldCommand> ParseDemoWorldCommand(int argc, char** argv, std::string& error) {
  if (argc < 2) {
    error = "a command is required: generate, static-config or check";
    return std::nullopt;
  }
  const std::map<std::string_view, DemoWorldCommand::Action> actions = {
      {"generate", DemoWorldCommand::Action::kGenerate},
      {"static-config", DemoWorldCommand::Action::kStaticConfig},
      {"check", DemoWorldCommand::Action::kCheck}};
  const auto action = actions.find(argv[1]);
  if (action == actions.end()) {
    error = "unknown command: " + std::string(argv[1]);
    return std::nullopt;
  }
  DemoWorldCommand command;
  command.action = action->second;
  std::string preset = "small", detection, seed = "1";
  // The pointers lead into command and the local strings above, so a repeated option overwrites
  // the earlier value. The table is the same for each action: --game is accepted with generate
  // too.
  const std::map<std::string_view, std::string*> values = {
      {"--out", &command.out},        {"--preset", &preset},
      {"--detection", &detection},    {"--seed", &seed},
      {"--world", &command.world},    {"--connect-to", &command.connectTo},
      {"--ca-file", &command.caFile}, {"--game", &command.game},
      {"--branch", &command.branch},  {"--switched-from", &command.switchedFrom},
      {"--qvc", &command.qvc}};
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--replace") {
      command.replace = true;
      continue;
    }
    if (arg == "--log") {
      command.log = true;
      continue;
    }
    const auto value = values.find(arg);
    if (value == values.end()) {
      error = "unknown argument: " + std::string(arg);
      return std::nullopt;
    }
    // The next argument is taken as the value whatever it looks like: "--out --replace" sets out
    // to "--replace" and leaves replace unset.
    if (i + 1 >= argc) {
      error = std::string(arg) + " needs a value";
      return std::nullopt;
    }
    *value->second = argv[++i];
  }
  uint64_t seedNumber = 0;
  // Checked whatever the action is, though the number is used by generate alone; "check --seed x"
  // fails here.
  if (!ParseSeed(seed, seedNumber)) {
    error = "--seed wants a decimal number";
    return std::nullopt;
  }
  switch (command.action) {
    case DemoWorldCommand::Action::kGenerate: {
      std::optional<WorldOptions> options = PresetOptions(preset, seedNumber);
      if (!options) {
        error = "unknown preset: " + preset;
        return std::nullopt;
      }
      command.options = *options;
      // An empty detection leaves what PresetOptions chose; a given one overrides it.
      if (detection == "major") {
        command.options.detection = Detection::kMajorVersion;
      } else if (detection == "dirserver") {
        command.options.detection = Detection::kDirServer;
      } else if (!detection.empty()) {
        error = "--detection wants major or dirserver";
        return std::nullopt;
      }
      // Sets the message without returning; the test after the switch turns it into a failure.
      if (command.out.empty()) error = "generate needs --out";
      break;
    }
    case DemoWorldCommand::Action::kStaticConfig:
      // Either --out or --qvc is enough, and both may be given.
      if (command.world.empty() || command.connectTo.empty() || command.caFile.empty() ||
          (command.out.empty() && command.qvc.empty()))
        error = "static-config needs --world, --connect-to, --ca-file and --out or --qvc";
      break;
    case DemoWorldCommand::Action::kCheck:
      // --switched-from stays optional: an empty switchedFrom passes here.
      if (command.world.empty() || command.game.empty() || command.branch.empty())
        error = "check needs --world, --game and --branch";
      break;
  }
  if (!error.empty()) return std::nullopt;
  return command;
}

}  // namespace demoworld
