// Kyrrel: a virtual file system over ".vfs" package files, folders and packages stored
// inside zip archives.
//
// This header is the whole contract of the shared library libKyrrel.so. A caller loads
// the library, calls CreateVFS and from then on talks only to the returned VFS object,
// which it frees with ReleaseVFS. Everything that crosses the boundary is plain data:
// narrow UTF-8 paths, caller-owned buffers and records, unsigned 32-bit handles (0 is
// invalid), bool results and one library-wide last-error number. Nothing throws.
//
// Thread safety: every operation of one VFS takes that instance's lock, except
// GetErrorCode, UpgradeToV2 and the queueing step of PreLoad. The last error is a single
// library-wide value: with several threads it holds whichever failure happened last.
#pragma once

#include <cstddef>
#include <cstdint>

#define KYRREL_API extern "C" __attribute__((visibility("default")))

// Handle values. A vfsRoot names one mount, a file handle one open file; both are
// unsigned 32-bit values and 0 never names anything. Released values are reused,
// smallest first. A find handle is an opaque pointer (null = none).
inline constexpr uint32_t VFS_INVALID_HANDLE_VALUE = 0;
using VFSFindHandle = void*;

// Sizes and positions returned as uint32 use this value for failure.
inline constexpr uint32_t VFS_INVALID_SIZE = 0xFFFFFFFF;

// Codes left in the library-wide last error (read with VFS::GetErrorCode). 0 means no
// error; a successful operation does not clear the code unless documented otherwise.
enum VFSErrorCode : uint32_t {
  VFS_ERROR_NONE = 0,
  VFS_ERROR_INVALID_ARGUMENT = 1,        // also a handle or vfsRoot that names nothing
  VFS_ERROR_WRONG_KEY = 2,
  VFS_ERROR_CREATE_FILE = 3,
  VFS_ERROR_OPEN_FILE = 4,               // also: the package is open for writing elsewhere (in use)
  VFS_ERROR_READ = 5,                    // read failed or came back short
  VFS_ERROR_WRITE = 6,                   // write failed or came back short
  VFS_ERROR_SEEK = 7,
  VFS_ERROR_TRUNCATE = 9,
  VFS_ERROR_FLUSH = 10,
  VFS_ERROR_GET_ATTRIBUTES = 11,
  VFS_ERROR_DELETE = 12,
  VFS_ERROR_SET_ATTRIBUTES = 13,
  VFS_ERROR_CLOSE_FILE = 14,
  VFS_ERROR_NOT_SUPPORTED_IN_ZIP = 15,
  VFS_ERROR_BAD_MAGIC = 16,
  VFS_ERROR_NO_FILTER = 17,
  VFS_ERROR_BAD_FDT_RECORD_SIZE = 18,
  VFS_ERROR_FDT_CRC = 19,
  VFS_ERROR_FDT_NAME_INDEX = 20,
  VFS_ERROR_DUPLICATE_PATH = 21,
  VFS_ERROR_BAD_BLOCK_TAG = 22,
  VFS_ERROR_ALREADY_EXISTS = 23,
  VFS_ERROR_CREATE_UUID = 24,
  VFS_ERROR_ZIP_WRITE_MODE = 25,
  VFS_ERROR_REPAIRED = 26,               // set although loading succeeded
  VFS_ERROR_DAMAGED = 27,
  VFS_ERROR_MEMORY = 28,
  VFS_ERROR_PARENT_MISSING = 29,
  VFS_ERROR_PARENT_IS_FILE = 30,
  VFS_ERROR_DELETE_ROOT = 31,
  VFS_ERROR_DIRECTORY_NOT_EMPTY = 32,
  VFS_ERROR_FILE_HAS_DATA = 33,
  VFS_ERROR_UNSUPPORTED_VERSION = 34,
  VFS_ERROR_V1_HEAD_TAG = 35,
  VFS_ERROR_V1_TAIL_TAG = 36,
  VFS_ERROR_V1_ZERO_SIZE = 37,
  VFS_ERROR_V1_PATH = 38,
  VFS_ERROR_V1_BLOCK_TAG = 39,
  VFS_ERROR_ALREADY_INITED = 40,
  VFS_ERROR_NOT_INITED = 41,
  VFS_ERROR_NOT_FOUND = 42,
  VFS_ERROR_ZIP_OPEN = 43,
  VFS_ERROR_ZIP_ENTRY_MISSING = 44,
  VFS_ERROR_ZIP_ENTRY_OPEN = 45,
  VFS_ERROR_ZIP_ENTRY_COMPRESSED = 46,
  VFS_ERROR_AES_KEY = 47,
  VFS_ERROR_FILTER_INPUT = 48,
  VFS_ERROR_LZMA_ENCODE = 49,
  VFS_ERROR_LZMA_DECODE = 50,
  VFS_ERROR_FILTER_OUTPUT_SIZE = 51,
  VFS_ERROR_LZMA_SIZE = 52,
  VFS_ERROR_LZMA_HEADER = 53,
  VFS_ERROR_ZLIB_BOUND = 54,
  VFS_ERROR_ZLIB_ENCODE = 55,
  VFS_ERROR_ZLIB_DECODE = 56,
  VFS_ERROR_CODER_SEED = 57,
  VFS_ERROR_CODER_ENCODE = 58,
  VFS_ERROR_CODER_DECODE = 59,
  VFS_ERROR_NAME_TOO_LONG = 60,
  VFS_ERROR_IS_DIRECTORY = 61,
  VFS_ERROR_NOT_A_DIRECTORY = 62,
  VFS_ERROR_LOADER_START = 63,
  VFS_ERROR_LOADER_STOP = 64,
  VFS_ERROR_ALREADY_MOUNTED = 65,
  VFS_ERROR_READ_ONLY = 66,
  VFS_ERROR_NOT_A_PACKAGE = 67,
  VFS_ERROR_FILE_SET_DAMAGED = 68,
  VFS_ERROR_CURRENT_DIRECTORY = 69,
  VFS_ERROR_TARGET_IS_DIRECTORY = 70,
  VFS_ERROR_TARGET_IS_FILE = 71,
};

