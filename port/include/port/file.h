// Byte-level access to files and folders of the local disk.
//
// Every call that opens, reads, writes, moves, cuts, syncs, closes or changes a file
// goes through one table of function pointers (FileCalls), in the manner of SQLite's
// OS layer. Production code calls the wrappers below; a test may replace any entry of
// CurrentFileCalls() to make a call fail, count it, or end the process at a chosen
// write or flush. Swapping entries while other threads use them is not supported.
//
// Paths are narrow UTF-8 strings in the library's form: '\' and '/' both separate
// components. A path that starts with a drive letter ("C:...") names nothing here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace port {

// How OpenFile treats an existing or missing file (the values of the Windows API).
enum class Disposition : uint32_t {
  kCreateNew = 1,     // fail when the file exists
  kCreateAlways = 2,  // create, or empty an existing file (clearing its read-only state first)
  kOpenExisting = 3,  // fail when the file is missing
};

// Attribute bits reported and accepted by GetAttributes/SetAttributes.
inline constexpr uint32_t kAttributeReadOnly = 0x1;
inline constexpr uint32_t kAttributeHidden = 0x2;  // accepted, not stored: dot names are hidden by convention
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeNormal = 0x80;  // a file with no other attribute
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

enum class SeekOrigin : int { kBegin = 0, kCurrent = 1, kEnd = 2 };

// An open file. Opaque; null means no file.
struct File;

// One piece of a vectored read: size bytes into data.
struct ReadSpan {
  void* data;
  uint32_t size;
};
// The most spans one vectored read takes.
inline constexpr int kMaxReadSpans = 16;

struct FileCalls {
  // Opens for reading and/or writing. A file opened for writing holds an exclusive
  // advisory lock for as long as it is open: a second writer, in this process or
  // another, is refused, while readers are not. Null on failure.
  File* (*open)(const char* path, bool read, bool write, Disposition disposition);
  // Reads up to size bytes at the current position; fewer only at the end of the
  // file. *sizeRead gets the count, also on failure.
  bool (*read)(File* file, void* buffer, uint32_t size, uint32_t* sizeRead);
  // Reads up to size bytes at offset without using or moving the current position, so
  // one File serves any pattern of random reads in one call each; fewer bytes only at
  // the end of the file. *sizeRead gets the count, also on failure.
  bool (*readAt)(File* file, uint64_t offset, void* buffer, uint32_t size, uint32_t* sizeRead);
  // As readAt, filling the spans one after the other from offset in one call: the
  // bytes of several places of the caller (a block head and its payload) come with one
  // system call. *sizeRead gets the total count.
  bool (*readAtV)(File* file, uint64_t offset, const ReadSpan* spans, int count, uint32_t* sizeRead);
  // Writes all size bytes at the current position unless an error stops it;
  // *sizeWritten gets the count, also on failure.
  bool (*write)(File* file, const void* buffer, uint32_t size, uint32_t* sizeWritten);
  // Copies size bytes from one file at fromOffset to another at toOffset, inside the
  // operating system where it can (no trip through this process's memory); neither
  // file's position is used or moved. *copied gets the count, also on failure; fewer
  // bytes only when the source ends first.
  bool (*copyRange)(File* from, uint64_t fromOffset, File* to, uint64_t toOffset, uint64_t size, uint64_t* copied);
  // Starts writing the file's changed data in [offset, offset + size) to stable
  // storage without waiting for it, so that a later flush has less left to do. A hint:
  // where the system has no such call it does nothing and succeeds.
  bool (*startWriteback)(File* file, uint64_t offset, uint64_t size);
  // Moves the position; returns the new position or -1. Positions past the end are allowed.
  int64_t (*seek)(File* file, int64_t distance, SeekOrigin origin);
  // Ends the file at the current position.
  bool (*truncate)(File* file);
  // Forces written data to stable storage.
  bool (*flush)(File* file);
  // Closes the file and releases its lock; the File is gone whatever the result.
  bool (*close)(File* file);
  uint32_t (*getAttributes)(const char* path);
  bool (*setAttributes)(const char* path, uint32_t attributes);
  bool (*removeFile)(const char* path);
  bool (*makeDirectory)(const char* path);    // the parent must exist
  bool (*removeDirectory)(const char* path);  // the folder must be empty
  bool (*rename)(const char* from, const char* to);  // replaces an existing file at `to`
};

