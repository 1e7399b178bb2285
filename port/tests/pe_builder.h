// Writes small Windows executables (PE32 or PE32+) with a version resource, for the
// tests and the seed corpus of the version reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "port/pe_version.h"

namespace port::test {

struct PeOptions {
  bool pe32Plus = false;
  VersionPair product{0x00050002, 0x00070003};  // 5.2.7.3
  VersionPair file{0x00010000, 0x00000009};     // 1.0.0.9
  // Directories nested between the language level and the data entry.
  int extraLevels = 0;
  // Code, data and uninitialised sections besides the resources, laid out in the file in
  // another order than in memory; the version block then lives in the data section.
  bool multipleSections = false;
};

// File offsets of the structures in a built image, for tests that damage one of them.
struct PeLayout {
  size_t peHeader = 0;        // "PE\0\0"
  size_t optionalHeader = 0;
  size_t sectionTable = 0;
  size_t sectionCount = 0;
  size_t resourceRoot = 0;    // the root resource directory
  uint32_t resourceRva = 0;
  size_t versionEntry = 0;    // the root's RT_VERSION entry
  size_t languageEntry = 0;   // the language directory's first entry
  size_t dataEntry = 0;       // IMAGE_RESOURCE_DATA_ENTRY of the version resource
  size_t versionBlock = 0;    // VS_VERSIONINFO
  size_t fixedInfo = 0;       // VS_FIXEDFILEINFO
  uint32_t bssRva = 0;        // a section without file data (multipleSections only)
};

std::vector<uint8_t> BuildPe(const PeOptions& options, PeLayout* layout = nullptr);

void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

}  // namespace port::test