// Compression ids of package files.
inline constexpr uint32_t RWFILTER_ID_NONE = 0;
inline constexpr uint32_t RWFILTER_ID_ZLIB = 1;
inline constexpr uint32_t RWFILTER_ID_LZMA = 2;
inline constexpr uint32_t RWFILTER_ID_AES = 3;  // the file table's cipher; never a file codec
// CreateFile's rwFilterID for "store uncompressed", as opposed to 0 = package default.
inline constexpr uint32_t RWFILTER_ID_STORE = 0xFFFFFFFF;

// Attribute bits of VFileInfo::attributes.
inline constexpr uint32_t VFS_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t VFS_ATTRIBUTE_PLAIN_FILE = 0x80;
inline constexpr uint32_t VFS_ATTRIBUTE_COMPRESSED_FILE = 0x800;

#pragma pack(push, 1)

// One entry of a mount, filled by GetFileInfo, FindFirstChild and FindNextChild.
struct VFileInfo {
  char name[512];               // last path component, NUL-terminated; empty for a package root
  uint32_t fileSize;            // 0 for a directory; low 32 bits for a folder mount
  uint32_t nameIndex;           // index of the entry in its package's name table; 0 in a folder
  uint32_t attributes;          // VFS_ATTRIBUTE_* bits (operating-system bits in a folder)
  uint32_t compressedUnitSize;  // 0 = one piece
  uint8_t rwFilterID;           // RWFILTER_ID_*
  uint8_t reserved[3];          // not written
};

