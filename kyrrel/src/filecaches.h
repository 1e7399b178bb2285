// The block cache: 4 KiB blocks of plain (decompressed) file data of the read-only
// packages of one library instance, keyed by mount slot, file index and block number
// with direct array indexing, under one least-recently-used byte budget. No lock: the
// owner's lock covers every use.
#pragma once

#include <cstdint>
#include <vector>

namespace kyrrel {

inline constexpr uint32_t CACHE_BUFFER_SIZE = 4096;
inline constexpr uint32_t VFS_MAX_FILE_SYS_COUNT = 1024;  // slots 1 to 1023; 0 is never used

class FileCaches {
 public:
  // With admitOnSecondRead, data read once is not stored: only a range read a second
  // time (or preloaded) enters the cache, so that a cold pass over many files neither
  // pays for copying everything into blocks nor flushes what is read often.
  explicit FileCaches(uint32_t capacity, bool admitOnSecondRead = false);
  ~FileCaches();
  FileCaches(const FileCaches&) = delete;
  FileCaches& operator=(const FileCaches&) = delete;

  // Prepares slot vfsRoot for fileCount files (nothing when fileCount is 0).
  // REQUIRES: 1 <= vfsRoot < VFS_MAX_FILE_SYS_COUNT and the slot is empty.
  void InitFileSys(uint32_t vfsRoot, uint32_t fileCount);
  // Drops the slot's blocks and arrays; the slot becomes empty.
  void ReleaseFileSys(uint32_t vfsRoot);
  // Stores file bytes [offset, offset + size). Ignored for an unprepared slot or a
  // capacity of 0. REQUIRES: fileSize != 0, offset a multiple of 4096, data non-null,
  // size != 0, offset + size a multiple of 4096 or equal to fileSize.
  void Put(uint32_t vfsRoot, uint32_t fileIndex, uint32_t fileSize, uint32_t offset, const void* data, uint32_t size);
  // Copies the cached parts of [offset, offset + size) into buffer (which receives the
  // range at buffer[0]) and lists the numbers of the blocks it served, ascending.
  // REQUIRES: blocksGotSize >= ceil((offset + size) / 4096) - floor(offset / 4096); on
  // return it holds the number of blocks listed.
  void GetCachedBlocks(uint32_t vfsRoot, uint32_t fileIndex, uint32_t offset, uint32_t size, void* buffer,
                       uint32_t* blocksGot, uint32_t& blocksGotSize);
  // Whether fetched bytes of a file starting at offset are to be stored now: true when
  // the cache admits everything, inside an AdmitAll scope, or when the same range was
  // asked about before (the first time it is only remembered).
  bool Admit(uint32_t vfsRoot, uint32_t fileIndex, uint32_t offset);
  // While alive, every fetched range is admitted at once (the preload thread's reads).
  class AdmitAll {
   public:
    explicit AdmitAll(FileCaches* caches) : m_caches(caches) {
      if (m_caches != nullptr) ++m_caches->m_admitAll;
    }
    ~AdmitAll() {
      if (m_caches != nullptr) --m_caches->m_admitAll;
    }
    AdmitAll(const AdmitAll&) = delete;
    AdmitAll& operator=(const AdmitAll&) = delete;

   private:
    FileCaches* m_caches;
  };

  // A lower capacity evicts least recently used blocks at once.
  void SetCapacity(uint32_t bytes);
  uint32_t GetCapacity() const;
  // Releases every slot; nothing stays cached.
  void Clear();
  // Bytes of the per-file block arrays (diagnostics).
  uint64_t IndexBytes() const;

 private:
  struct Block;  // 4096 bytes of one file; also its node of the intrusive LRU list
  // The blocks of one file by number, null = not cached. The array reaches as far as
  // the highest block cached so far (never past ceil(fileSize / 4096)): it grows with
  // what is cached, not with the size a file claims, which comes from package bytes.
  struct FileBlocks {
    Block** blocks = nullptr;
    uint32_t count = 0;
  };
  // One mount slot: fileCount files, null until the slot is prepared.
  struct Slot {
    FileBlocks* files = nullptr;
    uint32_t fileCount = 0;
  };

  // Blocks live in slabs of memory taken from the platform a few at a time (2 MiB, in
  // large pages, once the budget allows it), so that filling a cold cache neither calls
  // the heap nor faults once per 4 KiB. A slab goes back as soon as none of its blocks is
  // in use.
  struct Slab;

  FileBlocks* FindFile(uint32_t vfsRoot, uint32_t fileIndex);
  // Grows file's array to hold at least `needed` blocks (at most `limit`); false when
  // no memory can be had.
  bool Reserve(FileBlocks& file, uint32_t needed, uint32_t limit);
  void Append(Block* block);
  void Unlink(Block* block);
  void MoveToTail(Block* block);
  void Destroy(Block* block);
  Block* NewBlock();  // null when no memory can be had
  void FreeBlock(Block* block);
  void PushFree(Block* block);
  void UnlinkFree(Block* block);

  Slot m_caches[VFS_MAX_FILE_SYS_COUNT];
  Block* m_lruHead = nullptr;  // least recently used
  Block* m_lruTail = nullptr;  // most recently used
  Block* m_freeBlocks = nullptr;  // blocks of live slabs that hold nothing
  uint64_t m_size = 0;         // 4096 x number of blocks
  uint32_t m_capacity;
  // The admission filter: one bit per hashed (slot, file, offset), forgotten whenever an
  // eighth of the bits is set, so that it only remembers recent first reads.
  bool m_admitOnSecondRead;
  int m_admitAll = 0;
  std::vector<uint64_t> m_seen;
  uint32_t m_seenCount = 0;
};

}  // namespace kyrrel
