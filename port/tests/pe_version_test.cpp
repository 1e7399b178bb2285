/*
 * Feeds built executables to the version reader and checks both the numbers and the result code.
 * The layouts of the seed corpus are read whole, cut at each shorter length and damaged in one way
 * at a time; the PeLayout from BuildPe tells the tests where to cut or damage. The result codes
 * tell apart a resource that is not found, one whose bytes are out of reach, and one without a
 * fixed record. Parse works on memory, so just one test goes through the disk.
 */
#include "port/pe_version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "pe_builder.h"
#include "seeds/pe_version_seeds.h"

namespace port {
namespace {

using test::BuildPe;
using test::PeLayout;
using test::PeOptions;
using test::Put16;
using test::Put32;

constexpr uint32_t kSubdirectory = 0x80000000;

// Every layout of the seed corpus.
const std::vector<fuzzing::PeVersionSeed> kVariants = fuzzing::PeVersionSeeds();

PeVersionResult Parse(const std::vector<uint8_t>& image, ExecutableVersion& out) {
  // A copy of exactly the image's size, so that the sanitizer sees any read past its end.
  std::vector<uint8_t> exact(image);
  exact.shrink_to_fit();
  return ParsePeVersion(exact.data(), exact.size(), out);
}

TEST(PeVersionTest, ReadsProductAndFileVersionOfEveryLayout) {
  for (const fuzzing::PeVersionSeed& v : kVariants) {
    SCOPED_TRACE(v.name);
    ExecutableVersion version;
    ASSERT_EQ(Parse(BuildPe(v.options), version), PeVersionResult::kOk);
    EXPECT_EQ(version.product.ms, v.options.product.ms);
    EXPECT_EQ(version.product.ls, v.options.product.ls);
    EXPECT_EQ(version.file.ms, v.options.file.ms);
    EXPECT_EQ(version.file.ls, v.options.file.ls);
  }
}

TEST(PeVersionTest, ReadsThroughTheFileLayerAndRefusesWhatIsNoImage) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("port_pe_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<uint8_t> image = BuildPe(kVariants[3].options);
  {
    // The enclosing braces close the stream, which hands over all bytes before the file is read.
    std::ofstream out(dir / "game.exe", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  ExecutableVersion version;
  // A backslash before the file name, which the file layer has to take as a separator.
  const std::string windowsForm = dir.string() + "\\game.exe";
  ASSERT_EQ(ReadPeVersion(windowsForm.c_str(), version), PeVersionResult::kOk);
  // The four 16-bit parts are 65535, 0, 0 and 65535, so swapped halves would show.
  EXPECT_EQ(version.product.ms, 0xFFFF0000u);
  EXPECT_EQ(version.product.ls, 0x0000FFFFu);

  EXPECT_EQ(ReadPeVersion((dir / "missing.exe").c_str(), version), PeVersionResult::kNoVersionResource);
  EXPECT_EQ(ReadPeVersion(dir.c_str(), version), PeVersionResult::kNoVersionResource);
  // Larger than the cap: refused without being read (the file is sparse).
  std::filesystem::copy_file(dir / "game.exe", dir / "huge.exe");
  // One byte over the cap. The copied headers are still valid, so the size alone can cause the
  // refusal.
  std::filesystem::resize_file(dir / "huge.exe", kMaxPeFileSize + 1);
  EXPECT_EQ(ReadPeVersion((dir / "huge.exe").c_str(), version), PeVersionResult::kNoVersionResource);
  std::filesystem::remove_all(dir);
}

TEST(PeVersionTest, TruncatedImagesFailUntilTheVersionBlockIsWhole) {
  for (const fuzzing::PeVersionSeed& v : kVariants) {
    SCOPED_TRACE(v.name);
    PeLayout layout;
    const std::vector<uint8_t> image = BuildPe(v.options, &layout);
    // End of the 92-byte block. With default options that is 872 of 1024 bytes: 512 of headers,
    // 268 of tree and decoy, then 92. The padding after it may be missing although the section
    // header counts it.
    const size_t needed = layout.versionBlock + 92;
    for (size_t cut = 0; cut < image.size(); ++cut) {
      ExecutableVersion version;
      const PeVersionResult result = Parse(std::vector<uint8_t>(image.begin(), image.begin() + cut), version);
      if (cut < needed) {
        EXPECT_NE(result, PeVersionResult::kOk) << "cut at " << cut;
      } else {
        ASSERT_EQ(result, PeVersionResult::kOk) << "cut at " << cut;
        EXPECT_EQ(version.product.ms, v.options.product.ms);
      }
    }
  }
}

// One kind of damage, applied to a copy of a valid image, and the result it must give.
struct Corruption {
  const char* name;
  // Has to find its place through the layout, because offsets differ between PE32, PE32+ and
  // images with several sections.
  std::function<void(std::vector<uint8_t>&, const PeLayout&)> damage;
  PeVersionResult expected;
};

// The data entry starts with an address in the loaded image, not a file offset, followed by the
// size.
void SetDataEntry(std::vector<uint8_t>& image, const PeLayout& l, uint32_t rva, uint32_t size) {
  Put32(image, l.dataEntry, rva);
  Put32(image, l.dataEntry + 4, size);
}

// Grouped by expected result. The directory table ends where the section table starts, so
// sectionTable - 16 * 8 - 4 is the directory count and sectionTable - 16 * 8 + 2 * 8 the resource
// directory's entry, in PE32 and PE32+ alike. The version block is the last thing in its section,
// so a size of 92 + 16 passes the virtual size although the file's padding could supply the bytes.
const Corruption kCorruptions[] = {
    {"no MZ", [](auto& b, auto&) { b[0] = 'X'; }, PeVersionResult::kNoVersionResource},
    {"PE header offset past the end", [](auto& b, auto&) { Put32(b, 0x3C, 0xFFFFFFF0); },
     PeVersionResult::kNoVersionResource},
    {"bad PE signature", [](auto& b, auto& l) { b[l.peHeader + 2] = 1; }, PeVersionResult::kNoVersionResource},
    {"unknown optional header magic", [](auto& b, auto& l) { Put16(b, l.optionalHeader, 0x107); },
     PeVersionResult::kNoVersionResource},
    {"optional header too small for the directories",
     [](auto& b, auto& l) { Put16(b, l.peHeader + 4 + 16, 96); }, PeVersionResult::kNoVersionResource},
    {"only two data directories",
     [](auto& b, auto& l) { Put32(b, l.sectionTable - 16 * 8 - 4, 2); }, PeVersionResult::kNoVersionResource},
    {"no resource directory",
     [](auto& b, auto& l) { Put32(b, l.sectionTable - 16 * 8 + 2 * 8, 0); }, PeVersionResult::kNoVersionResource},
    {"resource directory in no section",
     [](auto& b, auto& l) { Put32(b, l.sectionTable - 16 * 8 + 2 * 8, 0x7FFF0000); },
     PeVersionResult::kNoVersionResource},
    {"resource directory size too small for the tree",
     [](auto& b, auto& l) { Put32(b, l.sectionTable - 16 * 8 + 2 * 8 + 4, 20); },
     PeVersionResult::kNoVersionResource},
    {"section table past the end", [](auto& b, auto& l) { Put16(b, l.peHeader + 4 + 2, 0xFFFF); },
     PeVersionResult::kNoVersionResource},
    {"sections' file data past the end",
     [](auto& b, auto& l) {
       // All sections are damaged, whichever the reader needs; 0xFFFFFE00 is still a multiple of
       // the 0x200 file alignment, so just its distance is wrong.
       for (size_t i = 0; i < l.sectionCount; ++i) Put32(b, l.sectionTable + 40 * i + 20, 0xFFFFFE00);
     },
     PeVersionResult::kNoVersionResource},
    {"no RT_VERSION entry", [](auto& b, auto& l) { Put32(b, l.versionEntry, 17); },
     PeVersionResult::kNoVersionResource},
    {"root claims 65535 entries", [](auto& b, auto& l) { Put16(b, l.resourceRoot + 14, 0xFFFF); },
     PeVersionResult::kNoVersionResource},
    {"directory that contains itself",
     [](auto& b, auto& l) { Put32(b, l.languageEntry + 4, kSubdirectory | static_cast<uint32_t>(l.languageEntry - l.resourceRoot - 16)); },
     PeVersionResult::kNoVersionResource},
    {"subdirectory outside the tree",
     [](auto& b, auto& l) { Put32(b, l.versionEntry + 4, kSubdirectory | 0x7FFFFFF0); },
     PeVersionResult::kNoVersionResource},
    {"data entry outside the tree", [](auto& b, auto& l) { Put32(b, l.languageEntry + 4, 0x7FFFFFF0); },
     PeVersionResult::kNoVersionResource},
    {"empty version resource", [](auto& b, auto& l) { Put32(b, l.dataEntry + 4, 0); },
     PeVersionResult::kNoVersionResource},
    {"version data in no section", [](auto& b, auto& l) { SetDataEntry(b, l, 0x7FFF0000, 92); },
     PeVersionResult::kResourceUnreadable},
    {"version data size past the section",
     [](auto& b, auto& l) { Put32(b, l.dataEntry + 4, 0xFFFFFFFF); }, PeVersionResult::kResourceUnreadable},
    {"version data runs past the section's virtual size",
     [](auto& b, auto& l) { Put32(b, l.dataEntry + 4, 92 + 16); }, PeVersionResult::kResourceUnreadable},
    {"version data wraps around the address space",
     [](auto& b, auto& l) { SetDataEntry(b, l, 0xFFFFFFF0, 0x100); }, PeVersionResult::kResourceUnreadable},
    {"bad fixed-info signature", [](auto& b, auto& l) { b[l.fixedInfo] ^= 0xFF; }, PeVersionResult::kNoFixedInfo},
    {"no fixed-info value", [](auto& b, auto& l) { Put16(b, l.versionBlock + 2, 0); },
     PeVersionResult::kNoFixedInfo},
    {"block longer than the resource", [](auto& b, auto& l) { Put16(b, l.versionBlock, 0xFFFF); },
     PeVersionResult::kNoFixedInfo},
    {"block too short for the fixed info", [](auto& b, auto& l) { Put16(b, l.versionBlock, 60); },
     PeVersionResult::kNoFixedInfo},
    {"resource shorter than its block", [](auto& b, auto& l) { Put32(b, l.dataEntry + 4, 50); },
     PeVersionResult::kNoFixedInfo},
    {"key without terminator",
     [](auto& b, auto& l) {
       // Starts after the length, value length and type, and overwrites the fixed record too,
       // leaving no zero pair that could end the key.
       for (size_t i = l.versionBlock + 6; i < l.versionBlock + 92; ++i) b[i] = 'A';
     },
     PeVersionResult::kNoFixedInfo},
};

TEST(PeVersionTest, DamagedImagesFailWithTheStepThatBroke) {
  for (const fuzzing::PeVersionSeed& v : kVariants) {
    PeLayout layout;
    const std::vector<uint8_t> image = BuildPe(v.options, &layout);
    for (const Corruption& c : kCorruptions) {
      SCOPED_TRACE(std::string(v.name) + ": " + c.name);
      // A fresh copy each time, so damages do not add up.
      std::vector<uint8_t> damaged = image;
      c.damage(damaged, layout);
      ExecutableVersion version;
      EXPECT_EQ(Parse(damaged, version), c.expected);
    }
  }
}

TEST(PeVersionTest, VersionDataWithoutBytesInTheFileIsUnreadable) {
  PeLayout layout;
  std::vector<uint8_t> image = BuildPe(kVariants[3].options, &layout);
  // Variant 3 must be one with several sections, since other layouts leave bssRva at 0.
  ASSERT_NE(layout.bssRva, 0u);
  // 92 bytes fit in the 0x800 of .bss in memory, so the address lies in a section; what is missing
  // is data in the file.
  SetDataEntry(image, layout, layout.bssRva, 92);
  ExecutableVersion version;
  EXPECT_EQ(Parse(image, version), PeVersionResult::kResourceUnreadable);
}

// The trees are well formed in both cases, so depth alone decides: 8 extra levels must pass and
// 100 must not. The test leaves open where between them the limit lies.
TEST(PeVersionTest, NestingIsFollowedWithinALimit) {
  for (const auto& [levels, expected] :
       {std::pair{8, PeVersionResult::kOk}, std::pair{100, PeVersionResult::kNoVersionResource}}) {
    PeOptions options;
    options.extraLevels = levels;
    ExecutableVersion version;
    EXPECT_EQ(Parse(BuildPe(options), version), expected) << levels << " extra levels";
  }
}

}  // namespace
}  // namespace port
