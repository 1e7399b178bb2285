// arvendel-mkqvc [--parents] [--log] <yaml file> <package path>: writes the static
// configuration into the package "QVC" that Arvendel reads beside itself. The library is
// loaded from this program's folder.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "port/debug_output.h"
#include "port/file.h"
#include "port/process.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/qvlog.h"
#include "quoveralib/staticconfigpackage.h"
#include "staticcheck.h"
#include "vortana/programversion.h"

namespace {

namespace fs = std::filesystem;

// Given for everything that goes wrong after the command line was understood: unreadable or
// unsuitable YAML, folders, writing the package.
constexpr int kExitFailure = 1;
// Given only for a command line that Parse refuses.
constexpr int kExitUsage = 2;

// Printed to standard output for --help and to standard error for a wrong command line. The size
// written out here has to agree with kMaxStaticEntrySize, which main enforces.
constexpr const char* kUsage =
    "usage: arvendel-mkqvc [--parents] [--log] <yaml file> <package path>\n"
    "\n"
    "Writes the YAML file as the static configuration of Arvendel: the entry \"QVC\" of a\n"
    "new package at <package path> (an existing file there is replaced once the new one is\n"
    "complete), readable by its owner only: it holds the secret key. The file must be a\n"
    "complete static configuration of at most 65536 bytes: every required key with a value,\n"
    "no key twice, no key the program does not know, AppId a decimal number and ConnectTo\n"
    "ADDRESS:PORT; every problem found is listed.\n"
    "\n"
    "  --parents  create the package's missing folders (without it they must exist)\n"
    "  --log      also write the engine's log into the folder \"Log\" beside this program\n";

// The paths are kept as typed; main makes them absolute before it changes folder.
struct Arguments {
  std::string yaml;
  std::string package;
  bool parents = false;
  bool log = false;
};

// Options may stand before, between or after the two paths. On false the arguments may be partly
// filled and must not be used.
bool Parse(int argc, char** argv, Arguments& arguments) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--parents") {
      arguments.parents = true;
    } else if (arg == "--log") {
      arguments.log = true;
    } else if (arg.rfind("-", 0) == 0) {
      // Anything else that starts with a dash is refused rather than taken as a path, so a file
      // named "-a" has to be given as "./-a". "--help" beside other arguments ends here too.
      return false;
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.size() != 2) return false;
  arguments.yaml = paths[0];
  arguments.package = paths[1];
  return true;
}

// The library's diagnostic lines, shown only when the package cannot be written.
class LibraryLines {
 public:
  // The sink holds a pointer to this object, so the object must stay where it is until its
  // destructor has taken the sink away.
  LibraryLines() {
    port::SetDebugOutputSink([this](std::string_view text) {
      // Once the limit is reached further lines are dropped, so the earliest ones, nearest to the
      // first cause, are kept.
      if (m_lines.size() < kKept) m_lines.emplace_back(text);
    });
  }
  // Without this the library could call into an object that no longer exists.
  ~LibraryLines() { port::SetDebugOutputSink(nullptr); }
  void Show() const {
    // No line break is added: each piece is shown just as it was received.
    for (const std::string& line : m_lines) std::cerr << line;
  }

 private:
  static constexpr size_t kKept = 200;
  std::vector<std::string> m_lines;
};

}  // namespace