// The table the wrappers below call. Tests may overwrite entries and restore them
// from DefaultFileCalls().
FileCalls& CurrentFileCalls();
const FileCalls& DefaultFileCalls();

inline File* OpenFile(const char* path, bool read, bool write, Disposition disposition) {
  return CurrentFileCalls().open(path, read, write, disposition);
}
inline bool ReadFile(File* file, void* buffer, uint32_t size, uint32_t* sizeRead) {
  return CurrentFileCalls().read(file, buffer, size, sizeRead);
}
inline bool ReadFileAt(File* file, uint64_t offset, void* buffer, uint32_t size, uint32_t* sizeRead) {
  return CurrentFileCalls().readAt(file, offset, buffer, size, sizeRead);
}
inline bool ReadFileAtV(File* file, uint64_t offset, const ReadSpan* spans, int count, uint32_t* sizeRead) {
  return CurrentFileCalls().readAtV(file, offset, spans, count, sizeRead);
}
inline bool WriteFile(File* file, const void* buffer, uint32_t size, uint32_t* sizeWritten) {
  return CurrentFileCalls().write(file, buffer, size, sizeWritten);
}
inline bool CopyFileRange(File* from, uint64_t fromOffset, File* to, uint64_t toOffset, uint64_t size,
                          uint64_t* copied) {
  return CurrentFileCalls().copyRange(from, fromOffset, to, toOffset, size, copied);
}
inline bool StartWriteback(File* file, uint64_t offset, uint64_t size) {
  return CurrentFileCalls().startWriteback(file, offset, size);
}
inline int64_t SeekFile(File* file, int64_t distance, SeekOrigin origin) {
  return CurrentFileCalls().seek(file, distance, origin);
}
inline bool TruncateFile(File* file) { return CurrentFileCalls().truncate(file); }
inline bool FlushFile(File* file) { return CurrentFileCalls().flush(file); }
inline bool CloseFile(File* file) { return CurrentFileCalls().close(file); }
inline uint32_t GetAttributes(const char* path) { return CurrentFileCalls().getAttributes(path); }
inline bool SetAttributes(const char* path, uint32_t attributes) {
  return CurrentFileCalls().setAttributes(path, attributes);
}
inline bool RemoveFile(const char* path) { return CurrentFileCalls().removeFile(path); }
inline bool MakeDirectory(const char* path) { return CurrentFileCalls().makeDirectory(path); }
inline bool RemoveDirectory(const char* path) { return CurrentFileCalls().removeDirectory(path); }
inline bool RenameFile(const char* from, const char* to) { return CurrentFileCalls().rename(from, to); }

// Queries that change nothing; they are not part of the replaceable table.

// True when something (file or folder) exists at path.
bool PathExists(const char* path);
// True when path names a folder.
bool IsDirectory(const char* path);
// True when a file open for writing (in this process or another) holds the write lock
// of the file at path, that is, someone else is writing it now.
bool IsOpenForWriting(const char* path);
// The size of the file at path, or nullopt.
std::optional<uint64_t> FileSizeOf(const char* path);
// The process's current directory, or nullopt when it cannot be read.
std::optional<std::string> CurrentDirectory();
// Makes `directory` the process's current directory.
bool SetCurrentDirectory(const char* directory);

// The path as the operating system wants it: separators turned into '/'. Empty for a
// path that cannot name anything here (empty, or starting with a drive letter).
std::string NativePath(const char* path);

}  // namespace port
