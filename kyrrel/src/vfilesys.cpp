// VFileSys: loading, handles and every read of a package.
#include "vfilesys.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "codectable.h"
#include "coding.h"
#include "config.h"
#include "datafetcher.h"
#include "handleallocator.h"
#include "statistics.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

// The private cache of unit tables: 1 MiB, one package, mount slot 1.
constexpr uint32_t kUnitTableCacheSize = 1024 * 1024;
constexpr uint32_t kUnitTableSlot = 1;

// Files with at most this many stored bytes are read whole in one positional read (with
// their first block's head) and kept until another file is read. Below the smallest
// pool block (128 KiB), so the window costs one pooled block per package.
constexpr uint32_t kStoredWindowLimit = 128 * 1024 - VFS_DATA_BLOCK_HEAD_SIZE;

// The codec's own failure code for a stream that decoded to another size than the entry
// says; a codec without one (the table cipher named by a damaged entry) reports zlib's.
uint32_t DecodeErrorOf(uint8_t rwFilterID) {
  const std::optional<CodecRow> row = FindCodec(rwFilterID);
  return row && row->decodeError != 0 ? row->decodeError : VFS_ERROR_ZLIB_DECODE;
}

// Decodes n stored bytes into exactly expected plain bytes.
bool DecodeExact(IRWFilter* filter, uint8_t rwFilterID, const uint8_t* data, uint32_t n, Buffer& out,
                 uint32_t maxOutputSize, uint32_t expected) {
  // Counted before decoding, so failed attempts count too, and a file compressed in one piece
  // counts as one unit.
  statistics::CountUnitDecoded();
  if (!filter->Decode(data, n, out, maxOutputSize)) return false;
  // Decode can succeed and still give fewer bytes than the entry promises. Here maxOutputSize caps
  // the output while expected must match exactly: the short last unit of a file is decoded with a
  // full unit as the cap but its own smaller size as expected.
  if (out.GetDataSize() != expected) {
    SetLastError(DecodeErrorOf(rwFilterID));
    return false;
  }
  return true;
}

}  // namespace

VFileSys::VFileSys(HandleAllocator* rootAllocator, HandleAllocator* fileAllocator, FileCaches* caches)
    : m_rootAllocator(rootAllocator),
      m_fileAllocator(fileAllocator),
      m_caches(caches),
      m_unitTableCache(kUnitTableCacheSize) {}

// A failed Load has already cleaned up through Release and left m_loaded false, so only a package
// that is still loaded needs work here.
VFileSys::~VFileSys() {
  if (m_loaded) Unload();
}

bool VFileSys::FileDataFetcherIO::Fetch(uint64_t fileIndex, uint32_t offset, uint32_t size, Buffer& out,
                                        uint32_t& offsetReturn) {
  // The cache interface uses 64-bit file indexes, name indexes have 32 bits. Without this check
  // the cast would drop the high bits, and index 0x100000005 would read file 5.
  if (fileIndex > UINT32_MAX) {
    SetLastError(VFS_ERROR_NOT_FOUND);
    return false;
  }
  return m_owner->InternalReadFile(static_cast<uint32_t>(fileIndex), offset, size, out, offsetReturn);
}

IDataFetcherIO::DirectFetch VFileSys::FileDataFetcherIO::FetchInto(uint64_t fileIndex, uint32_t offset,
                                                                    uint32_t size, uint8_t* destination) {
  // Only plain files whose stored bytes are the file bytes; everything else, including
  // every damaged form, takes the checked path of InternalReadFile.
  const VFS_FDT_ENTRY_IN_MEM* entry = fileIndex > UINT32_MAX ? nullptr
                                                             : m_owner->m_base.GetEntry(static_cast<uint32_t>(fileIndex));
  // kUnsupported is no error: it sends the request to Fetch, where InternalReadFile repeats the
  // checks and sets the error code. The sum is formed in 64 bits so that a large offset cannot
  // wrap past the comparison with fileSize.
  if (entry == nullptr || entry->IsCompressed() || entry->savedSize == 0 ||
      entry->savedSize > m_owner->m_base.GetDataAreaSize() || static_cast<uint64_t>(offset) + size > entry->fileSize)
    return DirectFetch::kUnsupported;
  // By now the request is known to suit a direct read, so a failure here is a real read error and
  // is reported as kFailed, not passed on as kUnsupported.
  return m_owner->m_base.ReadStored(*entry, offset, size, destination) ? DirectFetch::kDone : DirectFetch::kFailed;
}

