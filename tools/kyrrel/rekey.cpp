// kyrrel rekey: a package's key changed.
#include <cstdio>

#include "commands.h"
#include "session.h"

namespace kyrrel_tool {
namespace {

int Run(const ParsedArguments& arguments) {
  // Element 0 is taken unconditionally, so the argument count must be settled before Run is
  // called.
  const std::string package = arguments.Positionals()[0];
  const PackageKey oldKey = ReadKey(arguments);
  const bool toDefault = arguments.Has("new-default");
  // Equal sides mean either no new key at all or --new-default together with a key option; both
  // are refused before the package is mounted.
  if (toDefault == (arguments.Has("new-key-file") || arguments.Has("new-key-env")))
    throw UsageError("give the new key: --new-key-file, --new-key-env or --new-default");
  // The same reader as for the current key, pointed at the other pair of option names.
  const PackageKey newKey = ReadKey(arguments, "new-key-file", "new-key-env");
  Session session(arguments);
  const uint32_t root = session.MountPackage(package, oldKey, false);
  if (!session.Vfs().UpdateKey(root, newKey.Data(), newKey.Size())) session.Fail("cannot change the key of " + package);
  // Unmounting explicitly lets a failed save be reported; the success line is printed only once
  // both the key change and this step have worked.
  if (!session.Vfs().Unmount(root)) session.Fail("cannot save " + package);
  std::printf("%s now opens with %s\n", package.c_str(), toDefault ? "the built-in default key" : "the new key");
  return kExitOk;
}

}  // namespace

const CommandSpec& RekeyCommand() {
  // Constructed once, on first use; later calls return the same object.
  static const CommandSpec spec{
      "rekey",
      "[options] (--new-key-file FILE | --new-key-env NAME | --new-default) PACKAGE",
      "give a package another key",
      "Opens PACKAGE with its current key (--key-file, --key-env, or the default key) and\n"
      "saves its file table under the new one. File data is not touched.",
      {{"new-key-file", 0, "FILE", "read the new key from FILE (1 to 32 bytes; one final line end is dropped)"},
       {"new-key-env", 0, "NAME", "take the new key from environment variable NAME"},
       {"new-default", 0, "", "use the built-in default key from now on"},
       kKeyFileOption,
       kKeyEnvOption,
       kVerboseOption},
      1,
      1,
      false,
      Run,
  };
  return spec;
}

}  // namespace kyrrel_tool