// Input is checked completely before anything is created: command line, size, content, then the
// folder, then the package. A refused configuration therefore leaves neither a folder nor a file
// behind.
int main(int argc, char** argv) {
  if (vortana::AnswerCommonOptions(argc, argv, "arvendel-mkqvc")) return 0;
  Quovera::QVLog::InstallFailureSignalHandler();
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  Arguments arguments;
  if (!Parse(argc, argv, arguments)) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  // Paths are the caller's; then the program works from its own folder, where its
  // library (and, with --log, its log folder) are.
  std::error_code error;
  const fs::path yamlPath = fs::absolute(arguments.yaml, error);
  // Normalizing works on the text alone: "/a/x/../QVC" becomes "/a/QVC". The parent folder taken
  // from it below and the path printed at the end are then free of dots.
  const fs::path packagePath = fs::absolute(arguments.package, error).lexically_normal();
  const std::string programFolder = port::ExecutableDirectory();
  if (error || programFolder.empty() || !port::SetCurrentDirectory(programFolder.c_str())) {
    std::cerr << "arvendel-mkqvc: cannot find the program folder\n";
    return kExitFailure;
  }
  // Has to come before the log is first used below, so that a run without --log leaves no log
  // folder.
  if (!arguments.log) Quovera::QVLog::KeepNoFiles();
  // Informational messages are held back, which keeps standard error empty on success.
  Quovera::QVLog::Instance().AddObserver([](Quovera::LogLevel level, const std::string& text) {
    if (level != Quovera::LogLevel::kInfo) std::cerr << text << "\n";
  });

  std::ifstream in(yamlPath, std::ios::binary);
  if (!in) {
    std::cerr << "arvendel-mkqvc: cannot read " << yamlPath.string() << "\n";
    return kExitFailure;
  }
  std::string yaml;
  // One byte more than allowed, so that too large a file shows itself without being read whole:
  // 65536 bytes pass, while a file of 65537 or more fills the buffer and is refused.
  yaml.resize(Quovera::kMaxStaticEntrySize + 1);
  in.read(yaml.data(), static_cast<std::streamsize>(yaml.size()));
  // A shorter file ends the read early, which is the normal case; the string is cut to what
  // arrived.
  yaml.resize(static_cast<size_t>(in.gcount()));
  if (yaml.size() > Quovera::kMaxStaticEntrySize) {
    std::cerr << "arvendel-mkqvc: " << yamlPath.string() << " is larger than " << Quovera::kMaxStaticEntrySize
              << " bytes\n";
    return kExitFailure;
  }
  if (const std::vector<std::string> problems = mkqvc::CheckStaticConfiguration(yaml); !problems.empty()) {
    std::cerr << "arvendel-mkqvc: " << yamlPath.string() << " is no static configuration: " << problems.front() << "\n";
    for (size_t i = 1; i < problems.size(); ++i) std::cerr << "arvendel-mkqvc: also: " << problems[i] << "\n";
    return kExitFailure;
  }

  const fs::path folder = packagePath.parent_path();
  if (!fs::is_directory(folder, error)) {
    // --parents helps only where nothing exists yet. If the path is taken by something that is not
    // a folder, it is refused even with the option, and the message says which of the two it was.
    if (!arguments.parents || fs::exists(folder, error)) {
      std::cerr << "arvendel-mkqvc: the folder " << folder.string()
                << (fs::exists(folder, error) ? " is not a folder\n" : " does not exist (--parents creates it)\n");
      return kExitFailure;
    }
    // Done before the umask is narrowed, so new folders get the caller's usual permissions and
    // only the package is private.
    fs::create_directories(folder, error);
    if (error) {
      std::cerr << "arvendel-mkqvc: cannot create " << folder.string() << ": " << error.message() << "\n";
      return kExitFailure;
    }
  }

  // The package holds the secret key: it is made readable by its owner only from its
  // first byte on, not restricted after it was written.
  umask(S_IRWXG | S_IRWXO);
  // Created only now, so that it holds lines from writing the package and nothing earlier.
  LibraryLines libraryLines;
  std::string failure;
  if (!Quovera::MakeStaticConfigPackage(programFolder, packagePath.string(), yaml, failure)) {
    libraryLines.Show();
    std::cerr << "arvendel-mkqvc: " << failure << "\n";
    return kExitFailure;
  }
  // The absolute path is the only output of a successful run, so a script can use it directly.
  std::cout << packagePath.string() << "\n";
  return 0;
}