// Facts about one package, filled by GetVFSInfo.
struct VFS_INFO {
  uint16_t version;             // 2 (or more); 0 for a version-1 package
  uint16_t headFlags;
  uint8_t defaultRWFilterID;
  uint8_t customKey;            // 1 when the package key is not the built-in default key
  uint8_t reserved0[2];
  uint32_t sectorSize;
  uint8_t reserved1[4];
  uint64_t dataStartOffset;
  uint32_t freeBytes;           // payload bytes of all free blocks
  uint8_t uuid[16];             // GUID memory order
  uint8_t reserved2[4];
};

// Parameters of a new package (CreateVFSFile).
struct VFS_CREATE_INFO {
  uint32_t sectorSize;          // non-zero multiple of 512
  uint8_t unused0[4];           // not read
  uint64_t dataStartOffset;     // 0 = 4096; otherwise at least 156
  uint8_t defaultRWFilterID;    // 0 none, 1 zlib, 2 LZMA
  char key[32];                 // key bytes, not NUL-terminated when all 32 are used
  uint8_t unused1[3];           // not read
  uint32_t keySize;             // 1 to 32; 0 = the built-in default key
};

// One package to rebuild in recorded access order (SequenceVFS).
struct SequenceItem {
  char vfsPath[512];            // NUL-terminated path of the package file
  char key[32];
  uint32_t keySize;
};

#pragma pack(pop)

static_assert(sizeof(VFileInfo) == 532);
static_assert(offsetof(VFileInfo, fileSize) == 512);
static_assert(offsetof(VFileInfo, nameIndex) == 516);
static_assert(offsetof(VFileInfo, attributes) == 520);
static_assert(offsetof(VFileInfo, compressedUnitSize) == 524);
static_assert(offsetof(VFileInfo, rwFilterID) == 528);

static_assert(sizeof(VFS_INFO) == 48);
static_assert(offsetof(VFS_INFO, headFlags) == 2);
static_assert(offsetof(VFS_INFO, defaultRWFilterID) == 4);
static_assert(offsetof(VFS_INFO, customKey) == 5);
static_assert(offsetof(VFS_INFO, sectorSize) == 8);
static_assert(offsetof(VFS_INFO, dataStartOffset) == 16);
static_assert(offsetof(VFS_INFO, freeBytes) == 24);
static_assert(offsetof(VFS_INFO, uuid) == 28);

static_assert(sizeof(VFS_CREATE_INFO) == 56);
static_assert(offsetof(VFS_CREATE_INFO, dataStartOffset) == 8);
static_assert(offsetof(VFS_CREATE_INFO, defaultRWFilterID) == 16);
static_assert(offsetof(VFS_CREATE_INFO, key) == 17);
static_assert(offsetof(VFS_CREATE_INFO, keySize) == 52);

static_assert(sizeof(SequenceItem) == 548);
static_assert(offsetof(SequenceItem, key) == 512);
static_assert(offsetof(SequenceItem, keySize) == 544);

static_assert(sizeof(bool) == 1, "a bool crosses the boundary as one byte");

// Progress receiver of CopyFiles, implemented by the caller. The library never calls
// the destructor.
class ICopyProgress {
 public:
  virtual ~ICopyProgress() = default;
  virtual void OnCopyBegin(uint32_t totalFiles) = 0;
  // After each file (not directory): filesDone counts from 1.
  virtual void OnFileCopied(uint32_t filesDone, const char* sourcePath, uint32_t fileSize) = 0;
  virtual void OnCopyEnd(bool success) = 0;
};

// Progress receiver of UpgradeToV2, implemented by the caller. The library never calls
// the destructor.
class IUpgradeProgress {
 public:
  virtual ~IUpgradeProgress() = default;
  virtual void OnUpgradeBegin() = 0;
  virtual void OnUpgradeProgress(int percent) = 0;
  virtual void OnUpgradeEnd(bool success, const char* message) = 0;
};

