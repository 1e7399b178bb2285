/*
 * Builds a minimal Windows executable in memory. BuildPe first lays out the resource tree as
 * offsets within its section, patching entries once their target's place is known, then adds the
 * version block, plans the sections and their file offsets, and last writes headers and contents
 * into one zeroed image. Offsets inside the tree are relative to the tree's start, while data
 * entries hold addresses in the loaded image. The same numbers fill a PeLayout of file offsets, so
 * a test can damage a chosen structure.
 */
#include "pe_builder.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace port::test {
namespace {

// Section data starts at multiples of this in the file, and at multiples of kSectionAlignment in
// memory.
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
// Set in a resource entry's target when it leads to another directory, clear when it leads to a
// data entry; in the name field it marks a string offset.
constexpr uint32_t kSubdirectory = 0x80000000;

// Rounds up to a multiple of alignment, which must not be zero: 360 and 0x200 give 512, and 512
// stays 512.
size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// A VS_VERSIONINFO block holding only its fixed record.
std::vector<uint8_t> VersionBlock(VersionPair product, VersionPair file) {
  // 40 bytes of header, key and padding plus the 52-byte fixed record make 92; the lengths below
  // must agree with that.
  std::vector<uint8_t> block(92, 0);
  Put16(block, 0, 92);
  Put16(block, 2, 52);
  Put16(block, 4, 0);
  const std::u16string key = u"VS_VERSION_INFO";
  for (size_t i = 0; i < key.size(); ++i) Put16(block, 6 + 2 * i, key[i]);
  // key and its terminator end at 38; the value starts at the next 32-bit boundary, 40
  Put32(block, 40, 0xFEEF04BD);
  Put32(block, 44, 0x00010000);
  Put32(block, 48, file.ms);
  Put32(block, 52, file.ls);
  Put32(block, 56, product.ms);
  Put32(block, 60, product.ls);
  Put32(block, 64, 0x3F);
  Put32(block, 72, 0x40004);  // VOS_NT_WINDOWS32
  Put32(block, 76, 1);        // VFT_APP
  return block;
}

// Appends a resource directory with one entry and returns the entry's offset.
size_t AddDirectory(std::vector<uint8_t>& rsrc, uint32_t id, uint32_t target) {
  // A 16-byte header and one 8-byte entry. Subtracting 16 from the returned offset gives the
  // directory itself, which is what a parent entry must point to.
  const size_t at = rsrc.size();
  rsrc.resize(at + 24, 0);
  Put16(rsrc, at + 14, 1);
  Put32(rsrc, at + 16, id);
  Put32(rsrc, at + 20, target);
  return at + 16;
}

struct SectionPlan {
  const char* name;
  uint32_t rva;
  uint32_t virtualSize;
  std::vector<uint8_t> raw;  // empty: no data in the file
  size_t fileOffset = 0;
};

}  // namespace