bool VFileSys::UnitTableFetcherIO::Fetch(uint64_t fileIndex, uint32_t offset, uint32_t size, Buffer& out,
                                         uint32_t& offsetReturn) {
  if (fileIndex > UINT32_MAX) {
    SetLastError(VFS_ERROR_NOT_FOUND);
    return false;
  }
  // Raw bytes come back from exactly the requested offset, unlike decoded data, which may start
  // earlier at a unit boundary.
  offsetReturn = offset;
  return m_owner->ReadRawRange(static_cast<uint32_t>(fileIndex), offset, size, out);
}

// ---- Load and unload ---------------------------------------------------------------------

uint32_t VFileSys::Load(const std::string& path, const char* key, uint32_t keySize, bool readonly,
                        uint32_t* fileCount) {
  assert(!m_loaded);
  // The key length is checked before the copy into the fixed m_key array, and before the default
  // key is chosen, so an oversized keySize is refused even when key is null.
  if (path.empty() || keySize > sizeof m_key || m_loaded) {
    VFSLogError("VFileSys::Load() 参数错误");
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return VFS_INVALID_HANDLE_VALUE;
  }
  if (key == nullptr || keySize == 0) {
    key = DefaultKey();
    keySize = kDefaultKeySize;
  }
  std::memcpy(m_key, key, keySize);
  m_keySize = keySize;
  // The filters must be ready first, because the package engine is handed the filter manager when
  // it loads. Each failure from here on goes through Release, which undoes only the steps that
  // were reached.
  if (!m_rwFilterMgr.Init(m_key, m_keySize)) {
    VFSLogError("VFileSys::Load() 初始化RWFilterMgr失败");
    Release();
    return VFS_INVALID_HANDLE_VALUE;
  }
  uint32_t count = 0;
  if (!m_base.Load(&m_rwFilterMgr, path, count, m_key, m_keySize, readonly)) {
    VFSLogError("VFileSys::Load() 初始化VFileSysBase失败");
    Release();
    return VFS_INVALID_HANDLE_VALUE;
  }
  // Only read-only packages cache unit tables: a package open for writing changes.
  if (readonly && count != 0) m_unitTableCache.InitFileSys(kUnitTableSlot, count);
  // The root handle is taken last, once nothing can fail any more, so a failed Load never has one
  // to give back. It also identifies this package in the shared block cache when ReadFile builds
  // its fetcher.
  m_vfsRoot = m_rootAllocator->Allocate();
  if (fileCount != nullptr) *fileCount = count;
  m_loaded = true;
  return m_vfsRoot;
}

bool VFileSys::Release() {
  bool result = true;
  for (size_t handle = 0; handle < m_openedFiles.size(); ++handle)
    if (m_openedFiles[handle].open) m_fileAllocator->Release(static_cast<uint32_t>(handle));
  m_openedFiles.clear();
  m_unitIndexes.clear();
  m_readAhead.reset();
  m_dataOrder.clear();
  m_rankOf.clear();
  m_lastRead = {kNoRank, 0};
  m_aheadCursor = {0, 0};
  m_forwardRun = 0;
  m_filesForward = 0;
  if (m_base.IsLoaded() && !m_base.Unload()) result = false;
  if (m_rwFilterMgr.IsInited() && !m_rwFilterMgr.Uninit()) result = false;
  m_unitTableCache.ReleaseFileSys(kUnitTableSlot);
  if (m_vfsRoot != VFS_INVALID_HANDLE_VALUE) {
    m_rootAllocator->Release(m_vfsRoot);
    m_vfsRoot = VFS_INVALID_HANDLE_VALUE;
  }
  ForgetStoredWindow();
  return result;
}

bool VFileSys::Unload() {
  assert(m_loaded);
  // Cleared before the clean-up, so the object counts as unloaded even when Release returns false,
  // and the destructor does not run the clean-up again.
  m_loaded = false;
  return Release();
}

bool VFileSys::IsLoaded() { return m_loaded; }

