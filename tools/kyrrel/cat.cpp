// kyrrel cat: the content of files of a package on standard output.
#include <cstdio>
#include <vector>

#include "commands.h"
#include "packagewalk.h"
#include "session.h"

namespace kyrrel_tool {
namespace {

// 1 << 20 is 1048576 bytes, one MiB. Files are copied in pieces of this size, so the memory needed
// does not grow with the file.
constexpr uint32_t kChunk = 1u << 20;

// The spec asks for at least two positionals, so index 0 is the package and the paths start at 1.
// Files go out in the order given; when a later one fails, the earlier ones are already written.
int Run(const ParsedArguments& arguments) {
  const PackageKey key = ReadKey(arguments);
  Session session(arguments);
  session.MountPackage(arguments.Positionals()[0], key, true);
  std::vector<char> buffer(kChunk);
  for (size_t i = 1; i < arguments.Positionals().size(); ++i) {
    const std::string path = arguments.Positionals()[i];
    VFS& vfs = session.Vfs();
    const uint32_t file = vfs.OpenFile(NamespacePath(MountPathOf(path)).c_str());
    if (file == VFS_INVALID_HANDLE_VALUE) session.Fail("cannot open " + path);
    for (;;) {
      uint32_t got = 0;
      if (!vfs.ReadFile(file, buffer.data(), kChunk, &got)) {
        vfs.CloseFile(file);
        session.Fail("cannot read " + path);
      }
      // A successful read of zero bytes marks the end of the file. A short read does not, so the
      // loop goes on after one.
      if (got == 0) break;
      if (std::fwrite(buffer.data(), 1, got, stdout) != got) {
        vfs.CloseFile(file);
        throw Failure("cannot write to standard output");
      }
    }
    vfs.CloseFile(file);
  }
  // fwrite may leave bytes in the stdout buffer, so a write error such as a full disk can show up
  // as late as this flush.
  if (std::fflush(stdout) != 0) throw Failure("cannot write to standard output");
  return kExitOk;
}

}  // namespace

const CommandSpec& CatCommand() {
  static const CommandSpec spec{
      "cat",
      "[options] PACKAGE PATH...",
      "write files of a package to standard output",
      "Writes the content of each PATH (for example textures/a.dds) to standard output, one\n"
      "after another, as it is stored before compression.",
      {kKeyFileOption, kKeyEnvOption, kVerboseOption},
      2,
      SIZE_MAX,
      false,
      Run,
  };
  return spec;
}

}  // namespace kyrrel_tool