// One instance of the virtual file system. Namespace paths are absolute, or relative to
// the work directory, and are resolved over every mount; mount paths name something
// inside the mount given by a vfsRoot ("\" is its root; a leading backslash may be left
// out). Both kinds accept '\' and '/' and ignore ASCII case. Path arguments are at most
// 511 bytes; a null, empty or longer path, a 0 handle or vfsRoot, or a 0 size where one
// is needed is a bad argument: the operation logs it, sets last error 1 and fails.
//
// On failure an operation returns false, 0, null or VFS_INVALID_SIZE and leaves a code
// in the last error; a successful operation leaves the last error as it was unless
// noted. A handle or vfsRoot that names nothing sets 1 without a log line. Free an
// instance only with ReleaseVFS. All operations take the instance's lock except
// GetErrorCode, UpgradeToV2 and the queueing step of PreLoad.
class VFS {
 public:
  virtual ~VFS() = default;

  // Makes the instance usable: starts its preload thread and sets the block cache's byte
  // budget (0 caches nothing). False with 40 when already initialised (nothing changes),
  // 63 when the thread cannot start. Init and Uninit never overlap, from any threads.
  virtual bool Init(uint32_t cacheSize) = 0;
  // Closes every file and find handle, unmounts everything (saving changed packages),
  // stops the preload thread, forgets both access recorders and resets the work
  // directory to "C:\"; the instance may be initialised again. False with 41 when not
  // initialised, 64 when the thread does not stop; false also when a package could not
  // be saved (the rest still happens).
  virtual bool Uninit() = 0;
  virtual bool IsInited() = 0;
  // A lower budget evicts the least recently used blocks at once.
  virtual void SetCacheSize(uint32_t cacheSize) = 0;
  // Base of relative namespace paths; must be absolute (it need not exist). Relative or
  // empty: 1.
  virtual bool SetWorkDirectory(const char* directory) = 0;
  // Whether packages are searched before folders where mounts overlap (true at first).
  virtual void SetPackageFirst(bool packageFirst) = 0;
  // Opens file set fileSetID (not 0xFFFFFFFF): the package files opened from now on are
  // recorded for it, and the files it recorded before ("VFS_FILE_SET_<id>.bin" in the
  // process's current directory) are queued for preloading. 1 when a set is open
  // already; 68 for a damaged file-set file; 69 when the current directory is unknown.
  virtual bool BeginLoadFileSet(uint32_t fileSetID) = 0;
  // Writes the open file set (the same id: else 1) to its file and closes it; on failure
  // it stays open so that the call can be repeated.
  virtual bool EndLoadFileSet(uint32_t fileSetID) = 0;
  // Writes every package file opened since Init, grouped by package, to a sequence file
  // at a namespace path (the input of SequenceVFS). The recorder is kept.
  virtual bool OutputSequenceFile(const char* outputFilePath) = 0;
  // Mounts a folder, a package file, or a package stored uncompressed inside a zip
  // archive ("archive.zip:inner/name.vfs"; ".." folds only within the inner name) at
  // mappedPath. key/keySize: the package key (null or 0: the built-in default); ignored
  // for folders. Returns the vfsRoot, 0 on failure: 41 not initialised, 42 nothing at
  // rootPath, 65 already mounted where that is not allowed (a second mount must be
  // read-only, as the first, at another mappedPath), or the package's load failure
  // (2 wrong key, 4 open for writing elsewhere, 25 writing inside an archive, 26 set
  // although the mount succeeded: the package was repaired from its backup, 27 damaged
  // beyond repair, 16-22 and 60 damaged records, 43-46 archive failures). A package
  // mounted writable is saved when it is unmounted.
  virtual uint32_t Mount(const char* rootPath, const char* mappedPath, const char* key,
                         uint32_t keySize, bool readonly) = 0;
  // Closes the mount's open handles and saves a changed package. 1 for an unknown
  // vfsRoot; false with the save's code when a package could not be saved (the mount
  // then stays listed and a later call tries again).
  virtual bool Unmount(uint32_t vfsRoot) = 0;
  // Facts about a package file at a namespace path, mounted or not (version 0 for a
  // version-1 package). The last error is left alone on success.
  virtual bool GetVFSInfo(const char* vfsFilePath, VFS_INFO* info) = 0;
  // Opens a file (not a directory) for reading, at position 0. Returns a handle, 0 on
  // failure with the code of the last mount that failed (61 for a directory), or 42 when
  // no mount has the path. On success the last error is what it was before the call.
  virtual uint32_t OpenFile(const char* path) = 0;
  virtual bool CloseFile(uint32_t file) = 0;
  // Reads up to sizeToRead (not 0) bytes at the handle's position and advances it by
  // *sizeRead. At or past the end: true with *sizeRead 0. A damaged file fails with its
  // codec's or 5 (short read) or 22 (damaged block).
  virtual bool ReadFile(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) = 0;
  // Moves the handle's position: origin 0 begin, 1 current, 2 end (else 1). Positions
  // past the end are allowed; a negative one fails and keeps the old position. Returns
  // the new position, VFS_INVALID_SIZE on failure.
  virtual uint32_t SeekFile(uint32_t file, int32_t offset, int32_t origin) = 0;
  // The size of an open file, VFS_INVALID_SIZE on failure (a folder file of 4 GiB or
  // more reports the low 32 bits).
  virtual uint32_t GetFileSize(uint32_t file) = 0;
  // The size of a file at a namespace path; VFS_INVALID_SIZE with 61 for a directory, 42
  // when no mount has it. On success the last error is what it was before the call.
  virtual uint32_t GetFileSize(const char* path) = 0;
  // True for files and directories. Never changes the last error (except for a bad
  // argument).
  virtual bool FileExists(const char* path) = 0;
  // The entry at a namespace path: a file, a directory, or a mount's root (whose name
  // is empty for a package). 42 when no mount has it; on success the last error is what
  // it was before the call.
  virtual bool GetFileInfo(const char* path, VFileInfo* info) = 0;
  // The first child of a directory, and a find handle for the rest; null when the
  // directory is empty, is a file or is missing. A package lists children in path
  // order, a folder in its own order.
  virtual VFSFindHandle FindFirstChild(const char* directory, VFileInfo* info) = 0;
  // The next child; false at the end (the last error is left alone) or for a handle
  // that is not open (1).
  virtual bool FindNextChild(VFSFindHandle find, VFileInfo* info) = 0;
  virtual bool FindClose(VFSFindHandle find) = 0;
  // Queues a file (not empty, not missing) for reading into the block cache on the
  // library's thread; a path queued already is not queued again. Only bad arguments are
  // reported.
  virtual void PreLoad(const char* path) = 0;
  // The library-wide last error (shared by every instance and thread).
  virtual uint32_t GetErrorCode() = 0;
  // Creates a package (missing parent folders too) and mounts it writable at
  // mappedPath; works without Init. Returns the vfsRoot, 0 on failure: 1 bad parameters
  // (sector size not a non-zero multiple of 512, data start below 156, filter above 2,
  // key over 32 bytes), 3 the folder cannot be made, 23 something exists at the path,
  // 24 no UUID.
  virtual uint32_t CreateVFSFile(const char* vfsFilePath, const VFS_CREATE_INFO* createInfo,
                                 const char* mappedPath) = 0;
  // Creates a file or directory (and missing parents) in a writable mount. rwFilterID: 0
  // package default, RWFILTER_ID_STORE none, 1 zlib, 2 LZMA; compressedUnitSize a
  // multiple of 4096 (0 = one piece); both ignored for folders. 23 exists already, 29 or
  // 30 a parent is missing or a file, 60 the path is too long for a package, 66
  // read-only mount.
  virtual bool CreateFile(uint32_t vfsRoot, const char* path, bool isDirectory, uint32_t rwFilterID,
                          uint32_t compressedUnitSize) = 0;
  // Gives an existing, empty file its whole content (size not 0): 33 when it has
  // content already, 61 for a directory, 66 read-only mount.
  virtual bool FillFile(uint32_t vfsRoot, const char* path, const void* data, uint32_t size) = 0;
  // Deletes a file, or a directory with everything below it; 31 for a package's root,
  // 42 missing, 66 read-only mount.
  virtual bool DeleteFile(uint32_t vfsRoot, const char* path) = 0;
  // Copies a file, or a directory tree breadth first, from one mount to another (the
  // source may be any mount, the destination must be writable: 66). A file replaces an
  // existing file (onto a directory: 70); a directory merges into an existing one (onto
  // a file: 71). Between packages the stored bytes move unchanged; otherwise files are
  // decompressed, and into a package compressed with its default filter in 4 MiB units.
  // A copy into the source's own tree fails at once with 1. Files copied before a
  // failure stay. progress (may be null) hears OnCopyBegin, OnFileCopied per file and
  // OnCopyEnd.
  virtual bool CopyFiles(uint32_t srcRoot, const char* srcPath, uint32_t destRoot, const char* destPath,
                         ICopyProgress* progress) = 0;
  // Gives a writable package a new key (null or 0: the built-in default); its file table
  // is re-encrypted when it is saved. 66 read-only, 67 not a package.
  virtual bool UpdateKey(uint32_t vfsRoot, const char* key, uint32_t keySize) = 0;
  // Converts a version-1 package file in place to version 2. wideNames: its names are
  // UTF-16LE; key: the key of an AES-coded version-1 file table (which becomes the
  // package key; otherwise the package gets the built-in default key). The package must
  // not be mounted. A damaged version-1 package (35-39) is refused before anything is
  // written; a write that fails after the new header leaves the file unusable.
  virtual bool UpgradeToV2(const char* vfsFilePath, bool wideNames, const char* key, uint32_t keySize,
                           IUpgradeProgress* progress) = 0;
};