// ---- Handles -----------------------------------------------------------------------------------

VFileSys::OpenedFileInfo* VFileSys::FindOpened(uint32_t file) {
  if (file >= m_openedFiles.size() || !m_openedFiles[file].open) return nullptr;
  return &m_openedFiles[file];
}

uint32_t VFileSys::OpenFile(const std::string& path) {
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(path);
  if (entry == nullptr) return VFS_INVALID_HANDLE_VALUE;
  if (entry->IsDirectory()) {
    SetLastError(VFS_ERROR_IS_DIRECTORY);
    return VFS_INVALID_HANDLE_VALUE;
  }
  // Allocated only after the path has proved to be a file, so a refused open leaves no handle to
  // return. When the table is too small it at least doubles: with 8 slots, handle 8 grows it to
  // 16.
  const uint32_t handle = m_fileAllocator->Allocate();
  // Handles are dense (the smallest free value is issued first), so a table indexed by
  // handle stays small and an open costs no allocation once it has grown.
  if (handle >= m_openedFiles.size())
    m_openedFiles.resize(std::max<size_t>(static_cast<size_t>(handle) + 1, m_openedFiles.size() * 2));
  // Slots are reused after CloseFile, so the whole record is replaced; this puts the read position
  // back to 0.
  m_openedFiles[handle] = OpenedFileInfo{entry->nameIndex, 0, true};
  // Only files compressed in units get an index. Its starts stay empty until the first read needs
  // them, and all handles on the same file share it through openCount.
  if (entry->compressedUnitSize != 0 && entry->IsCompressed()) ++m_unitIndexes[entry->nameIndex].openCount;
  return handle;
}

bool VFileSys::CloseFile(uint32_t file) {
  OpenedFileInfo* opened = FindOpened(file);
  if (opened == nullptr) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  opened->open = false;
  // Files without units have no index, so a missing one is normal here. With two handles on one
  // file, the first close lowers openCount to 1 and keeps the starts; the second erases them.
  const auto index = m_unitIndexes.find(opened->nameIndex);
  if (index != m_unitIndexes.end() && --index->second.openCount == 0) m_unitIndexes.erase(index);
  m_fileAllocator->Release(file);
  return true;
}

// Origin 0 counts from the start, 1 from the current position, 2 from the end of the file. A
// position past the end is accepted; ReadFile then succeeds with 0 bytes.
int32_t VFileSys::SeekFile(uint32_t file, int32_t offset, int32_t origin) {
  OpenedFileInfo* opened = FindOpened(file);
  if (opened == nullptr || origin < 0 || origin > 2) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return -1;
  }
  int64_t base = 0;
  if (origin == 1) base = opened->position;
  if (origin == 2) {
    const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(opened->nameIndex);
    if (entry == nullptr) return -1;
    base = entry->fileSize;
  }
  // Computed in 64 bits so that a sum outside the 32-bit range is seen rather than wrapped. At
  // position 100, offset -150 from the current position gives -50, which is refused and leaves the
  // position at 100.
  const int64_t position = base + offset;
  if (position < 0 || position > static_cast<int64_t>(UINT32_MAX)) return -1;
  opened->position = static_cast<uint32_t>(position);
  return static_cast<int32_t>(opened->position);
}

uint32_t VFileSys::GetFileSize(uint32_t file) {
  const OpenedFileInfo* opened = FindOpened(file);
  if (opened == nullptr) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return VFS_INVALID_SIZE;
  }
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(opened->nameIndex);
  return entry == nullptr ? VFS_INVALID_SIZE : entry->fileSize;
}

uint32_t VFileSys::GetFileSize(const std::string& path) {
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(path);
  if (entry == nullptr) return VFS_INVALID_SIZE;
  if (entry->IsDirectory()) {
    SetLastError(VFS_ERROR_IS_DIRECTORY);
    return VFS_INVALID_SIZE;
  }
  return entry->fileSize;
}

bool VFileSys::FileExists(const std::string& path) { return m_base.FileExists(path); }

bool VFileSys::GetFileInfo(const std::string& path, VFileInfo* info) {
  assert(info != nullptr);
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(path);
  if (entry == nullptr) return false;
  m_base.FillFileInfo(*entry, info);
  return true;
}

