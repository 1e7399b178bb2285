// The shared library as a caller sees it: what its dynamic symbol table exports, and
// that this test program binds the library only through those exports.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kyrrel/vfs.h"
#include "port/module.h"
#include "port/module_symbols.h"

namespace {

// The library's contract: these C functions and nothing else.
const std::set<std::string> kExports = {"CreateVFS", "ReleaseVFS", "SetUseMemPool", "SequenceVFS", "KyrrelSetDebugOutput"};

TEST(Exports, TheDynamicSymbolTableHoldsOnlyTheCExports) {
  const auto symbols = port::DefinedSymbols(KYRREL_LIBRARY_PATH, port::SymbolTable::kDynamic);
  ASSERT_TRUE(symbols.has_value());
  std::set<std::string> exported;
  for (const port::ModuleSymbol& symbol : *symbols)
    if (symbol.global && !symbol.hidden && symbol.name != "_init" && symbol.name != "_fini")
      exported.insert(symbol.name);
  for (const std::string& name : exported) EXPECT_EQ(kExports.count(name), 1u) << name << " is exported";
  for (const std::string& name : kExports) EXPECT_EQ(exported.count(name), 1u) << name;

  // And the loader binds them by name.
  port::Module library;
  ASSERT_TRUE(library.Load(KYRREL_LIBRARY_PATH)) << library.Error();
  for (const std::string& name : exported) EXPECT_NE(library.Symbol(name.c_str()), nullptr) << name;
}

// This program holds no second copy of the library (its last error, its diagnostics,
// its file calls): everything it checks went through the loaded library's exports.
TEST(Exports, TestsOfTheLoadedLibraryHoldNoCopyOfItsInternals) {
  const auto symbols = port::DefinedSymbols("/proc/self/exe", port::SymbolTable::kAll);
  ASSERT_TRUE(symbols.has_value());
  ASSERT_FALSE(symbols->empty()) << "the test program was linked without a symbol table";
  for (const port::ModuleSymbol& symbol : *symbols) {
    // The fixtures' own code (kyrrel::testing) and the build-time settings they share
    // with the library (kyrrel::config) are not the library.
    const bool library = symbol.name.rfind("_ZN6kyrrel", 0) == 0 && symbol.name.rfind("_ZN6kyrrel7testing", 0) != 0 &&
                         symbol.name.rfind("_ZN6kyrrel6config", 0) != 0;
    EXPECT_FALSE(library || symbol.name.find("VFSLog") != std::string::npos) << symbol.name;
  }
}

}  // namespace
