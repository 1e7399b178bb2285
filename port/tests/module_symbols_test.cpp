// Symbols read from module files: this test program itself, and files that are not modules.
#include "port/module_symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// C linkage keeps the name unmangled, so the tests can look it up as written; used and noinline
// keep a real function in the program's symbol table.
extern "C" __attribute__((used, noinline)) int PortModuleSymbolsProbe() { return 42; }

namespace {

// Linux resolves this link to the running program's file, so the test needs no path to itself.
const char* const kSelf = "/proc/self/exe";

bool Holds(const std::vector<port::ModuleSymbol>& symbols, const std::string& name) {
  return std::any_of(symbols.begin(), symbols.end(), [&](const port::ModuleSymbol& s) { return s.name == name; });
}

TEST(ModuleSymbols, FullTableOfThisProgramHoldsItsOwnFunctions) {
  const auto all = port::DefinedSymbols(kSelf, port::SymbolTable::kAll);
  ASSERT_TRUE(all.has_value());
  // Finds the entry itself rather than calling Holds, since its flags are checked next.
  const auto probe = std::find_if(all->begin(), all->end(),
                                  [](const port::ModuleSymbol& s) { return s.name == "PortModuleSymbolsProbe"; });
  ASSERT_NE(probe, all->end());
  EXPECT_TRUE(probe->function);
  EXPECT_TRUE(probe->global);
  // An executable exports nothing of its own unless asked to.
  const auto exported = port::DefinedSymbols(kSelf, port::SymbolTable::kDynamic);
  ASSERT_TRUE(exported.has_value());
  EXPECT_FALSE(Holds(*exported, "PortModuleSymbolsProbe"));
  EXPECT_EQ(PortModuleSymbolsProbe(), 42);
}

TEST(ModuleSymbols, FilesThatAreNotModulesGiveNothing) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "port_module_symbols_test";
  std::filesystem::create_directories(folder);
  std::ifstream self(kSelf, std::ios::binary);
  // The whole program, from which the cases take real module bytes: 64 bytes are the size of an
  // ELF64 file header, and the first third leaves out the section headers that linkers usually put
  // at the end.
  const std::string head(std::istreambuf_iterator<char>(self), {});
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text.txt", "not a module"},
      {"header_only.so", head.substr(0, 64)},
      {"cut_short.so", head.substr(0, head.size() / 3)},
  };
  for (const auto& c : cases) {
    const std::string path = (folder / c.name).string();
    std::ofstream(path, std::ios::binary) << c.bytes;
    EXPECT_FALSE(port::DefinedSymbols(path, port::SymbolTable::kAll).has_value()) << c.name;
  }
  // A file that cannot be opened gives no value, just like one that is no module.
  EXPECT_FALSE(port::DefinedSymbols((folder / "missing.so").string(), port::SymbolTable::kDynamic).has_value());
  std::filesystem::remove_all(folder);
}

}  // namespace
