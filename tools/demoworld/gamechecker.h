// Compares a game folder with what it should hold, file by file: plain files by the MD5
// of their bytes on disk, files of packed folders read back through the package library
// from every package of their folder and compared by digest.
#pragma once

#include <string>
#include <vector>

#include "expectedgame.h"

namespace demoworld {

enum class DifferenceKind {
  kMissing,     // expected, not there
  kChanged,     // there with other bytes (or as something other than a file)
  kUnexpected,  // there, not expected (also a file found in two packages of its folder)
  kUnreadable,  // a package that cannot be opened, or a file that cannot be read
};

struct Difference {
  DifferenceKind kind;
  std::string path;    // relative to the game folder; for a package, the package file
  std::string detail;  // where and why, for people
  bool operator==(const Difference&) const = default;
};

// The differences, sorted by path then kind; empty when the game folder holds exactly
// what is expected (paths in expected.ignored are passed over). Hashing runs in parallel.
std::vector<Difference> CheckGame(const std::string& gameFolder, const ExpectedGame& expected);

// "changed Data/Models/x.mdl (in Data/Data0.vfs)"
std::string Describe(const Difference& difference);

}  // namespace demoworld
