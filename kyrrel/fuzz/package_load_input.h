// The input layout of the package-load fuzz target, shared by the target, the seed
// generator and the test that the checked-in seeds still reach the paths they are for.
//
// Byte 0 holds flags (kWithBackup: a backup follows; kChangeAndSave: change the package
// and save it; kPlainFdt: the FDT is given in plain form). With a backup, bytes 1..4 are
// its length L (little-endian, cut to what is there), then L backup bytes; the rest is
// the package file. In plain form the FDT region named by the header holds 45-byte
// plain entries, which are encrypted with the default key (and given their CRC) before
// the load, so that mutations reach every entry field instead of dying at the CRC check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

inline constexpr uint8_t kWithBackup = 1;
inline constexpr uint8_t kChangeAndSave = 2;
inline constexpr uint8_t kPlainFdt = 4;

struct PackageLoadInput {
  uint8_t flags = 0;
  bool withBackup = false;
  std::vector<uint8_t> backup;
  std::vector<uint8_t> package;  // as it is to be written: a plain-form FDT encrypted
};

// The parts of an input; an empty input (or a cut-off backup length) gives no package.
PackageLoadInput DecodePackageLoadInput(const uint8_t* data, size_t size);
// The input for flags, a package (in plain FDT form when flags say so) and a backup.
std::vector<uint8_t> EncodePackageLoadInput(uint8_t flags, const std::vector<uint8_t>& package,
                                            const std::vector<uint8_t>* backup);

}  // namespace fuzzing