// Little-endian, as PE files are. The vector must already reach past at + 1, since nothing here
// grows or checks it.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> BuildPe(const PeOptions& options, PeLayout* layoutOut) {
  PeLayout layout;
  const uint32_t textRva = 0x1000;
  const uint32_t dataRva = 0x2000;
  const uint32_t bssRva = 0x3000;
  const uint32_t rsrcRva = options.multipleSections ? 0x4000 : 0x1000;
  const uint32_t dataBlockOffset = 0x10;  // of the version block inside the data section

  // The resource tree. The root also lists a named entry and an RT_ICON entry that lead
  // to a decoy version block with other numbers, so that a reader that takes the wrong
  // type is caught.
  std::vector<uint8_t> rsrc(16 + 3 * 8, 0);
  Put16(rsrc, 12, 1);  // named entries
  Put16(rsrc, 14, 2);  // id entries
  // The offsets that follow: root 0 to 40, decoy type 40, decoy language 64, name directory 88,
  // version language 112. Targets start as 0 and are patched, because a child is appended after
  // its parent.
  const size_t decoyType = AddDirectory(rsrc, 1, 0) - 16;
  const size_t decoyLanguageEntry = AddDirectory(rsrc, 1033, 0);
  Put32(rsrc, decoyType + 20, kSubdirectory | static_cast<uint32_t>(decoyLanguageEntry - 16));
  const size_t nameDirectory = AddDirectory(rsrc, 1, 0) - 16;
  const size_t languageEntry = AddDirectory(rsrc, 1033, 0);
  Put32(rsrc, nameDirectory + 20, kSubdirectory | static_cast<uint32_t>(languageEntry - 16));
  size_t lastEntry = languageEntry;
  for (int level = 0; level < options.extraLevels; ++level) {
    const size_t entry = AddDirectory(rsrc, static_cast<uint32_t>(level), 0);
    // Turns the previous entry into a subdirectory link, so the data entry ends up behind the last
    // extra level.
    Put32(rsrc, lastEntry + 4, kSubdirectory | static_cast<uint32_t>(entry - 16));
    lastEntry = entry;
  }
  const size_t decoyData = rsrc.size();
  const size_t versionData = decoyData + 16;
  rsrc.resize(versionData + 16, 0);
  Put32(rsrc, decoyLanguageEntry + 4, static_cast<uint32_t>(decoyData));
  Put32(rsrc, lastEntry + 4, static_cast<uint32_t>(versionData));
  const size_t nameString = rsrc.size();
  rsrc.resize(nameString + 8, 0);
  Put16(rsrc, nameString, 3);
  for (size_t i = 0; i < 3; ++i) Put16(rsrc, nameString + 2 + 2 * i, u"MUI"[i]);

  Put32(rsrc, 16, kSubdirectory | static_cast<uint32_t>(nameString));  // a named type, "MUI"
  Put32(rsrc, 20, kSubdirectory | static_cast<uint32_t>(decoyType));
  Put32(rsrc, 24, 3);  // RT_ICON
  Put32(rsrc, 28, kSubdirectory | static_cast<uint32_t>(decoyType));
  Put32(rsrc, 32, 16);  // RT_VERSION
  Put32(rsrc, 36, kSubdirectory | static_cast<uint32_t>(nameDirectory));

  const std::vector<uint8_t> decoy = VersionBlock({0x00090009, 0x00090009}, {0x00090009, 0x00090009});
  // Without extra levels the tree ends at 176, so the decoy block fills 176 to 268.
  const size_t decoyBlock = AlignUp(rsrc.size(), 4);
  rsrc.resize(decoyBlock);
  rsrc.insert(rsrc.end(), decoy.begin(), decoy.end());
  Put32(rsrc, decoyData, rsrcRva + static_cast<uint32_t>(decoyBlock));
  Put32(rsrc, decoyData + 4, static_cast<uint32_t>(decoy.size()));

  const std::vector<uint8_t> version = VersionBlock(options.product, options.file);
  std::vector<uint8_t> data;
  size_t versionBlockInSection;
  if (options.multipleSections) {
    // Sixteen filler bytes before the block, so that a reader that takes the section's start for
    // the data finds no version.
    data.assign(dataBlockOffset, 0x5A);
    data.insert(data.end(), version.begin(), version.end());
    versionBlockInSection = dataBlockOffset;
    Put32(rsrc, versionData, dataRva + dataBlockOffset);
  } else {
    versionBlockInSection = AlignUp(rsrc.size(), 4);
    rsrc.resize(versionBlockInSection);
    rsrc.insert(rsrc.end(), version.begin(), version.end());
    Put32(rsrc, versionData, rsrcRva + static_cast<uint32_t>(versionBlockInSection));
  }
  Put32(rsrc, versionData + 4, static_cast<uint32_t>(version.size()));
  const uint32_t rsrcSize = static_cast<uint32_t>(rsrc.size());

  // Resources stay first and .data third, because the layout at the end takes sections[0] and
  // sections[2].
  std::vector<SectionPlan> sections;
  if (options.multipleSections) {
    // File order: resources, code, data; memory order: code, data, bss, resources.
    sections.push_back({".rsrc", rsrcRva, rsrcSize, rsrc});
    sections.push_back({".text", textRva, 0x180, std::vector<uint8_t>(0x180, 0xCC)});
    sections.push_back({".data", dataRva, static_cast<uint32_t>(data.size()), data});
    sections.push_back({".bss", bssRva, 0x800, {}});
    layout.bssRva = bssRva;
  } else {
    sections.push_back({".rsrc", rsrcRva, rsrcSize, rsrc});
  }

  const size_t peHeader = 0x40;
  // Both sizes end with a 4-byte count and 16 directories of 8 bytes: 108 + 4 + 128 = 240 and 92 +
  // 4 + 128 = 224.
  const size_t optionalSize = options.pe32Plus ? 240 : 224;
  const size_t optionalHeader = peHeader + 24;
  const size_t sectionTable = optionalHeader + optionalSize;
  const size_t headersSize = AlignUp(sectionTable + 40 * sections.size(), kFileAlignment);
  size_t fileSize = headersSize;
  for (SectionPlan& s : sections) {
    // A section without bytes keeps file offset 0 and takes no room in the file.
    if (s.raw.empty()) continue;
    s.fileOffset = fileSize;
    fileSize += AlignUp(s.raw.size(), kFileAlignment);
  }

  std::vector<uint8_t> image(fileSize, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, static_cast<uint32_t>(peHeader));
  std::memcpy(&image[peHeader], "PE\0\0", 4);
  const size_t coff = peHeader + 4;
  Put16(image, coff, options.pe32Plus ? 0x8664 : 0x14C);
  Put16(image, coff + 2, static_cast<uint16_t>(sections.size()));
  Put16(image, coff + 16, static_cast<uint16_t>(optionalSize));
  Put16(image, coff + 18, options.pe32Plus ? 0x0022 : 0x0102);

  const size_t o = optionalHeader;
  Put16(image, o, options.pe32Plus ? 0x20B : 0x10B);
  Put32(image, o + 32, kSectionAlignment);
  Put32(image, o + 36, kFileAlignment);
  Put16(image, o + 40, 6);  // operating system version
  Put16(image, o + 48, 6);  // subsystem version
  uint32_t imageSize = kSectionAlignment;
  for (const SectionPlan& s : sections)
    imageSize = std::max<uint32_t>(imageSize, static_cast<uint32_t>(AlignUp(s.rva + s.virtualSize, kSectionAlignment)));
  Put32(image, o + 56, imageSize);
  Put32(image, o + 60, static_cast<uint32_t>(headersSize));
  Put16(image, o + 68, 2);  // IMAGE_SUBSYSTEM_WINDOWS_GUI
  if (options.pe32Plus) {
    Put32(image, o + 24, 0x40000000);  // ImageBase (low half)
    Put32(image, o + 28, 0x1);         // ImageBase (high half)
  } else {
    Put32(image, o + 28, 0x400000);
  }
  const size_t directories = o + (options.pe32Plus ? 108 : 92);
  Put32(image, directories, 16);
  // Directory 2 is the resource directory, hence two 8-byte entries skipped after the count.
  Put32(image, directories + 4 + 2 * 8, rsrcRva);
  Put32(image, directories + 4 + 2 * 8 + 4, rsrcSize);

  for (size_t i = 0; i < sections.size(); ++i) {
    const SectionPlan& s = sections[i];
    const size_t h = sectionTable + 40 * i;
    // The name field has 8 bytes and is padded by the image's zeros; a longer name would run into
    // the sizes.
    std::memcpy(&image[h], s.name, std::strlen(s.name));
    Put32(image, h + 8, s.virtualSize);
    Put32(image, h + 12, s.rva);
    // The raw size is rounded up to the file alignment while the virtual size stays exact, so the
    // padding lies outside the section's stated extent.
    Put32(image, h + 16, static_cast<uint32_t>(AlignUp(s.raw.size(), kFileAlignment)));
    Put32(image, h + 20, static_cast<uint32_t>(s.fileOffset));
    Put32(image, h + 36, s.raw.empty() ? 0xC0000080 : 0x40000040);
    if (!s.raw.empty()) std::memcpy(&image[s.fileOffset], s.raw.data(), s.raw.size());
  }

  const size_t rsrcFile = sections[0].fileOffset;
  layout.peHeader = peHeader;
  layout.optionalHeader = optionalHeader;
  layout.sectionTable = sectionTable;
  layout.sectionCount = sections.size();
  layout.resourceRoot = rsrcFile;
  layout.resourceRva = rsrcRva;
  // The third root entry: a 16-byte header and two 8-byte entries come before it.
  layout.versionEntry = rsrcFile + 32;
  layout.languageEntry = rsrcFile + languageEntry;
  layout.dataEntry = rsrcFile + versionData;
  layout.versionBlock = (options.multipleSections ? sections[2].fileOffset : rsrcFile) + versionBlockInSection;
  layout.fixedInfo = layout.versionBlock + 40;
  if (layoutOut != nullptr) *layoutOut = layout;
  return image;
}

}  // namespace port::test