IFileIterator* VFileSys::FindFirstChild(const std::string& path, VFileInfo* info) {
  assert(info != nullptr);
  return m_base.FindFirstChild(path, *info);
}

bool VFileSys::FindNextChild(IFileIterator* iterator, VFileInfo* info) {
  assert(iterator != nullptr && info != nullptr);
  // The cast is unchecked: the iterator must come from FindFirstChild of a package, not from
  // another kind of file system.
  return m_base.FindNextChild(static_cast<VFSFileIterator*>(iterator), *info);
}

bool VFileSys::FindClose(IFileIterator* iterator) {
  // The caller gives up ownership here and must not use the iterator again. Null is harmless,
  // since delete ignores it.
  delete iterator;
  return true;
}

// ---- Reading --------------------------------------------------------------------------------

bool VFileSys::ReadFile(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) {
  assert(buffer != nullptr && sizeRead != nullptr);
  *sizeRead = 0;
  OpenedFileInfo* opened = FindOpened(file);
  if (opened == nullptr) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  // An open handle keeps the name index, not an entry pointer, so the entry is looked up afresh
  // for each read.
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(opened->nameIndex);
  if (entry == nullptr) return false;
  const uint32_t fileSize = entry->fileSize;
  // Reading at or past the end is a success with 0 bytes, which is how a caller recognises the end
  // of the file. The return also keeps the subtraction below from going under zero.
  if (opened->position >= fileSize || sizeToRead == 0) return true;
  const uint32_t wanted = std::min(sizeToRead, fileSize - opened->position);
  const uint32_t nameIndex = entry->nameIndex;
  const uint32_t unitSize = entry->compressedUnitSize;
  auto* target = static_cast<uint8_t*>(buffer);

  // Requests go to the shared block cache under this package's root handle. Data it has to fetch
  // comes through m_fileFetcher, which reads plain files directly and leads the others to
  // InternalReadFile.
  DataFetcher fetcher(m_caches, &m_fileFetcher, m_vfsRoot);
  uint32_t delivered = 0;
  bool ok = true;
  if (unitSize != 0) {
    // Never across a unit boundary: each fetch decodes one unit at most.
    while (ok && delivered < wanted) {
      // With units of 131072 bytes, position 100000 and 50000 bytes wanted, the first piece is
      // 131072 - 100000 = 31072 bytes. The position is then 131072, a unit start, and the second
      // piece is the remaining 18928.
      const uint32_t piece = std::min(unitSize - opened->position % unitSize, wanted - delivered);
      uint32_t got = 0;
      ok = fetcher.Fetch(nameIndex, nameIndex, fileSize, target + delivered, opened->position, piece, got);
      delivered += got;
      // Advanced by what arrived, even when the fetch failed, so the position and sizeRead agree
      // after a partial read.
      opened->position += got;
      // No progress would repeat the same request forever. The loop ends with ok unchanged, so the
      // caller sees a short read.
      if (got == 0) break;
    }
  } else {
    uint32_t got = 0;
    ok = fetcher.Fetch(nameIndex, nameIndex, fileSize, target, opened->position, wanted, got);
    delivered = got;
    opened->position += got;
  }
  *sizeRead = delivered;
  return ok;
}

