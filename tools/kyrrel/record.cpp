// kyrrel record: the access sequence of a list of files, written for kyrrel rebuild.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "commands.h"
#include "packagewalk.h"
#include "port/command.h"
#include "session.h"

namespace kyrrel_tool {
namespace {

// Opens each listed path in the mounted packages, which records it in the library's
// access recorder; blank lines and lines starting with '#' are passed over.
class Recorder {
 public:
  // Keeps only a reference, so the session that owns the VFS must outlive the recorder.
  explicit Recorder(VFS& vfs) : m_vfs(vfs) {}

  // Trims by narrowing the view, without copying: "  textures/a.dds" followed by a carriage return
  // becomes "textures/a.dds". Trimming comes before the '#' test, so an indented '#' line is
  // passed over too.
  void Open(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') return;
    // Counts lines, not distinct files: a path listed twice is opened and counted twice.
    ++m_listed;
    const uint32_t file = m_vfs.OpenFile(NamespacePath(MountPathOf(line)).c_str());
    if (file == VFS_INVALID_HANDLE_VALUE) {
      ++m_missing;
      // A string_view need not end in a zero byte, so the length is passed along with the pointer.
      std::fprintf(stderr, "kyrrel record: not in the packages, skipped: %.*s\n", static_cast<int>(line.size()),
                   line.data());
      return;
    }
    // Opening is all that recording needs, so nothing is read and no more than one file is open at
    // a time.
    m_vfs.CloseFile(file);
  }
  uint64_t Listed() const { return m_listed; }
  uint64_t Missing() const { return m_missing; }

 private:
  VFS& m_vfs;
  uint64_t m_listed = 0;
  uint64_t m_missing = 0;
};

int Run(const ParsedArguments& arguments) {
  const std::optional<std::string> out = arguments.Value("out");
  const std::optional<std::string> list = arguments.Value("list");
  if (!out) throw UsageError("--out names the sequence file to write");
  // The two sides are equal when both sources are given (true, true) or neither is (false, false);
  // exactly one passes.
  if (list.has_value() == !arguments.Command().empty())
    throw UsageError("give the files to open either with --list FILE or as a command after '--'");
  const PackageKey key = ReadKey(arguments);
  Session session(arguments);
  // All packages are mounted before the first path is opened, so the list may mix files from any
  // of them.
  for (const std::string& package : arguments.Positionals()) session.MountPackage(package, key, true);

  Recorder recorder(session.Vfs());
  if (list) {
    std::ifstream file;
    // For "-" the file stream stays unopened and the lines come from standard input instead.
    if (*list != "-") {
      file.open(*list);
      if (!file) throw Failure("cannot read the list " + *list);
    }
    std::istream& in = *list == "-" ? std::cin : file;
    // getline drops the newline but leaves a carriage return from lists with Windows line ends;
    // Open trims it.
    for (std::string line; std::getline(in, line);) recorder.Open(line);
  } else {
    const int status =
        port::RunCommandForLines(arguments.Command(), [&](std::string_view line) { recorder.Open(line); });
    // A status of -1 is reported as a command that could not be run, any other non-zero one as a
    // command that ended badly. Both throw before OutputSequenceFile, so a partial list does not
    // replace an existing sequence file.
    if (status == -1) throw Failure("cannot run " + arguments.Command()[0]);
    if (status != 0)
      throw Failure(arguments.Command()[0] + " ended with status " + std::to_string(status) +
                    "; the sequence was not written");
  }
  // Must follow the last Open, because the sequence written is what the library has recorded up to
  // this call.
  if (!session.Vfs().OutputSequenceFile(LibraryPath(*out).c_str())) session.Fail("cannot write " + *out);
  // With five listed lines and one not found this prints "recorded 4 of 5".
  std::printf("recorded %llu of %llu listed files to %s",
              static_cast<unsigned long long>(recorder.Listed() - recorder.Missing()),
              static_cast<unsigned long long>(recorder.Listed()), out->c_str());
  if (recorder.Missing() != 0) std::printf(" (%llu not found)", static_cast<unsigned long long>(recorder.Missing()));
  std::printf("\n");
  // Paths that were not found do not change the exit code; they show only in the messages.
  return kExitOk;
}

}  // namespace

const CommandSpec& RecordCommand() {
  static const CommandSpec spec{
      "record",
      "[options] --out SEQUENCE PACKAGE... (--list FILE | -- COMMAND [ARGUMENT...])",
      "write the access sequence of a list of files",
      "Mounts the packages together and opens the listed files in the order given; the order\n"
      "of first opening is written to SEQUENCE, from which kyrrel rebuild puts those files\n"
      "first. The list is read from FILE ('-' for standard input), or from the standard output\n"
      "of COMMAND, one path per line (for example textures/a.dds) as the command prints it;\n"
      "COMMAND is run directly, without a shell. Blank lines and lines starting with '#' are\n"
      "passed over; paths that no package holds are reported and skipped.",
      {{"out", 'o', "SEQUENCE", "the sequence file to write (replaced when it exists)"},
       {"list", 'l', "FILE", "read the paths from FILE ('-' for standard input)"},
       kKeyFileOption,
       kKeyEnvOption,
       kVerboseOption},
      1,
      SIZE_MAX,
      true,
      Run,
  };
  return spec;
}

}  // namespace kyrrel_tool
