#include "port/pe_version.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "port/file.h"

namespace port {
namespace {

// Layout constants of the PE format.
constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kNewHeaderOffsetField = 0x3C;  // e_lfanew
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint64_t kResourceDirectorySize = 16;
constexpr uint64_t kResourceEntrySize = 8;
constexpr uint64_t kResourceDataEntrySize = 16;
constexpr uint32_t kHighBit = 0x80000000;
constexpr uint32_t kRtVersion = 16;
// Type level plus this many nested levels at most; deeper (or looping) trees are refused.
constexpr int kMaxResourceDepth = 16;
// VS_VERSIONINFO's length is a 16-bit field, so no more of the resource is ever needed.
constexpr uint32_t kMaxVersionBlock = 0xFFFF;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kFixedInfoSize = 52;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Random access to the bytes of an image.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly n bytes at offset; false when any of them lies outside or reading fails.
  virtual bool Read(uint64_t offset, void* out, size_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t n) override {
    if (offset > size_ || n > size_ - offset) return false;
    if (n != 0) std::memcpy(out, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(File* file, uint64_t size) : file_(file), size_(size) {}
  ~FileSource() override { CloseFile(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t n) override {
    if (offset > size_ || n > size_ - offset || n > UINT32_MAX) return false;
    if (SeekFile(file_, static_cast<int64_t>(offset), SeekOrigin::kBegin) != static_cast<int64_t>(offset))
      return false;
    uint32_t got = 0;
    return ReadFile(file_, out, static_cast<uint32_t>(n), &got) && got == n;
  }

 private:
  File* file_;
  uint64_t size_;
};

struct Section {
  uint32_t virtualAddress;
  uint32_t memorySize;  // VirtualSize, or SizeOfRawData when that is 0
  uint32_t rawSize;
  uint32_t rawPointer;
};

// A place in the file: the offset of an RVA and how many file-backed bytes follow it
// inside its section.
struct FileSpan {
  uint64_t offset;
  uint64_t length;
};

class PeImage {
 public:
  explicit PeImage(ByteSource& source) : source_(source) {}

  // Reads the headers and the section table and locates the resource directory.
  bool Load() {
    uint8_t dos[kDosHeaderSize];
    if (!source_.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint64_t peOffset = Le32(dos + kNewHeaderOffsetField);

    uint8_t head[4 + kCoffHeaderSize];
    if (!source_.Read(peOffset, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return false;
    const uint8_t* coff = head + 4;
    const uint16_t sectionCount = Le16(coff + 2);
    const uint16_t optionalSize = Le16(coff + 16);
    const uint64_t optionalOffset = peOffset + sizeof head;

    uint8_t magicBytes[2];
    if (!source_.Read(optionalOffset, magicBytes, 2)) return false;
    const uint16_t magic = Le16(magicBytes);
    uint64_t countOffset;  // NumberOfRvaAndSizes, followed by the data directories
    if (magic == kPe32Magic)
      countOffset = 92;
    else if (magic == kPe32PlusMagic)
      countOffset = 108;
    else
      return false;
    const uint64_t directoriesEnd = countOffset + 4 + (kResourceDirectoryIndex + 1) * 8;
    if (optionalSize < directoriesEnd) return false;
    uint8_t directories[4 + (kResourceDirectoryIndex + 1) * 8];
    if (!source_.Read(optionalOffset + countOffset, directories, sizeof directories)) return false;
    if (Le32(directories) <= kResourceDirectoryIndex) return false;
    resourceRva_ = Le32(directories + 4 + kResourceDirectoryIndex * 8);
    resourceSize_ = Le32(directories + 4 + kResourceDirectoryIndex * 8 + 4);
    if (resourceRva_ == 0 || resourceSize_ == 0) return false;

    const uint64_t tableOffset = optionalOffset + optionalSize;
    const uint64_t tableSize = uint64_t{sectionCount} * kSectionHeaderSize;
    if (tableOffset > source_.Size() || tableSize > source_.Size() - tableOffset) return false;
    std::vector<uint8_t> table(tableSize);
    if (!source_.Read(tableOffset, table.data(), table.size())) return false;
    sections_.reserve(sectionCount);
    for (uint64_t i = 0; i < sectionCount; ++i) {
      const uint8_t* s = table.data() + i * kSectionHeaderSize;
      const uint32_t virtualSize = Le32(s + 8);
      const uint32_t rawSize = Le32(s + 16);
      sections_.push_back({Le32(s + 12), virtualSize != 0 ? virtualSize : rawSize, rawSize, Le32(s + 20)});
    }
    return true;
  }

  // Where the bytes at rva lie in the file; nullopt when no section holds them in the file.
  std::optional<FileSpan> Locate(uint32_t rva) const {
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress || rva - s.virtualAddress >= s.memorySize) continue;
      // The first section whose memory range holds the RVA decides; bytes past its raw
      // data are zero-filled in memory and have no place in the file.
      const uint64_t delta = rva - s.virtualAddress;
      const uint64_t backed = std::min(s.rawSize, s.memorySize);
      if (delta >= backed) return std::nullopt;
      const uint64_t offset = uint64_t{s.rawPointer} + delta;
      if (offset >= source_.Size()) return std::nullopt;
      return FileSpan{offset, std::min(backed - delta, source_.Size() - offset)};
    }
    return std::nullopt;
  }

  uint32_t resourceRva() const { return resourceRva_; }
  uint32_t resourceSize() const { return resourceSize_; }
  ByteSource& source() const { return source_; }

 private:
  ByteSource& source_;
  std::vector<Section> sections_;
  uint32_t resourceRva_ = 0;
  uint32_t resourceSize_ = 0;
};

// The resource tree: every offset inside it is relative to its start and must stay
// within the directory's span.
class ResourceTree {
 public:
  ResourceTree(ByteSource& source, FileSpan span) : source_(source), span_(span) {}

  // The target field of the first entry of the directory at relative offset `at` whose
  // name is the numeric id (any entry when id is nullopt); nullopt when there is none.
  std::optional<uint32_t> FindEntry(uint32_t at, std::optional<uint32_t> id) {
    uint8_t header[kResourceDirectorySize];
    if (!ReadAt(at, header, sizeof header)) return std::nullopt;
    const uint64_t count = uint64_t{Le16(header + 12)} + Le16(header + 14);
    if (count == 0) return std::nullopt;
    const uint64_t first = uint64_t{at} + kResourceDirectorySize;
    const uint64_t wanted = id ? count : 1;
    if (!Fits(first, wanted * kResourceEntrySize)) return std::nullopt;
    std::vector<uint8_t> entries(wanted * kResourceEntrySize);
    if (!ReadAt(first, entries.data(), entries.size())) return std::nullopt;
    for (uint64_t i = 0; i < wanted; ++i) {
      const uint8_t* entry = entries.data() + i * kResourceEntrySize;
      const uint32_t name = Le32(entry);
      if (!id || ((name & kHighBit) == 0 && name == *id)) return Le32(entry + 4);
    }
    return std::nullopt;
  }

  bool Fits(uint64_t at, uint64_t n) const { return at <= span_.length && n <= span_.length - at; }

  bool ReadAt(uint64_t at, void* out, uint64_t n) { return Fits(at, n) && source_.Read(span_.offset + at, out, n); }

 private:
  ByteSource& source_;
  FileSpan span_;
};

PeVersionResult ParseFixedInfo(const std::vector<uint8_t>& block, ExecutableVersion& out) {
  // VS_VERSIONINFO: wLength, wValueLength, wType, a NUL-terminated UTF-16 key, padding
  // to 32 bits, then the VS_FIXEDFILEINFO value.
  if (block.size() < 6) return PeVersionResult::kNoFixedInfo;
  const uint32_t length = Le16(block.data());
  const uint32_t valueLength = Le16(block.data() + 2);
  if (length > block.size() || valueLength < kFixedInfoSize) return PeVersionResult::kNoFixedInfo;
  uint64_t at = 6;
  for (;;) {
    if (at + 2 > length) return PeVersionResult::kNoFixedInfo;
    const uint16_t unit = Le16(block.data() + at);
    at += 2;
    if (unit == 0) break;
  }
  at = (at + 3) & ~uint64_t{3};
  if (at + kFixedInfoSize > length) return PeVersionResult::kNoFixedInfo;
  const uint8_t* fixed = block.data() + at;
  if (Le32(fixed) != kFixedInfoSignature) return PeVersionResult::kNoFixedInfo;
  out.file = {Le32(fixed + 8), Le32(fixed + 12)};
  out.product = {Le32(fixed + 16), Le32(fixed + 20)};
  return PeVersionResult::kOk;
}

PeVersionResult ReadVersion(ByteSource& source, ExecutableVersion& out) {
  PeImage image(source);
  if (!image.Load()) return PeVersionResult::kNoVersionResource;
  std::optional<FileSpan> span = image.Locate(image.resourceRva());
  if (!span) return PeVersionResult::kNoVersionResource;
  span->length = std::min<uint64_t>(span->length, image.resourceSize());
  ResourceTree tree(source, *span);

  // Type level: the RT_VERSION entry. Below it, the first entry of each level (name,
  // language, and any further nesting) down to a data entry.
  std::optional<uint32_t> target = tree.FindEntry(0, kRtVersion);
  for (int depth = 0; target && (*target & kHighBit) != 0; ++depth) {
    if (depth == kMaxResourceDepth) return PeVersionResult::kNoVersionResource;
    target = tree.FindEntry(*target & ~kHighBit, std::nullopt);
  }
  if (!target) return PeVersionResult::kNoVersionResource;

  uint8_t dataEntry[kResourceDataEntrySize];
  if (!tree.ReadAt(*target, dataEntry, sizeof dataEntry)) return PeVersionResult::kNoVersionResource;
  const uint32_t dataRva = Le32(dataEntry);
  const uint32_t dataSize = Le32(dataEntry + 4);
  if (dataSize == 0) return PeVersionResult::kNoVersionResource;

  const std::optional<FileSpan> data = image.Locate(dataRva);
  if (!data || data->length < dataSize) return PeVersionResult::kResourceUnreadable;
  std::vector<uint8_t> block(std::min(dataSize, kMaxVersionBlock));
  if (!source.Read(data->offset, block.data(), block.size())) return PeVersionResult::kResourceUnreadable;
  return ParseFixedInfo(block, out);
}

}  // namespace

PeVersionResult ParsePeVersion(const uint8_t* data, size_t size, ExecutableVersion& out) {
  if (data == nullptr && size != 0) return PeVersionResult::kNoVersionResource;
  MemorySource source(data, size);
  return ReadVersion(source, out);
}

PeVersionResult ReadPeVersion(const char* path, ExecutableVersion& out) {
  File* file = OpenFile(path, true, false, Disposition::kOpenExisting);
  if (file == nullptr) return PeVersionResult::kNoVersionResource;
  const int64_t size = SeekFile(file, 0, SeekOrigin::kEnd);
  if (size < 0 || static_cast<uint64_t>(size) > kMaxPeFileSize) {
    CloseFile(file);
    return PeVersionResult::kNoVersionResource;
  }
  FileSource source(file, static_cast<uint64_t>(size));
  return ReadVersion(source, out);
}

}  // namespace port