bool VFileSys::InternalReadFile(uint32_t nameIndex, uint32_t offset, uint32_t size, Buffer& out,
                                uint32_t& offsetReturn) {
  offsetReturn = 0;
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(nameIndex);
  if (entry == nullptr) return false;
  // InternalReadFile refuses a range beyond the file instead of shortening it; ReadFile has
  // already clipped its request. In 32 bits, offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10
  // and pass.
  if (size == 0 || static_cast<uint64_t>(offset) + size > entry->fileSize) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  // Success with an empty buffer, even when the entry claims content. A caller that needs all the
  // bytes must compare sizes, as ReadPlainFile does.
  if (entry->savedSize == 0) {
    out.SetDataSize(0);
    return true;
  }
  // No file stores more than the data area holds: checked before anything is allocated.
  if (entry->savedSize > m_base.GetDataAreaSize()) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }

  if (!entry->IsCompressed()) {
    // Checked before the buffer is sized: a plain file stores its bytes as they are.
    if (static_cast<uint64_t>(offset) + size > entry->savedSize) {
      SetLastError(VFS_ERROR_READ);
      return false;
    }
    if (!out.SetBufferSize(size) || !m_base.ReadStored(*entry, offset, size, out.GetData())) return false;
    out.SetDataSize(size);
    offsetReturn = offset;
    return true;
  }

  IRWFilter* filter = m_rwFilterMgr.GetRWFilter(entry->rwFilterID);
  if (filter == nullptr) return false;
  if (entry->compressedUnitSize != 0) return ReadUnits(*entry, filter, offset, size, out, offsetReturn);

  // One piece: the whole file is decoded.
  const uint8_t* window = nullptr;
  // A false result is a read error; success with a null window means the file is too large to
  // keep, and its stored bytes are then read into a local buffer.
  if (!StoredWindow(*entry, window)) return false;
  Buffer stored;
  if (window == nullptr) {
    if (!stored.SetBufferSize(entry->savedSize) || !m_base.ReadStored(*entry, 0, entry->savedSize, stored.GetData()))
      return false;
    window = stored.GetData();
  }
  if (!DecodeExact(filter, entry->rwFilterID, window, entry->savedSize, out, entry->fileSize, entry->fileSize)) {
    VFSLogError("VFileSys::InternalReadFile() 解压未分片文件失败，srcSize:%u，destSize:%u", entry->savedSize,
                entry->fileSize);
    return false;
  }
  // The whole file was decoded whatever part was asked for, so out starts at 0 and the caller must
  // skip to its own offset.
  offsetReturn = 0;
  return true;
}

bool VFileSys::ReadUnits(const VFS_FDT_ENTRY_IN_MEM& entry, IRWFilter* filter, uint32_t offset, uint32_t size,
                         Buffer& out, uint32_t& offsetReturn) {
  const uint32_t unitSize = entry.compressedUnitSize;
  // Units start on cache blocks.
  if (unitSize % CACHE_BUFFER_SIZE != 0) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  const uint32_t first = offset / unitSize;
  const uint32_t last = static_cast<uint32_t>((static_cast<uint64_t>(offset) + size - 1) / unitSize);
  if (first == last && TakeDecodedAhead(entry, first, out)) {
    ReadAheadAfter(entry, first);
    offsetReturn = first * unitSize;
    return true;
  }

  const uint8_t* window = nullptr;
  if (!StoredWindow(entry, window)) return false;
  std::vector<uint64_t> scratch;
  const std::vector<uint64_t>* starts = UnitStarts(entry, scratch);
  if (starts == nullptr) return false;
  const uint32_t units = static_cast<uint32_t>(starts->size() - 1);

  const auto plainSizeOf = [&](uint32_t i) -> uint32_t {
    return i + 1 == units ? entry.fileSize - i * unitSize : unitSize;
  };
  // Several units are gathered in a buffer that grows with what they decode to, so that
  // units the stored bytes cannot back reserve nothing.
  if (first != last) out.SetDataSize(0);

  Buffer stored;
  Buffer plain;
  uint64_t total = 0;
  for (uint32_t i = first; i <= last; ++i) {
    const uint64_t start = (*starts)[i];
    const uint64_t storedSize = (*starts)[i + 1] - start;
    if (storedSize == 0 || (*starts)[i + 1] > entry.savedSize) {
      VFSLogError("VFileSys::InternalReadFile() 解压分片文件失败，分片索引:%u，srcSize:%u，destSize:%u", i,
                  static_cast<uint32_t>(std::min<uint64_t>(storedSize, UINT32_MAX)), unitSize);
      SetLastError(VFS_ERROR_READ);
      return false;
    }
    const uint8_t* source = nullptr;
    if (window != nullptr) {
      source = window + start;
    } else {
      if (!stored.SetBufferSize(static_cast<uint32_t>(storedSize)) ||
          !m_base.ReadStored(entry, static_cast<uint32_t>(start), static_cast<uint32_t>(storedSize), stored.GetData()))
        return false;
      source = stored.GetData();
    }
    Buffer& target = first == last ? out : plain;
    if (!DecodeExact(filter, entry.rwFilterID, source, static_cast<uint32_t>(storedSize), target, unitSize,
                     plainSizeOf(i))) {
      VFSLogError("VFileSys::InternalReadFile() 解压分片文件失败，分片索引:%u，srcSize:%u，destSize:%u", i,
                  static_cast<uint32_t>(storedSize), unitSize);
      return false;
    }
    if (first != last && !out.Append(plain.GetData(), plain.GetDataSize())) return false;
    total += plainSizeOf(i);
  }
  out.SetDataSize(static_cast<uint32_t>(total));
  offsetReturn = first * unitSize;
  if (first == last) ReadAheadAfter(entry, first);
  return true;
}

