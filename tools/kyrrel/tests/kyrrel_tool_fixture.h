// What the end-to-end tests of the kyrrel program share: running it as a process and a
// scratch folder with a small tree of files to pack.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io_test_support.h"
#include "port/command.h"

namespace kyrrel::testing {

namespace fs = std::filesystem;

// An array rather than a pointer, so that sizeof kKey - 1 gives the 13 characters of the key
// without the closing NUL; the tests that mount a package through VFSHelper pass that length.
inline constexpr char kKey[] = "tool test key";

// The arguments start at the command: argv[0] is put in front here from KYRREL_TOOL_PATH, which
// the build must define.
inline port::CommandResult Kyrrel(const std::vector<std::string>& args, const port::CommandOptions& options = {}) {
  std::vector<std::string> argv{KYRREL_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return port::RunCommand(argv, options);
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string Describe(const port::CommandResult& result) {
  return "status " + std::to_string(result.status) + "\nstdout:\n" + result.standardOutput + "\nstderr:\n" +
         result.standardError;
}

class KyrrelToolTest : public ::testing::Test {
 protected:
  // A derived fixture that overrides this must call it first, or the key file and the src tree are
  // not there.
  void SetUp() override {
    WriteText(Path("key"), std::string(kKey) + "\n");  // the line end is not part of the key
    // Sizes and counts here are repeated in expectations: a.dds is 3000 + 200000 = 203000 bytes,
    // and a new package holds 7 files. The name with accents is split into two literals because
    // the hex escape would otherwise take the following "e" as another digit.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"textures/a.dds", Pattern(3000) + std::string(200000, 'a')},
        {"textures/b.dds", std::string(50000, 'b') + Pattern(100)},
        {"textures/sub/c.bin", Pattern(300000, 7)},
        {"sounds/x.wav", Pattern(20000, 3) + std::string(1000000, 'x')},
        {"readme.txt", "read me\n"},
        {"empty.dat", ""},
        {"donn\xc3\xa9" "es/\xc3\xa9t\xc3\xa9.txt", "summer\n"},
    };
    for (const auto& [name, content] : files) {
      fs::create_directories(fs::path(Path("src/" + name)).parent_path());
      WriteText(Path("src/" + name), content);
      m_files[name] = content;
    }
    // A folder without files, to show that a package keeps it; m_files has no entry for it, so
    // tests look for it separately.
    fs::create_directories(Path("src/nothing"));
  }

  std::string Path(const std::string& name) const { return m_scratch.Path(name); }
  std::string Package() const { return Path("game.vfs"); }
  // Only runs the command: callers check the status. A second call in one test fails, since create
  // refuses a package that already exists.
  port::CommandResult Create() {
    return Kyrrel({"create", "--compress", "zlib", "--unit-size", "64K", "--key-file", Path("key"), Package(), Path("src")});
  }

  ScratchDir m_scratch;
  // Expected content by path below the package root, with forward slashes. A test that adds a file
  // to the package adds it here too, so that the comparison after extraction covers it.
  std::map<std::string, std::string> m_files;
};

}  // namespace kyrrel::testing
