/*
 * Reads a package back from its raw bytes into a ParsedPackage and throws std::runtime_error at
 * the first rule it finds broken. ParsePackage takes the header first, then the names, then the
 * FDT records, because a record refers to its name by index. For a record with blocks, Chain
 * checks and lists them, the payloads are joined into the stored bytes, and Decode turns those
 * into the content. The free list goes through Chain as well.
 */
#include "package_reader.h"

#include <algorithm>
#include <stdexcept>

namespace kyrrel::testing {
namespace {

// Little-endian read with a bounds check. It serves decrypted records and unit size tables as well
// as the file.
uint64_t Get(const Bytes& bytes, uint64_t at, int width) {
  if (at + static_cast<uint64_t>(width) > bytes.size()) throw std::runtime_error("read past the end of the file");
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

void Expect(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// Follows a chain of block heads from first; stops at the end or once capacity reaches limit.
std::vector<std::array<uint64_t, 2>> Chain(const Bytes& file, const ParsedPackage& p, uint64_t first, uint64_t limit) {
  std::vector<std::array<uint64_t, 2>> blocks;
  uint64_t capacity = 0;
  for (uint64_t at = first; at != 0;) {
    // Ends a free list that loops, since without a limit nothing else would stop it.
    Expect(blocks.size() < 1000000, "chain too long");
    Expect(at + 16 <= file.size(), "block head past the end of the file");
    Expect(Bytes(file.begin() + at, file.begin() + at + 4) == ToBytes("data"), "block without the data tag");
    const uint64_t sectors = Get(file, at + 4, 4);
    // A block has to lie whole between the data start and the FDT. Zero sectors are refused also
    // because the capacity below would wrap around at 0 - 16.
    Expect(sectors != 0 && at >= p.dataStartOffset && at + sectors * p.sectorSize <= p.fdtOffset,
           "block outside the data area");
    // The grid starts at dataStartOffset, not at 0: with 156 and 512-byte sectors, 668 is on it
    // and 512 is not.
    Expect((at - p.dataStartOffset) % p.sectorSize == 0, "block off the sector grid");
    blocks.push_back({at, sectors});
    capacity += sectors * p.sectorSize - 16;
    // Once the blocks can hold limit bytes, the next link is no longer read. A limit of 0 follows
    // the chain to its end.
    if (limit != 0 && capacity >= limit) break;
    at = Get(file, at + 8, 8);
  }
  return blocks;
}

Bytes Decode(const ParsedEntry& e) {
  // Without attribute 0x800 the bytes are the content, even if a unit size is set.
  if ((e.attributes & 0x800) == 0) return e.stored;
  const auto one = [&](const Bytes& stored, size_t plainSize) -> Bytes {
    if (e.rwFilterID == 1) {
      auto plain = ZlibDecompress(stored, plainSize);
      Expect(plain.has_value() && plain->size() == plainSize, "zlib stream does not decode");
      return *plain;
    }
    Expect(e.rwFilterID == 2, "unknown codec");
    auto plain = Lzma86Decompress(stored);
    Expect(plain.has_value() && plain->size() == plainSize, "LZMA stream does not decode");
    return *plain;
  };
  if (e.unitSize == 0) return one(e.stored, e.fileSize);
  // Rounds up in 64 bits, so that a file size near the 32-bit limit can't overflow. An empty file
  // gives 0 units.
  const uint64_t units = (static_cast<uint64_t>(e.fileSize) + e.unitSize - 1) / e.unitSize;
  Bytes content;
  uint64_t at = 4 * units;
  for (uint64_t i = 0; i < units; ++i) {
    const uint64_t size = Get(e.stored, 4 * i, 4);
    Expect(at + size <= e.stored.size(), "unit past the stored bytes");
    // The last unit holds the rest: 10000 bytes in units of 4096 leave 10000 - 2 * 4096 = 1808.
    const size_t plainSize = i + 1 == units ? e.fileSize - i * e.unitSize : e.unitSize;
    const Bytes unit = one(Bytes(e.stored.begin() + at, e.stored.begin() + at + size), plainSize);
    content.insert(content.end(), unit.begin(), unit.end());
    at += size;
  }
  Expect(at == e.stored.size(), "stored bytes after the last unit");
  return content;
}

}  // namespace

// The key must be the one the package was built with. keyHash is only copied out, so a wrong key
// shows as a record that fails to decrypt or has the wrong CRC.
ParsedPackage ParsePackage(const Bytes& file, std::string_view key) {
  Expect(file.size() >= 156, "shorter than a header");
  Expect(Bytes(file.begin(), file.begin() + 4) == ToBytes("vfs "), "no magic");
  ParsedPackage p;
  p.version = static_cast<uint32_t>(Get(file, 4, 4));
  p.sectorSize = static_cast<uint32_t>(Get(file, 8, 4));
  p.dataStartOffset = Get(file, 16, 8);
  p.fblFirstBlockOffset = Get(file, 24, 8);
  p.fdtOffset = Get(file, 32, 8);
  p.fdtSize = static_cast<uint32_t>(Get(file, 40, 4));
  p.nameTableOffset = Get(file, 44, 8);
  p.nameTableSize = static_cast<uint32_t>(Get(file, 52, 4));
  p.defaultRWFilterID = file[56];
  std::copy(file.begin() + 57, file.begin() + 73, p.keyHash.begin());
  std::copy(file.begin() + 73, file.begin() + 89, p.uuid.begin());
  p.dirtyFlag = file[89];
  Expect(p.nameTableOffset == p.fdtOffset + p.fdtSize, "name table not right after the FDT");
  Expect(p.fdtSize % 55 == 0, "FDT not made of 55-byte records");
  // With both tables empty the file may be a bare header whose offsets point past its end, so its
  // length is checked only when there is a table.
  if (p.fdtSize != 0 || p.nameTableSize != 0)
    Expect(file.size() == p.nameTableOffset + p.nameTableSize, "file does not end after the name table");

  for (uint64_t at = p.nameTableOffset; at < p.nameTableOffset + p.nameTableSize;) {
    const uint64_t length = Get(file, at, 2);
    Expect(length <= 510, "name record longer than a writer makes");
    Expect(at + 2 + length <= p.nameTableOffset + p.nameTableSize, "name past the table");
    p.names.emplace_back(file.begin() + at + 2, file.begin() + at + 2 + length);
    at += 2 + length;
  }

  // A record is a 2-byte length, a 4-byte CRC and 49 cipher bytes, which is why the cipher starts
  // at 6 and the step is 55.
  for (uint64_t at = p.fdtOffset; at < p.fdtOffset + p.fdtSize; at += 55) {
    Expect(Get(file, at, 2) == 49, "record not of 49 cipher bytes");
    const auto plain = AesDecrypt(key, Bytes(file.begin() + at + 6, file.begin() + at + 55));
    Expect(plain.has_value() && plain->size() == 45, "record does not decrypt to 45 bytes");
    Expect(Crc32(*plain) == Get(file, at + 2, 4), "record CRC");
    ParsedEntry e;
    e.nameIndex = static_cast<uint32_t>(Get(*plain, 0, 4));
    e.fileSize = static_cast<uint32_t>(Get(*plain, 4, 4));
    e.savedSize = static_cast<uint32_t>(Get(*plain, 8, 4));
    e.attributes = static_cast<uint32_t>(Get(*plain, 12, 4));
    e.firstBlockOffset = Get(*plain, 16, 8);
    e.rwFilterID = (*plain)[24];
    e.unitSize = static_cast<uint32_t>(Get(*plain, 25, 4));
    for (size_t i = 29; i < 45; ++i) Expect((*plain)[i] == 0, "reserved bytes not zero");
    Expect(e.nameIndex < p.names.size(), "record names no name");
    e.path = p.names[e.nameIndex];
    // Keeps the order of the records in the file, while entries are looked up by path.
    p.recordOrder.push_back(e.nameIndex);
    if (e.firstBlockOffset != 0) {
      e.blocks = Chain(file, p, e.firstBlockOffset, e.savedSize);
      for (const auto& [offset, sectors] : e.blocks) {
        // The last block gives only what is missing: 3000 bytes in blocks of 1, 2 and 4 sectors of
        // 512 are taken as 496, 1008 and 1496.
        const uint64_t take = std::min<uint64_t>(e.savedSize - e.stored.size(), sectors * p.sectorSize - 16);
        Expect(offset + 16 + take <= file.size(), "payload past the end of the file");
        e.stored.insert(e.stored.end(), file.begin() + offset + 16, file.begin() + offset + 16 + take);
      }
      Expect(e.stored.size() == e.savedSize, "chain shorter than savedSize");
      e.content = Decode(e);
      Expect(e.content.size() == e.fileSize, "content size");
    } else {
      Expect(e.savedSize == 0, "savedSize without blocks");
    }
    Expect(p.entries.emplace(e.path, e).second, "duplicate path");
  }
  // The limit 0 makes Chain walk the whole list, as free blocks have no saved size to stop at.
  if (p.fblFirstBlockOffset != 0) p.freeList = Chain(file, p, p.fblFirstBlockOffset, 0);
  return p;
}

}  // namespace kyrrel::testing
