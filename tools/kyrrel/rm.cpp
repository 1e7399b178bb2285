// kyrrel rm: files and folders removed from a package.
#include <cstdio>

#include "commands.h"
#include "libraryerrors.h"
#include "session.h"

namespace kyrrel_tool {
namespace {

// Every path is converted and checked before the key is read or the package mounted, so a root
// given as the second or third path stops the command with nothing removed yet.
int Run(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  std::vector<std::string> paths;
  for (size_t i = 1; i < arguments.Positionals().size(); ++i) {
    paths.push_back(MountPathOf(arguments.Positionals()[i]));
    // The library removes a folder's contents before it refuses the root itself.
    if (paths.back() == "\\") throw UsageError("the root of a package cannot be removed");
  }
  const PackageKey key = ReadKey(arguments);
  Session session(arguments);
  const uint32_t root = session.MountPackage(package, key, false);
  int status = kExitOk;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (session.Vfs().DeleteFile(root, paths[i].c_str())) {
      std::printf("removed %s\n", paths[i].c_str());
    } else {
      // The message shows the path as it was typed: positional 0 is the package, so paths[0] came
      // from positional 1.
      std::fprintf(stderr, "kyrrel rm: %s\n",
                   DescribeFailure("cannot remove " + arguments.Positionals()[i + 1], session.LastError()).c_str());
      // A path that fails does not stop the loop; the rest are still tried, and the exit status
      // remembers it.
      status = kExitFailure;
    }
  }
  // Unmounted here and not left to the session's destructor, so that a failed save still reaches
  // the user as an error.
  if (!session.Vfs().Unmount(root)) session.Fail("cannot save " + package);
  return status;
}

}  // namespace

const CommandSpec& RmCommand() {
  static const CommandSpec spec{
      "rm",
      "[options] PACKAGE PATH...",
      "remove files and folders from a package",
      "Removes each PATH; a folder goes with everything below it. The space they took is\n"
      "reused by later additions.",
      {kKeyFileOption, kKeyEnvOption, kVerboseOption},
      2,
      SIZE_MAX,
      false,
      Run,
  };
  return spec;
}

}  // namespace kyrrel_tool