// A new, uninitialised instance; null when it cannot be made.
KYRREL_API VFS* CreateVFS();
// Destroys an instance (uninitialising it first). False with last error 1 for null.
KYRREL_API bool ReleaseVFS(VFS* vfs);
// Whether later buffers of the library come from its size-class pools. Set it before
// the library does any work.
KYRREL_API void SetUseMemPool(bool useMemPool);
// Rewrites each listed package so that the files named in the access-sequence file come
// first, in recorded order. True when at least one package was rebuilt. A package is
// replaced in one step once its new form is saved, so its path always holds a whole
// package; one that another writer has open is left alone. A rebuilt package has a new
// uuid: sequence and file-set files recorded before no longer name it.
KYRREL_API bool SequenceVFS(const char* sequenceFilePath, const SequenceItem* items, uint32_t count);
// Receives each diagnostic line of the library ("[VFS]..." with its newline, as one
// null-terminated text) and the context given with it.
using KyrrelDebugOutputSink = void (*)(const char* text, void* context);
// Sends the library's diagnostic lines to sink instead of standard error; null restores
// standard error. The library keeps its own output channel, apart from the program's, so
// a program routes the lines to its log with this. The sink is called from any thread
// that emits a line, one line at a time, and must not call back into this function.
KYRREL_API void KyrrelSetDebugOutput(KyrrelDebugOutputSink sink, void* context);

// Signatures for binding the exports with dlsym.
using CreateVFSFunc = VFS* (*)();
using ReleaseVFSFunc = bool (*)(VFS*);
using SetUseMemPoolFunc = void (*)(bool);
using SequenceVFSFunc = bool (*)(const char*, const SequenceItem*, uint32_t);
using KyrrelSetDebugOutputFunc = void (*)(KyrrelDebugOutputSink, void*);
