// The whole check of `kyrrel verify`, which `kyrrel upgrade` also runs on what it made
// before that replaces anything: the structure read from the file, then every file of
// the file table read whole through the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packagecheck.h"
#include "session.h"

namespace kyrrel_tool {

struct ContentCount {
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;
  // Files with content, by stored form: what the check can prove differs between them.
  uint64_t plainFiles = 0;
  uint64_t zlibFiles = 0;
  uint64_t lzmaFiles = 0;
};

struct VerifyOutcome {
  StructureReport report;
  ContentCount count;
  bool Sound() const { return report.checkable && report.damage.empty(); }
};

// Checks the package at libraryPath (not mounted by anyone in this session). A package
// with an unfinished change is not mounted: the mount would repair it; nor is one that is
// cut short.
VerifyOutcome VerifyPackage(Session& session, const std::string& libraryPath, const PackageKey& key, bool showProgress);

// One line per stored form present, saying what the check proves for it.
std::vector<std::string> CoverageNotes(const ContentCount& count);

}  // namespace kyrrel_tool
