#include "package_builder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "config.h"
#include "reference_paths.h"

namespace kyrrel::testing {
namespace {

// Both versions use this header size; version 1 also starts its data area directly at this offset.
constexpr size_t kHeadSize = 156;
// Version 2 fills the block head with tag 4, sector count 4 and next offset 8; version 1 uses four
// 4-byte fields. Both come to 16, which SectorsFor and Capacity rely on.
constexpr size_t kBlockHeadSize = 16;
// Written low byte first through Append, so this tag appears in the file as the bytes 64 61 65 68.
// It opens FDT entries and also the heads of file blocks.
constexpr uint32_t kV1Head = 0x68656164;
constexpr uint32_t kV1Tail = 0x7461696C;
constexpr uint32_t kV1Free = 0x66726565;

// Writes low byte first, so 4096 at width 4 becomes 00 10 00 00; higher bits that do not fit are
// dropped. The caller guarantees width writable bytes at p, and width must not exceed 8.
void Put(uint8_t* p, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
void Append(Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void AppendBytes(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Rounds payload plus the 16-byte block head up to whole sectors. With 4096-byte sectors a payload
// of 4080 gives 8191 / 4096 = 1, and 4081 gives 8192 / 4096 = 2.
uint32_t SectorsFor(size_t payload, uint32_t sectorSize) {
  if (sectorSize == 0) throw std::invalid_argument("blocks need a non-zero sector size");
  return static_cast<uint32_t>((payload + sectorSize + 15) / sectorSize);
}
// Payload room of a block once its head is taken off. A block no longer than its head holds 0
// bytes; without that test the unsigned subtraction would wrap to a huge number.
size_t Capacity(uint32_t sectorCount, uint32_t sectorSize) {
  const uint64_t bytes = static_cast<uint64_t>(sectorCount) * sectorSize;
  return bytes > kBlockHeadSize ? static_cast<size_t>(bytes - kBlockHeadSize) : 0;
}

void CheckSectorCounts(const std::vector<uint32_t>& counts) {
  for (uint32_t count : counts)
    if (count == 0) throw std::invalid_argument("a block spans at least one sector (use DamageBlock for 0)");
}

// Cuts a table's tail and appends the damage bytes.
void ApplyTableDamage(Bytes& table, const TableDamage& damage) {
  // The cut is limited to the table's length, so an oversized cutTail empties the table instead of
  // wrapping the new size.
  table.resize(table.size() - std::min(damage.cutTail, table.size()));
  AppendBytes(table, damage.append);
}

// Copies bytes into the image at offset; a region past the end (a block too small for
// its own head) grows the image.
void Place(Bytes& image, uint64_t offset, const Bytes& bytes) {
  // The test looks at the offset even when bytes is empty, so placing an empty region past the end
  // also grows the image.
  if (offset + bytes.size() > image.size()) image.resize(offset + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<ptrdiff_t>(offset));
}

// Handles one stream, either a whole file or a single unit. Any form that is not zlib falls
// through to LZMA, so Store has to return plain content before calling this. The x86 flag has no
// effect on zlib.
Bytes CompressWhole(const Bytes& content, StoredForm form, bool x86) {
  return form == StoredForm::kZlib || form == StoredForm::kZlibUnits ? ZlibCompress(content)
                                                                     : Lzma86Compress(content, x86);
}

// The stored form of content: see StoredForm.
Bytes Store(const Bytes& content, const FileOptions& options) {
  const bool units = options.form == StoredForm::kZlibUnits || options.form == StoredForm::kLzmaUnits;
  // A unit size of 0 would keep the loop below from ever advancing.
  if (units && options.unitSize == 0) throw std::invalid_argument("a unit form needs a unit size");
  if ((options.form == StoredForm::kZlib || options.form == StoredForm::kLzma) && options.unitSize != 0)
    throw std::invalid_argument("a one-piece form has unit size 0");
  if (options.form == StoredForm::kPlain) return content;
  if (!units) return CompressWhole(content, options.form, options.x86Filter);
  Bytes table;
  Bytes body;
  // Each unit is compressed separately and the last one may be shorter: 10000 bytes with unit size
  // 4096 give units of 4096, 4096 and 1808 bytes.
  for (size_t at = 0; at < content.size(); at += options.unitSize) {
    const size_t end = std::min(content.size(), at + options.unitSize);
    Bytes unit = CompressWhole(Bytes(content.begin() + static_cast<ptrdiff_t>(at), content.begin() + static_cast<ptrdiff_t>(end)),
                               options.form, options.x86Filter);
    // The table holds the compressed size of each unit, not its offset; a unit's position follows
    // from adding up the sizes before it.
    Append(table, unit.size(), 4);
    AppendBytes(body, unit);
  }
  // The table goes in front of the streams, so three units put 12 bytes ahead of the first stream,
  // and those bytes count towards the saved size.
  AppendBytes(table, body);
  return table;
}

uint32_t AttributesOf(StoredForm form) { return form == StoredForm::kPlain ? 0x80 : 0x800; }
uint8_t FilterOf(StoredForm form) {
  switch (form) {
    case StoredForm::kPlain: return 0;
    case StoredForm::kZlib:
    case StoredForm::kZlibUnits: return 1;
    case StoredForm::kLzma:
    case StoredForm::kLzmaUnits: return 2;
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

}  // namespace

// ---- PackageBuilder ------------------------------------------------------------------

PackageBuilder::PackageBuilder() : m_key(DefaultKey()) { AddDirectory("\\"); }

// The constructor has already added the root, so its entry and name are taken out again. A
// directory makes no blocks, which leaves m_blocks empty as well. The default key stays, and the
// next entry added becomes entry 0 with name record 0.
PackageBuilder PackageBuilder::WithoutRoot() {
  PackageBuilder builder;
  builder.m_entries.clear();
  builder.m_names.clear();
  return builder;
}

void PackageBuilder::SetDefaultKey() { m_key = DefaultKey(); }

// Appends without looking for an equal name, so the index is simply the position. Deleted names
// use up indexes too, which is why a name index can differ from the entry index.
uint32_t PackageBuilder::AddName(std::string_view path) {
  m_names.emplace_back(path);
  return static_cast<uint32_t>(m_names.size() - 1);
}

// The common end of all Add calls for entries. The counts are checked before anything is stored,
// so a throw leaves the builder unchanged. An entry without stored bytes gets no blocks, even if
// sector counts were given.
EntryId PackageBuilder::AddEntry(Entry entry, const std::vector<uint32_t>& sectorCounts) {
  CheckSectorCounts(sectorCounts);
  entry.nameIndex = AddName(entry.path);
  const size_t index = m_entries.size();
  if (!entry.stored.empty()) {
    if (sectorCounts.empty()) {
      entry.blocks.push_back(m_blocks.size());
      // The count stays open because the sector size in the header may still change before Build;
      // SectorCountOf works it out then.
      m_blocks.push_back(Block{std::nullopt, index, {}});
    }
    for (uint32_t count : sectorCounts) {
      entry.blocks.push_back(m_blocks.size());
      m_blocks.push_back(Block{count, index, {}});
    }
  }
  m_entries.push_back(std::move(entry));
  return EntryId{index};
}

EntryId PackageBuilder::AddDirectory(std::string_view path) {
  Entry entry;
  entry.path = path;
  entry.attributes = 0x10;
  return AddEntry(std::move(entry), {});
}

EntryId PackageBuilder::AddFile(std::string_view path, const Bytes& content, StoredForm form, uint32_t unitSize) {
  return AddFile(path, content, FileOptions{form, unitSize, false, {}});
}

EntryId PackageBuilder::AddFile(std::string_view path, const Bytes& content, const FileOptions& options) {
  // Compressing empty content could still yield stream bytes and thus a block. Going through
  // AddEmptyFile keeps the chain empty, and the unit size checks in Store do not run on this path.
  if (content.empty()) return AddEmptyFile(path, options.form, options.unitSize);
  Entry entry;
  entry.path = path;
  entry.attributes = AttributesOf(options.form);
  entry.rwFilterID = FilterOf(options.form);
  entry.unitSize = options.unitSize;
  // This is the length before compression; the record's saved size is taken from entry.stored in
  // Build.
  entry.fileSize = static_cast<uint32_t>(content.size());
  entry.stored = Store(content, options);
  return AddEntry(std::move(entry), options.sectorCounts);
}

EntryId PackageBuilder::AddEmptyFile(std::string_view path, StoredForm form, uint32_t unitSize) {
  Entry entry;
  entry.path = path;
  entry.attributes = AttributesOf(form);
  entry.rwFilterID = FilterOf(form);
  entry.unitSize = unitSize;
  return AddEntry(std::move(entry), {});
}

EntryId PackageBuilder::AddRawFile(std::string_view path, const RawFile& file) {
  Entry entry;
  entry.path = path;
  entry.attributes = file.attributes;
  entry.rwFilterID = file.rwFilterID;
  entry.unitSize = file.unitSize;
  entry.fileSize = file.fileSize;
  entry.stored = file.stored;
  return AddEntry(std::move(entry), file.sectorCounts);
}

void PackageBuilder::AddDeletedName(std::string_view path) { AddName(path); }

// The list order is the order of these calls, whatever SetBlockPlacement does to the offsets. A
// free block always carries an explicit count, since it has no file to be sized from.
BlockId PackageBuilder::AddFreeBlock(uint32_t sectorCount) {
  CheckSectorCounts({sectorCount});
  m_freeList.push_back(m_blocks.size());
  m_blocks.push_back(Block{sectorCount, std::nullopt, {}});
  return BlockId{m_blocks.size() - 1};
}

uint32_t PackageBuilder::NameIndex(EntryId entry) const { return m_entries.at(entry.index).nameIndex; }

const Bytes& PackageBuilder::StoredBytes(EntryId entry) const { return m_entries.at(entry.index).stored; }

// Throws std::out_of_range for a k past the chain, which includes any k on an entry without
// blocks.
BlockId PackageBuilder::FileBlock(EntryId file, size_t k) const { return BlockId{m_entries.at(file.index).blocks.at(k)}; }

// The reference points into m_entries, so adding another entry may invalidate it. Set the damage
// at once or ask again.
RecordDamage& PackageBuilder::DamageRecord(EntryId entry) { return m_entries.at(entry.index).damage; }

// The same holds here for m_blocks: adding a file with content or a free block may invalidate the
// reference.
BlockDamage& PackageBuilder::DamageBlock(BlockId block) { return m_blocks.at(block.index).damage; }

uint32_t PackageBuilder::SectorCountOf(const Block& block) const {
  if (block.sectorCount) return *block.sectorCount;
  // Only blocks of files get here without a count, so block.file is set.
  return SectorsFor(m_entries.at(*block.file).stored.size(), m_head.sectorSize);
}

Bytes PackageBuilder::Build() {
  const uint32_t sectorSize = m_head.sectorSize;
  Layout layout;

  // Data area: every block at dataStartOffset + k * sectorSize, in placement order.
  std::vector<size_t> order;
  std::vector<bool> placed(m_blocks.size(), false);
  for (BlockId id : m_blockPlacement) {
    if (placed.at(id.index)) continue;
    order.push_back(id.index);
    placed[id.index] = true;
  }
  for (size_t i = 0; i < m_blocks.size(); ++i)
    if (!placed[i]) order.push_back(i);
  layout.blockOffsets.assign(m_blocks.size(), 0);
  uint64_t offset = m_head.dataStartOffset;
  for (size_t i : order) {
    layout.blockOffsets[i] = offset;
    offset += static_cast<uint64_t>(SectorCountOf(m_blocks[i])) * sectorSize;
  }
  layout.dataEnd = offset;
  for (size_t i : m_freeList) layout.freeList.push_back({layout.blockOffsets[i], SectorCountOf(m_blocks[i])});
  layout.fblFirstBlockOffset = m_freeList.empty() ? 0 : layout.blockOffsets[m_freeList.front()];

  // FDT: records in path order unless told otherwise.
  std::vector<size_t> fdtOrder;
  std::vector<bool> listed(m_entries.size(), false);
  for (EntryId id : m_fdtOrder) {
    if (listed.at(id.index)) continue;
    fdtOrder.push_back(id.index);
    listed[id.index] = true;
  }
  std::vector<size_t> rest;
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (!listed[i]) rest.push_back(i);
  std::stable_sort(rest.begin(), rest.end(),
                   [&](size_t a, size_t b) { return PathLess(m_entries[a].path, m_entries[b].path); });
  fdtOrder.insert(fdtOrder.end(), rest.begin(), rest.end());

  const uint64_t fdtOffset = layout.dataEnd;
  Bytes fdt;
  layout.recordOffsets.assign(m_entries.size(), 0);
  for (size_t i : fdtOrder) {
    const Entry& entry = m_entries[i];
    const RecordDamage& damage = entry.damage;
    // Sized for the longest form first: only shrinking follows (growing a 45-byte
    // vector trips a false bounds warning of GCC 12 at -O3).
    Bytes plain(std::max<size_t>(45, damage.plainLength.value_or(0)), 0);
    Put(&plain[0], damage.nameIndex.value_or(entry.nameIndex), 4);
    Put(&plain[4], damage.fileSize.value_or(entry.fileSize), 4);
    Put(&plain[8], damage.savedSize.value_or(static_cast<uint32_t>(entry.stored.size())), 4);
    Put(&plain[12], damage.attributes.value_or(entry.attributes), 4);
    const uint64_t firstBlock = entry.blocks.empty() ? 0 : layout.blockOffsets[entry.blocks.front()];
    Put(&plain[16], damage.firstBlockOffset.value_or(firstBlock), 8);
    plain[24] = damage.rwFilterID.value_or(entry.rwFilterID);
    Put(&plain[25], damage.compressedUnitSize.value_or(entry.unitSize), 4);
    plain.resize(damage.plainLength.value_or(45));
    uint32_t crc = Crc32(plain);
    if (damage.wrongCrc) crc ^= 1;
    const Bytes cipher = AesEncrypt(damage.key.value_or(m_key), plain);
    layout.recordOffsets[i] = fdtOffset + fdt.size();
    layout.fdtOrder.push_back(EntryId{i});
    Append(fdt, damage.cipherSize.value_or(static_cast<uint16_t>(cipher.size())), 2);
    Append(fdt, crc, 4);
    AppendBytes(fdt, cipher);
  }
  ApplyTableDamage(fdt, m_fdtDamage);

  // Name table, right after the FDT.
  const uint64_t nameTableOffset = fdtOffset + fdt.size();
  Bytes names;
  for (uint32_t i = 0; i < m_names.size(); ++i) {
    const std::string& name = m_names[i];
    if (name.size() > 0xFFFF) throw std::invalid_argument("a name record holds at most 65535 bytes");
    auto length = m_nameLengths.find(i);
    Append(names, length != m_nameLengths.end() ? length->second : name.size(), 2);
    names.insert(names.end(), name.begin(), name.end());
  }
  ApplyTableDamage(names, m_nameTableDamage);

  // Header.
  Bytes head(kHeadSize, 0);
  std::copy(m_head.magic.begin(), m_head.magic.end(), head.begin());
  Put(&head[4], m_head.version, 4);
  Put(&head[8], sectorSize, 4);
  Put(&head[12], m_head.headFlags, 4);
  Put(&head[16], m_head.dataStartOffset, 8);
  Put(&head[24], m_head.fblFirstBlockOffset.value_or(layout.fblFirstBlockOffset), 8);
  Put(&head[32], m_head.fdtOffset.value_or(fdtOffset), 8);
  Put(&head[40], m_head.fdtSize.value_or(static_cast<uint32_t>(fdt.size())), 4);
  Put(&head[44], m_head.nameTableOffset.value_or(nameTableOffset), 8);
  Put(&head[52], m_head.nameTableSize.value_or(static_cast<uint32_t>(names.size())), 4);
  head[56] = m_head.defaultRWFilterID;
  const auto keyHash = m_head.keyHash.value_or(Md5(m_key));
  std::copy(keyHash.begin(), keyHash.end(), head.begin() + 57);
  std::copy(m_head.uuid.begin(), m_head.uuid.end(), head.begin() + 73);
  head[89] = m_head.dirtyFlag;
  std::copy(m_head.reserved.begin(), m_head.reserved.end(), head.begin() + 90);

  // The file ends after the last region that has bytes.
  uint64_t length = kHeadSize;
  if (!m_blocks.empty()) length = std::max(length, layout.dataEnd);
  if (!fdt.empty()) length = std::max(length, fdtOffset + fdt.size());
  if (!names.empty()) length = std::max(length, nameTableOffset + names.size());
  const uint64_t finalLength = m_fileLength.value_or(length);
  Bytes image(length, 0);

  // Blocks: each head, then the part of the stored bytes it carries.
  auto writeBlock = [&](size_t index, uint64_t next, const Bytes& payload) {
    const Block& block = m_blocks[index];
    const BlockDamage& damage = block.damage;
    Bytes bytes;
    const auto tag = damage.tag.value_or(std::array<uint8_t, 4>{'d', 'a', 't', 'a'});
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    Append(bytes, damage.sectorCount.value_or(SectorCountOf(block)), 4);
    if (damage.nextBlock) next = layout.blockOffsets.at(damage.nextBlock->index);
    if (damage.nextPastEndOfFile) next = finalLength + sectorSize;
    Append(bytes, damage.nextOffset.value_or(next), 8);
    AppendBytes(bytes, payload);
    Place(image, layout.blockOffsets[index], bytes);
  };
  for (const Entry& entry : m_entries) {
    size_t at = 0;
    for (size_t k = 0; k < entry.blocks.size(); ++k) {
      const size_t index = entry.blocks[k];
      const uint64_t next = k + 1 < entry.blocks.size() ? layout.blockOffsets[entry.blocks[k + 1]] : 0;
      const size_t chunk = std::min(entry.stored.size() - at, Capacity(SectorCountOf(m_blocks[index]), sectorSize));
      writeBlock(index, next,
                 Bytes(entry.stored.begin() + static_cast<ptrdiff_t>(at), entry.stored.begin() + static_cast<ptrdiff_t>(at + chunk)));
      at += chunk;
    }
  }
  for (size_t k = 0; k < m_freeList.size(); ++k) {
    const uint64_t next = k + 1 < m_freeList.size() ? layout.blockOffsets[m_freeList[k + 1]] : 0;
    writeBlock(m_freeList[k], next, {});
  }
  Place(image, fdtOffset, fdt);
  Place(image, nameTableOffset, names);
  Place(image, 0, head);  // last: a data area placed below 156 does not hide the header
  image.resize(finalLength, 0);

  layout.fileLength = finalLength;
  layout.fdtOffset = fdtOffset;
  layout.fdtSize = static_cast<uint32_t>(fdt.size());
  layout.nameTableOffset = nameTableOffset;
  layout.nameTableSize = static_cast<uint32_t>(names.size());
  m_layout = std::move(layout);
  m_headBytes = std::move(head);
  m_fdtBytes = std::move(fdt);
  m_nameTableBytes = std::move(names);
  return image;
}

Bytes PackageBuilder::BuildBackup(bool complete) const {
  // The header bytes are empty only until the first Build has finished.
  if (m_headBytes.empty()) throw std::logic_error("BuildBackup needs a Build first");
  Bytes backup = m_headBytes;
  // Replaces whatever dirtyFlag the built header had; all other header overrides carry over into
  // the backup.
  backup[89] = complete ? 0 : 1;
  AppendBytes(backup, m_fdtBytes);
  AppendBytes(backup, m_nameTableBytes);
  for (const auto& [offset, sectorCount] : m_layout.freeList) {
    Append(backup, offset, 8);
    Append(backup, sectorCount, 4);
  }
  return backup;
}

// ---- PackageV1Builder ----------------------------------------------------------------

PackageV1Builder::PackageV1Builder() : m_key(DefaultKey()) {}

EntryId PackageV1Builder::AddEntry(Entry entry) {
  CheckSectorCounts(entry.sectorCounts);
  const size_t index = m_entries.size();
  // Decides by content because the stored bytes do not exist until Build. Directories and empty
  // files get no blocks.
  if (!entry.directory && !entry.content.empty()) {
    if (entry.sectorCounts.empty()) {
      entry.blocks.push_back(m_blocks.size());
      m_blocks.push_back(Block{std::nullopt, false, {}});
    }
    for (uint32_t count : entry.sectorCounts) {
      entry.blocks.push_back(m_blocks.size());
      m_blocks.push_back(Block{count, false, {}});
    }
  }
  m_entries.push_back(std::move(entry));
  return EntryId{index};
}

EntryId PackageV1Builder::AddDirectory(std::string_view path) {
  Entry entry;
  entry.path = path;
  entry.directory = true;
  return AddEntry(std::move(entry));
}

EntryId PackageV1Builder::AddFile(std::string_view path, const Bytes& content, std::vector<uint32_t> sectorCounts) {
  Entry entry;
  entry.path = path;
  entry.content = content;
  entry.fileSize = static_cast<uint32_t>(content.size());
  entry.sectorCounts = std::move(sectorCounts);
  return AddEntry(std::move(entry));
}

EntryId PackageV1Builder::AddRawFile(std::string_view path, uint32_t fileSize, const Bytes& stored,
                                     std::vector<uint32_t> sectorCounts) {
  Entry entry;
  entry.path = path;
  entry.raw = true;
  entry.content = stored;
  entry.fileSize = fileSize;
  entry.sectorCounts = std::move(sectorCounts);
  return AddEntry(std::move(entry));
}

BlockId PackageV1Builder::AddFreeBlock(uint32_t sectorCount) {
  CheckSectorCounts({sectorCount});
  m_freeList.push_back(m_blocks.size());
  m_blocks.push_back(Block{sectorCount, true, {}});
  return BlockId{m_blocks.size() - 1};
}

BlockId PackageV1Builder::FileBlock(EntryId file, size_t k) const { return BlockId{m_entries.at(file.index).blocks.at(k)}; }

Bytes PackageV1Builder::StoreContent(const Bytes& content) const {
  // A legacyCodec of 2 takes precedence, so it gives LZMA even when compressType is 0.
  const bool lzma = m_head.legacyCodec == 2 || m_head.compressType == 1;
  if (lzma) return Lzma86Compress(content, false);
  if (m_head.compressType == 0) return ZlibCompress(content);
  return content;
}

Bytes PackageV1Builder::Build() {
  const uint32_t sectorSize = m_head.sectorSize;
  LayoutV1 layout;
  // Redone on each Build, so a codec changed through Head() applies to files added earlier too.
  // Raw and empty content is passed through without compression.
  for (Entry& entry : m_entries)
    entry.stored = entry.raw || entry.content.empty() ? entry.content : StoreContent(entry.content);

  // Data area: right after the header, blocks in the order they were made.
  auto sectorsOf = [&](size_t index) -> uint32_t {
    // Free blocks and blocks with given counts end here. A block without a count is the only one
    // of its entry, so comparing it with the front of each chain finds the owner.
    if (m_blocks[index].sectorCount) return *m_blocks[index].sectorCount;
    for (const Entry& entry : m_entries)
      if (!entry.blocks.empty() && entry.blocks.front() == index) return SectorsFor(entry.stored.size(), sectorSize);
    throw std::logic_error("block without owner");
  };
  layout.blockOffsets.assign(m_blocks.size(), 0);
  uint64_t offset = kHeadSize;
  for (size_t i = 0; i < m_blocks.size(); ++i) {
    // Version 1 stores block offsets in 32 bits. The first block sits at 156, and after one
    // 4096-byte sector the next would be at 4252.
    layout.blockOffsets[i] = static_cast<uint32_t>(offset);
    offset += static_cast<uint64_t>(sectorsOf(i)) * sectorSize;
  }
  const uint64_t dataEnd = offset;
  const uint32_t fdtAt = static_cast<uint32_t>(dataEnd);
  // An override changes the header and the logical offsets derived from it, but the FDT bytes
  // still go to fdtAt.
  const uint32_t fdtroot = m_head.fdtrootOffset.value_or(m_noFdt ? 0 : fdtAt);

  // Entries, with logical offsets counted from the FDT as the header names it.
  std::vector<Bytes> names;
  for (const Entry& entry : m_entries) {
    const std::string name = entry.damage.name.value_or(LastComponent(entry.path));
    names.push_back(m_wideNames ? Utf8ToUtf16LeBytes(name) : ToBytes(name));
  }
  // The first entry follows the 4-byte count.
  uint32_t logical = fdtroot + 4;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    layout.logicalOffsets.push_back(logical);
    // An entry has 60 bytes besides its name: seven 4-byte fields, 28 zero bytes and the tail tag.
    // With fdtroot 156 and one-byte names the entries are at 160 and 221. Size prefixes of coded
    // entries and cut tails do not shift these offsets.
    logical += 60 + static_cast<uint32_t>(names[i].size());
  }
  Bytes fdt;
  // The count stays uncoded under every coding, since only the entries are encoded.
  Append(fdt, m_entryCount.value_or(static_cast<uint32_t>(m_entries.size())), 4);
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& entry = m_entries[i];
    const V1EntryDamage& damage = entry.damage;
    uint32_t parent = 0;
    const std::string parentPath = ParentOf(entry.path);
    if (!parentPath.empty() && parentPath != "\\") {
      // This lies inside the count field, while real entries start at fdtroot + 4.
      parent = fdtroot + 1;  // names no entry unless the parent was added
      // Searches all entries, so a parent may be added after its child; if a path was added twice,
      // the last one is used.
      for (size_t j = 0; j < m_entries.size(); ++j)
        if (SamePath(m_entries[j].path, parentPath)) parent = layout.logicalOffsets[j];
    }
    Bytes plain;
    Append(plain, damage.headTag.value_or(kV1Head), 4);
    Append(plain, damage.nameLength.value_or(static_cast<uint32_t>(names[i].size())), 4);
    AppendBytes(plain, names[i]);
    Append(plain, entry.fileSize, 4);
    Append(plain, entry.stored.size(), 4);
    Append(plain, damage.flags.value_or(entry.directory ? 0x2 : 0), 4);
    Append(plain, entry.blocks.empty() ? 0 : layout.blockOffsets[entry.blocks.front()], 4);
    Append(plain, damage.parentOffset.value_or(parent), 4);
    plain.resize(plain.size() + 28, 0);
    Append(plain, damage.tailTag.value_or(kV1Tail), 4);
    // Cut before coding, so the default size fields of a coded entry describe the shortened bytes.
    plain.resize(plain.size() - std::min(damage.cutPlainTail, plain.size()));
    if (m_coding == V1FdtCoding::kPlain) {
      AppendBytes(fdt, plain);
      // Plain entries are written without the two size fields that precede coded ones.
      continue;
    }
    const Bytes coded = m_coding == V1FdtCoding::kAes
                            ? AesEncrypt(m_key, plain)
                            : CoderEncode(plain, m_head.coderSeedId, m_coding == V1FdtCoding::kCoderWide);
    Append(fdt, damage.storedSize.value_or(static_cast<uint32_t>(coded.size())), 4);
    Append(fdt, damage.plainSize.value_or(static_cast<uint32_t>(plain.size())), 4);
    AppendBytes(fdt, coded);
  }

  // Header.
  uint32_t freeSectors = 0;
  for (size_t i : m_freeList) freeSectors += sectorsOf(i);
  const uint8_t defaultFdtFilter = m_coding == V1FdtCoding::kPlain ? 0 : m_coding == V1FdtCoding::kAes ? 2 : 1;
  Bytes head(kHeadSize, 0);
  std::copy(m_head.magic.begin(), m_head.magic.end(), head.begin());
  Put(&head[4], m_head.version, 4);
  Put(&head[8], sectorSize, 4);
  Put(&head[12], m_head.legacyCodec, 4);
  Put(&head[16], m_head.freeSectorCount.value_or(freeSectors), 4);
  Put(&head[20], m_head.freeblockOffset.value_or(m_freeList.empty() ? 0 : layout.blockOffsets[m_freeList.front()]), 4);
  Put(&head[24], fdtroot, 4);
  head[66] = m_head.compressType;
  head[67] = m_head.fdtRWFilterID.value_or(defaultFdtFilter);
  head[68] = m_head.coderSeedId;

  // With SetNoFdt the table is still encoded, but no room is reserved for it and it is not placed.
  Bytes image(std::max<uint64_t>(kHeadSize, m_noFdt ? dataEnd : dataEnd + fdt.size()), 0);
  // Serves file chains and the free list alike; the free list passes empty stored bytes, so only
  // heads are written.
  auto writeChain = [&](const std::vector<size_t>& chain, uint32_t tag, const Bytes& stored) {
    size_t at = 0;
    for (size_t k = 0; k < chain.size(); ++k) {
      const size_t index = chain[k];
      const V1BlockDamage& damage = m_blocks[index].damage;
      Bytes bytes;
      Append(bytes, damage.tag.value_or(tag), 4);
      Append(bytes, sectorsOf(index), 4);
      Append(bytes, damage.nextOffset.value_or(k + 1 < chain.size() ? layout.blockOffsets[chain[k + 1]] : 0), 4);
      Append(bytes, damage.highHalf.value_or(0), 4);
      const size_t chunk = std::min(stored.size() - at, Capacity(sectorsOf(index), sectorSize));
      bytes.insert(bytes.end(), stored.begin() + static_cast<ptrdiff_t>(at), stored.begin() + static_cast<ptrdiff_t>(at + chunk));
      at += chunk;
      Place(image, layout.blockOffsets[index], bytes);
    }
  };
  for (const Entry& entry : m_entries) writeChain(entry.blocks, kV1Head, entry.stored);
  writeChain(m_freeList, kV1Free, {});
  if (!m_noFdt) Place(image, fdtAt, fdt);
  Place(image, 0, head);

  // Read from the image because Place may have grown it, for instance when a block is smaller than
  // its own 16-byte head.
  layout.fileLength = image.size();
  layout.fdtrootOffset = fdtroot;
  m_layout = std::move(layout);
  return image;
}

// ---- Files ---------------------------------------------------------------------------

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, since the stream then stays in its failed state through the write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators deliver every byte, including whitespace that formatted input would
  // skip.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kyrrel::testing