// The result points either into m_unitIndexes, where it lasts until the last handle on the file is
// closed, or to the caller's scratch, for files read without an open handle such as by
// ReadPlainFile.
const std::vector<uint64_t>* VFileSys::UnitStarts(const VFS_FDT_ENTRY_IN_MEM& entry, std::vector<uint64_t>& scratch) {
  const auto kept = m_unitIndexes.find(entry.nameIndex);
  std::vector<uint64_t>& starts = kept != m_unitIndexes.end() ? kept->second.starts : scratch;
  if (!starts.empty()) return &starts;
  const uint32_t units = UnitCount(entry.fileSize, entry.compressedUnitSize);
  const uint64_t tableSize = 4ull * units;
  // The table lies inside the stored bytes: checked before anything is sized from it.
  if (tableSize > entry.savedSize) {
    SetLastError(VFS_ERROR_READ);
    return nullptr;
  }
  if (!m_unitTable.SetBufferSize(static_cast<uint32_t>(tableSize)) ||
      !ReadUnitTable(entry.nameIndex, m_unitTable.GetData(), static_cast<uint32_t>(tableSize)))
    return nullptr;
  // Sized only after the table has been read. A failed read leaves starts empty, and since empty
  // means not yet computed, the next read tries again.
  starts.resize(static_cast<size_t>(units) + 1);
  // The table holds each unit's stored size and the units follow it directly. Three units of 500,
  // 600 and 700 bytes have a 12-byte table, so starts becomes 12, 512, 1112 and the end 1812. The
  // 64-bit sum cannot wrap on damaged sizes; ReadUnits compares it with the stored size.
  uint64_t at = tableSize;
  for (uint32_t i = 0; i < units; ++i) {
    starts[i] = at;
    at += LoadLe32(m_unitTable.GetData() + 4ull * i);
  }
  starts[units] = at;
  return &starts;
}

bool VFileSys::StoredWindow(const VFS_FDT_ENTRY_IN_MEM& entry, const uint8_t*& data) {
  data = nullptr;
  if (entry.savedSize > kStoredWindowLimit) return true;
  if (m_windowIndex != entry.nameIndex) {
    // Marked as empty before the buffer is overwritten. If the read fails, the old index must not
    // remain, or the next read of that file would be given the wrong bytes.
    m_windowIndex = UINT32_MAX;
    if (!m_window.SetBufferSize(entry.savedSize) || !m_base.ReadStored(entry, 0, entry.savedSize, m_window.GetData()))
      return false;
    m_window.SetDataSize(entry.savedSize);
    m_windowIndex = entry.nameIndex;
  }
  data = m_window.GetData();
  return true;
}

// On a cache miss the fetcher calls m_tableFetcher, which ends in ReadRawRange. The table
// therefore never takes space in the shared cache of plain file data.
bool VFileSys::ReadUnitTable(uint32_t nameIndex, uint8_t* buffer, uint32_t size) {
  DataFetcher fetcher(&m_unitTableCache, &m_tableFetcher, kUnitTableSlot);
  uint32_t got = 0;
  if (!fetcher.Fetch(nameIndex, nameIndex, size, buffer, 0, size, got)) return false;
  // A short table would leave stale bytes in the reused m_unitTable, and they would be taken for
  // unit sizes.
  if (got != size) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  return true;
}

bool VFileSys::ReadRawRange(uint32_t nameIndex, uint32_t offset, uint32_t size, Buffer& out) {
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(nameIndex);
  if (entry == nullptr) return false;
  if (static_cast<uint64_t>(offset) + size > entry->savedSize) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  if (!out.SetBufferSize(size)) return false;
  // The window holds all stored bytes of its file, so the range check above also bounds this copy.
  if (m_windowIndex == nameIndex) {
    std::memcpy(out.GetData(), m_window.GetData() + offset, size);
  } else if (!m_base.ReadStored(*entry, offset, size, out.GetData())) {
    return false;
  }
  out.SetDataSize(size);
  return true;
}

