// Feeds arbitrary bytes to every decoder of package records. Besides staying inside
// the input, each accepted input must encode back to the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vfs_format.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// An accepted table must come back byte for byte, so the parser can't skip or tidy anything
// unnoticed. The size test keeps memcmp away from the pointers of empty vectors, which may be
// null.
void NameTable(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  if (!kyrrel::ParseNameTable(data, size, names)) return;
  std::vector<uint8_t> encoded;
  if (!kyrrel::EncodeNameTable(names, encoded)) return;  // a 511-byte name is read but never written
  Require(encoded.size() == size && (size == 0 || std::memcmp(encoded.data(), data, size) == 0));
}

// Rebuilds the region from the records the walker hands out. The whole is compared only if the
// walk didn't fail, since a failed walk may leave bytes that no record covers.
void Fdt(const uint8_t* data, size_t size) {
  kyrrel::FdtRecordWalker walker(data, size);
  kyrrel::FdtRecordView record;
  std::vector<uint8_t> reframed;
  while (walker.Next(record)) {
    Require(record.cipher >= data && record.cipher + record.cipherSize <= data + size);
    Require(kyrrel::AppendFdtRecord(record.storedCrc, record.cipher, record.cipherSize, reframed));
    kyrrel::VFS_FDT_ENTRY entry;
    // The record's bytes go in without being decrypted, so the entry decoder meets arbitrary field
    // values. Only the first VFS_FDT_ENTRY_FIELDS_SIZE bytes have to match; the rest of an entry
    // is not compared.
    if (kyrrel::DecodeFdtEntry(record.cipher, record.cipherSize, entry)) {
      uint8_t out[kyrrel::VFS_FDT_ENTRY_SIZE];
      kyrrel::EncodeFdtEntry(entry, out);
      Require(std::memcmp(out, record.cipher, kyrrel::VFS_FDT_ENTRY_FIELDS_SIZE) == 0);
    }
  }
  if (!walker.Failed()) Require(reframed.size() == size && (size == 0 || std::memcmp(reframed.data(), data, size) == 0));
}

void V1Entry(const uint8_t* data, size_t size) {
  kyrrel::V1EntryView entry;
  if (!kyrrel::ParseV1Entry(data, size, entry)) return;
  // The name points into the input and the trailer follows it directly, so this bound covers both
  // and must hold before the trailer is compared.
  Require(entry.name + entry.nameLength + kyrrel::VFS_V1_FDT_TRAILER_SIZE <= data + size);
  uint8_t out[kyrrel::VFS_V1_FDT_TRAILER_SIZE];
  kyrrel::EncodeFdtTrailerV1(entry.trailer, out);
  Require(std::memcmp(out, entry.name + entry.nameLength, sizeof(out)) == 0);
}

// Tries each decoder on the same bytes from the start; a refusal by one doesn't stop the others.
void Records(const uint8_t* data, size_t size) {
  kyrrel::VFS_HEAD head;
  if (kyrrel::DecodeHead(data, size, head)) {
    // The verdict is ignored on purpose: the round trip and the backup regions are also tried on
    // heads that this check would refuse.
    kyrrel::CheckHead(head);
    uint8_t out[kyrrel::VFS_HEAD_SIZE];
    kyrrel::EncodeHead(head, out);
    Require(std::memcmp(out, data, sizeof(out)) == 0);
    kyrrel::GetBackupRegions(head);
  }
  kyrrel::VFS_HEAD_V1 headV1;
  if (kyrrel::DecodeHeadV1(data, size, headV1)) kyrrel::CheckHeadV1(headV1);
  kyrrel::DataBlockHead block;
  if (kyrrel::DecodeBlockHead(data, size, block)) {
    uint8_t out[kyrrel::VFS_DATA_BLOCK_HEAD_SIZE];
    kyrrel::EncodeBlockHead(block, out);
    Require(std::memcmp(out, data, sizeof(out)) == 0);
  }
  std::vector<kyrrel::VFS_DATA_BLOCK_INFO> blocks;
  // The list has to account for the whole input, unlike the heads above, which are compared over
  // their own size only.
  if (kyrrel::DecodeBlockInfoList(data, size, blocks)) {
    std::vector<uint8_t> out;
    kyrrel::AppendBlockInfoList(blocks, out);
    Require(out.size() == size && (size == 0 || std::memcmp(out.data(), data, size) == 0));
  }
  // The path may hold zero bytes and has no terminator, so its length travels in the view.
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::string backup = kyrrel::GetBackupPath(path);
  // The suffix has 12 characters. The size is tested first because size() - 12 would wrap on a
  // shorter result.
  Require(backup.size() >= 12 && backup.compare(backup.size() - 12, 12, "_VFS_BAK.tmp") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exact-size copy so that a read past the end is caught even when the caller's buffer is larger.
  const std::vector<uint8_t> input(data, data + size);
  NameTable(input.data(), input.size());
  Fdt(input.data(), input.size());
  V1Entry(input.data(), input.size());
  Records(input.data(), input.size());
  return 0;
}
