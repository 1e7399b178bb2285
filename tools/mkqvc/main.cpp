// arvendel-mkqvc <yaml file> <package path>: writes the static configuration into the
// package "QVC" that Arvendel reads beside itself. The library is loaded from this
// program's folder.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "port/file.h"
#include "port/process.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/qvexception.h"
#include "quoveralib/qvlog.h"
#include "quoveralib/staticconfigpackage.h"
#include "quoveralib/staticconfiguration.h"
#include "vortana/programversion.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: arvendel-mkqvc <yaml file> <package path>\n"
    "\n"
    "Writes the YAML file as the static configuration of Arvendel: the entry \"QVC\" of a\n"
    "new package at <package path> (an existing file there is replaced once the new one is\n"
    "complete). The file must be a complete static configuration of at most 65536 bytes.\n";

// Why text is not a complete static configuration, or empty when it is.
std::string CheckStaticConfiguration(const std::string& text) {
  Quovera::StaticConfiguration configuration;
  try {
    configuration.LoadConfiguration(text.c_str());
  } catch (const Quovera::QVException& exception) {
    return exception.Message();
  } catch (const std::exception& exception) {
    return exception.what();
  }
  return configuration.IsLoaded() ? std::string() : "not a mapping of the static configuration's keys";
}

}  // namespace

int main(int argc, char** argv) {
  if (vortana::AnswerCommonOptions(argc, argv, "arvendel-mkqvc")) return 0;
  Quovera::QVLog::InstallFailureSignalHandler();
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 3 || std::string_view(argv[1]).rfind("-", 0) == 0 || std::string_view(argv[2]).rfind("-", 0) == 0) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  // Paths are the caller's; then the program works from its own folder, where its
  // library and log folder are.
  std::error_code error;
  const std::filesystem::path yamlPath = std::filesystem::absolute(argv[1], error);
  const std::filesystem::path packagePath = std::filesystem::absolute(argv[2], error);
  const std::string programFolder = port::ExecutableDirectory();
  if (error || programFolder.empty() || !port::SetCurrentDirectory(programFolder.c_str())) {
    std::cerr << "arvendel-mkqvc: cannot find the program folder\n";
    return kExitFailure;
  }
  Quovera::QVLog::Instance().AddObserver([](Quovera::LogLevel level, const std::string& text) {
    if (level != Quovera::LogLevel::kInfo) std::cerr << text << "\n";
  });

  std::ifstream in(yamlPath, std::ios::binary);
  if (!in) {
    std::cerr << "arvendel-mkqvc: cannot read " << yamlPath.string() << "\n";
    return kExitFailure;
  }
  std::string yaml;
  yaml.resize(Quovera::kMaxStaticEntrySize + 1);
  in.read(yaml.data(), static_cast<std::streamsize>(yaml.size()));
  yaml.resize(static_cast<size_t>(in.gcount()));
  if (yaml.size() > Quovera::kMaxStaticEntrySize) {
    std::cerr << "arvendel-mkqvc: " << yamlPath.string() << " is larger than " << Quovera::kMaxStaticEntrySize
              << " bytes\n";
    return kExitFailure;
  }
  if (const std::string why = CheckStaticConfiguration(yaml); !why.empty()) {
    std::cerr << "arvendel-mkqvc: " << yamlPath.string() << " is no static configuration: " << why << "\n";
    return kExitFailure;
  }
  std::string failure;
  if (!Quovera::MakeStaticConfigPackage(programFolder, packagePath.string(), yaml, failure)) {
    std::cerr << "arvendel-mkqvc: " << failure << "\n";
    return kExitFailure;
  }
  std::cout << packagePath.string() << "\n";
  return 0;
}