// Goes to InternalReadFile directly, past the shared block cache, and needs no open handle.
bool VFileSys::ReadPlainFile(const std::string& path, Buffer& plain) {
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(path);
  if (entry == nullptr) return false;
  if (entry->IsDirectory()) {
    SetLastError(VFS_ERROR_IS_DIRECTORY);
    return false;
  }
  plain.SetDataSize(0);
  if (entry->fileSize == 0) return true;
  uint32_t offsetReturn = 0;
  if (!InternalReadFile(entry->nameIndex, 0, entry->fileSize, plain, offsetReturn)) return false;
  // Catches the success with no data that InternalReadFile gives for a file with content but no
  // stored bytes.
  if (offsetReturn != 0 || plain.GetDataSize() != entry->fileSize) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  return true;
}

// The returned entry belongs to the package engine; callers use it at once and do not free it. An
// empty file, with both sizes 0, passes the checks.
const VFS_FDT_ENTRY_IN_MEM* VFileSys::GetStoredFile(const std::string& path) {
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(path);
  if (entry == nullptr) return nullptr;
  if (entry->IsDirectory()) {
    SetLastError(VFS_ERROR_IS_DIRECTORY);
    return nullptr;
  }
  // A file with content but no stored bytes is damaged, and none stores more than the
  // data area holds.
  if ((entry->savedSize == 0 && entry->fileSize != 0) || entry->savedSize > m_base.GetDataAreaSize()) {
    SetLastError(VFS_ERROR_READ);
    return nullptr;
  }
  return entry;
}

bool VFileSys::ReadRawFile(const std::string& path, Buffer& stored) {
  const VFS_FDT_ENTRY_IN_MEM* entry = GetStoredFile(path);
  if (entry == nullptr) return false;
  if (entry->savedSize == 0) {
    stored.SetDataSize(0);
    return true;
  }
  // Read straight into the caller's buffer, so the stored window keeps whatever file it held.
  if (!stored.SetBufferSize(entry->savedSize) || !m_base.ReadStored(*entry, 0, entry->savedSize, stored.GetData()))
    return false;
  stored.SetDataSize(entry->savedSize);
  return true;
}

// ---- Package facts -----------------------------------------------------------------------------

bool VFileSys::GetVFSInfo(VFS_INFO& info) {
  // Checked here because the facts come from the loaded package; GetVFSInfoFromFile works from a
  // path alone and needs no loaded package.
  if (!m_loaded) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  return m_base.GetVFSInfo(info);
}

bool VFileSys::GetVFSInfoFromFile(const std::string& path, VFS_INFO& info) {
  return VFileSysBase::GetVFSInfoFromFile(path, info);
}

// Borrowed from the package head, not copied, and m_loaded is not checked, so the caller must make
// sure a package is loaded.
const uint8_t* VFileSys::GetUuid() const { return m_base.GetHead().uuid; }

// Directories are accepted as well, unlike in OpenFile. On failure nameIndex is left as it was.
bool VFileSys::GetNameIndex(const std::string& path, uint32_t& nameIndex) {
  const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(path);
  if (entry == nullptr) return false;
  nameIndex = entry->nameIndex;
  return true;
}

bool VFileSys::GetNameIndexOfOpenFile(uint32_t file, uint32_t& nameIndex) {
  const OpenedFileInfo* opened = FindOpened(file);
  if (opened == nullptr || opened->nameIndex == kNoNameIndex) return false;
  nameIndex = opened->nameIndex;
  return true;
}

bool VFileSys::GetFilePathByFileIndex(uint32_t fileIndex, std::string& path) {
  const std::string* name = m_base.GetName(fileIndex);
  if (name == nullptr) {
    SetLastError(VFS_ERROR_NOT_FOUND);
    return false;
  }
  // Copied, so the caller's string does not depend on the name table afterwards.
  path = *name;
  return true;
}

}  // namespace kyrrel
