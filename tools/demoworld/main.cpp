// arvendel-demoworld: makes demo worlds and checks game folders against them (see
// kDemoWorldUsage).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "demoworldcommand.h"
#include "expectedgame.h"
#include "gamechecker.h"
#include "librarylines.h"
#include "quoveralib/qvlog.h"
#include "staticconfig.h"
#include "worldgenerator.h"
#include "worldmanifest.h"
#include "vortana/programversion.h"

namespace {

namespace fs = std::filesystem;
using demoworld::DemoWorldCommand;

// Whether a command failed to do its work (a check that finds differences has done it).
bool g_failed = false;

// Returns the exit status so that callers can write "return Fail(...)". Setting g_failed is what
// makes main show the kept library lines; a bare "return 1" would leave them hidden.
int Fail(const std::string& message) {
  std::fprintf(stderr, "arvendel-demoworld: %s\n", message.c_str());
  g_failed = true;
  return 1;
}

int Generate(const DemoWorldCommand& command) {
  std::error_code code;
  if (command.replace && fs::exists(command.out, code)) {
    // Guards against a mistyped --out: a folder without world.yaml is refused before anything is
    // deleted.
    if (!fs::exists(fs::path(command.out) / "world.yaml", code)) {
      return Fail("--replace removes only a folder that holds a world (world.yaml): " + command.out);
    }
    fs::remove_all(command.out, code);
    // remove_all clears the code when it succeeds, so an error left by the exists calls above
    // cannot trigger this.
    if (code) return Fail("cannot remove " + command.out + ": " + code.message());
  }
  std::string error;
  // Without --replace an earlier world is still in place here, and GenerateWorld refuses a folder
  // that is not empty.
  std::optional<demoworld::World> world = demoworld::GenerateWorld(command.options, command.out, error);
  if (!world) return Fail(error);
  std::printf("world in %s (preset %s, seed %llu)\n", world->folder.c_str(), world->preset.c_str(),
              static_cast<unsigned long long>(world->seed));
  std::printf("branch A %s %s: %zu files; branch B %s %s: %zu files\n", world->a.id.c_str(),
              world->a.VersionText().c_str(), world->a.files.size(), world->b.id.c_str(),
              world->b.VersionText().c_str(), world->b.files.size());
  std::printf("bucket %s, region %s; stand-in keys in %s\n", world->bucketName.c_str(), world->region.c_str(),
              world->KeysFile().c_str());
  return 0;
}

// Writes the YAML file, the package, or both, depending on which of out and qvc are set. The steps
// are ordered around the change of working directory: the relative paths the caller gave must be
// resolved or used before it.
int StaticConfig(const DemoWorldCommand& command) {
  std::string error;
  std::optional<demoworld::World> world = demoworld::LoadWorld(command.world, error);
  if (!world) return Fail(error);
  // The program resolves a relative CaFile against its own folder; the caller meant theirs.
  std::error_code code;
  // Made absolute once, so the YAML file and the package name the same CA file.
  const std::string caFile = fs::absolute(command.caFile, code).string();
  // A relative out is opened against the caller's working directory, which holds only while this
  // comes before current_path below.
  if (!command.out.empty() &&
      !demoworld::WritePrivateFile(command.out, demoworld::StaticConfigYaml(*world, command.connectTo, caFile), error)) {
    return Fail(error);
  }
  if (!command.qvc.empty()) {
    // Needed before the directory changes: "bin/QVC" would otherwise be looked for inside bin
    // itself. It also gives a bare "QVC" a parent folder.
    const fs::path package = fs::absolute(command.qvc, code);
    const std::string programFolder = package.parent_path().string();
    // With --log the engine logs into "Log" in the working directory: the program
    // folder's, as the program's own. Its warnings and errors are shown here either way.
    fs::current_path(programFolder, code);
    // Also catches a program folder that does not exist, since nothing here creates it.
    if (code) return Fail("cannot work in " + programFolder + ": " + code.message());
    if (!command.log) Quovera::QVLog::KeepNoFiles();
    // The package holds the secret key: readable by its owner only from its first byte.
    umask(S_IRWXG | S_IRWXO);
    // Info lines are dropped so that a successful run prints nothing. The lambda captures nothing,
    // so it may stay registered after this function returns.
    Quovera::QVLog::Instance().AddObserver([](Quovera::LogLevel level, const std::string& text) {
      if (level != Quovera::LogLevel::kInfo) std::fprintf(stderr, "%s\n", text.c_str());
    });
    if (!demoworld::WriteStaticConfigPackage(*world, programFolder, package.string(), command.connectTo, caFile,
                                             error)) {
      return Fail(error);
    }
  }
  return 0;
}

// Builds the expected state in memory from the manifest and compares the game folder with it.
// Status 1 stands both for differences found and for a check that could not run; only the second
// goes through Fail and sets g_failed.
int Check(const DemoWorldCommand& command) {
  std::string error;
  std::optional<demoworld::World> world = demoworld::LoadWorld(command.world, error);
  if (!world) return Fail(error);
  const demoworld::WorldBranch* branch = world->FindBranch(command.branch);
  if (branch == nullptr) return Fail("the world has no branch " + command.branch);
  demoworld::ExpectedGame expected;
  if (command.switchedFrom.empty()) {
    expected = demoworld::InstalledState(*world, *branch);
  } else {
    // The branch named by command.branch is the switch's target here, and switchedFrom is the one
    // that was installed before it.
    const demoworld::WorldBranch* from = world->FindBranch(command.switchedFrom);
    if (from == nullptr) return Fail("the world has no branch " + command.switchedFrom);
    expected = demoworld::SwitchedState(*world, *from, *branch);
  }
  const std::vector<demoworld::Difference> differences = demoworld::CheckGame(command.game, expected);
  for (const demoworld::Difference& difference : differences) std::printf("%s\n", Describe(difference).c_str());
  std::printf("%zu files expected, %zu differences\n", expected.files.size(), differences.size());
  return differences.empty() ? 0 : 1;
}

}  // namespace

// Exit status is 0 for success, 1 for a failed command or a check with differences, and 2 for a
// wrong command line.
int main(int argc, char** argv) {
  if (vortana::AnswerCommonOptions(argc, argv, "arvendel-demoworld")) return 0;
  // Looked for before parsing, because the parser does not handle --help; it wins at any position,
  // even beside arguments that are wrong.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::fputs(demoworld::kDemoWorldUsage, stdout);
      return 0;
    }
  }
  std::string error;
  std::optional<DemoWorldCommand> command = demoworld::ParseDemoWorldCommand(argc, argv, error);
  if (!command) {
    std::fprintf(stderr, "arvendel-demoworld: %s\n\n%s", error.c_str(), demoworld::kDemoWorldUsage);
    return 2;
  }
  // Has to exist before the command runs, or the library's lines would not be captured; it
  // detaches itself when main returns.
  demoworld::LibraryLines libraryLines;
  int status = 2;
  switch (command->action) {
    case DemoWorldCommand::Action::kGenerate:
      status = Generate(*command);
      break;
    case DemoWorldCommand::Action::kStaticConfig:
      status = StaticConfig(*command);
      break;
    case DemoWorldCommand::Action::kCheck:
      status = Check(*command);
      break;
  }
  // Tests g_failed rather than status: a check that finds differences returns 1 too, but its
  // output should be the differences alone.
  if (g_failed) libraryLines.Show();
  return status;
}
