/*
 * Turns one fuzz input into flags, an optional backup and a package, and builds such an input from
 * those parts. Decoding cuts off the backup first; what remains becomes the package, as it stands
 * or with its plain FDT entries encrypted into records. Encoding converts nothing, so a caller
 * that sets the plain-FDT flag must pass a package already in that form.
 */
#include "package_load_input.h"

#include <algorithm>

#include "aesfilter.h"
#include "buffer.h"
#include "coding.h"
#include "config.h"
#include "crc_vfs.h"
#include "vfs_format.h"

namespace fuzzing {
namespace {

// The package with its plain FDT entries encrypted into records.
std::vector<uint8_t> EncryptFdt(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  kyrrel::VFS_HEAD head;
  // A bad header or an FDT range outside the data leaves the package unchanged, so the loader
  // still gets to see it. The offset is checked first so that the subtraction can't wrap.
  if (!kyrrel::DecodeHead(data, size, head) || head.fdtOffset < kyrrel::VFS_HEAD_SIZE || head.fdtOffset > size ||
      head.fdtSize > size - head.fdtOffset)
    return bytes;
  static kyrrel::AESFilter* aes = [] {
    auto* filter = new kyrrel::AESFilter;
    filter->SetKey(kyrrel::DefaultKey(), kyrrel::kDefaultKeySize);
    return filter;
  }();
  std::vector<uint8_t> fdt;
  kyrrel::Buffer cipher;
  const uint8_t* plain = data + head.fdtOffset;
  // A tail shorter than one entry is dropped: an fdtSize of 100 gives two records from 90 bytes,
  // and the last 10 bytes are not copied.
  for (uint32_t at = 0; at + kyrrel::VFS_FDT_ENTRY_SIZE <= head.fdtSize; at += kyrrel::VFS_FDT_ENTRY_SIZE) {
    if (!aes->Encode(plain + at, kyrrel::VFS_FDT_ENTRY_SIZE, cipher)) return bytes;
    kyrrel::AppendFdtRecord(kyrrel::Crc32(plain + at, kyrrel::VFS_FDT_ENTRY_SIZE), cipher.GetData(),
                            cipher.GetDataSize(), fdt);
  }
  std::vector<uint8_t> out(data, data + head.fdtOffset);
  out.insert(out.end(), fdt.begin(), fdt.end());
  out.insert(out.end(), data + head.fdtOffset + head.fdtSize, data + size);
  // Records are longer than plain entries, so a name table right behind the FDT moves with its
  // end; other offsets stay as given. This needs the old fdtSize, so it comes before the update.
  if (head.nameTableOffset == head.fdtOffset + head.fdtSize) head.nameTableOffset = head.fdtOffset + fdt.size();
  head.fdtSize = static_cast<uint32_t>(fdt.size());
  kyrrel::EncodeHead(head, out.data());
  return out;
}

}  // namespace

PackageLoadInput DecodePackageLoadInput(const uint8_t* data, size_t size) {
  PackageLoadInput input;
  if (size < 1) return input;
  input.flags = data[0];
  input.withBackup = (input.flags & kWithBackup) != 0;
  size_t at = 1;
  if (input.withBackup) {
    if (size < 5) return input;
    // With 25 input bytes and a stored length of 1000, the backup gets 20 bytes and the package
    // none.
    const size_t backupSize = std::min<size_t>(kyrrel::LoadLe32(data + 1), size - 5);
    input.backup.assign(data + 5, data + 5 + backupSize);
    at = 5 + backupSize;
  }
  if ((input.flags & kPlainFdt) != 0)
    input.package = EncryptFdt(data + at, size - at);
  else
    input.package.assign(data + at, data + size);
  return input;
}

std::vector<uint8_t> EncodePackageLoadInput(uint8_t flags, const std::vector<uint8_t>& package,
                                            const std::vector<uint8_t>* backup) {
  // A null backup takes no room, but an empty one still takes its four length bytes. The flags are
  // not compared with it, so kWithBackup must be set exactly when a backup is passed.
  const size_t backupPart = backup != nullptr ? 4 + backup->size() : 0;
  std::vector<uint8_t> input(1 + backupPart + package.size());
  input[0] = flags;
  if (backup != nullptr) {
    kyrrel::StoreLe32(&input[1], static_cast<uint32_t>(backup->size()));
    std::copy(backup->begin(), backup->end(), input.begin() + 5);
  }
  std::copy(package.begin(), package.end(), input.begin() + 1 + static_cast<ptrdiff_t>(backupPart));
  return input;
}

}  // namespace fuzzing
