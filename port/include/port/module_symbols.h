// The symbols a native module (a shared library or an executable) defines, read from
// its file rather than from a loaded copy: what the loader can bind (the dynamic symbol
// table) or every symbol the link left in the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace port {

enum class SymbolTable {
  kDynamic,  // what the loader binds: a library's exports
  kAll,      // the link's full symbol table (absent from a stripped file)
};

struct ModuleSymbol {
  std::string name;  // as stored (mangled for C++)
  bool global;       // global or weak binding; false for local symbols
  bool function;
  bool hidden;       // not visible outside the module
};

// The defined symbols (undefined references left out) of one table of the module at
// path; an empty list when the file has no such table. nullopt when the file cannot be
// read or is not a well-formed module of this platform.
std::optional<std::vector<ModuleSymbol>> DefinedSymbols(const std::string& path, SymbolTable table);

}  // namespace port
