// The package bridge: loads Kyrrel at run time and offers the package operations the
// configuration and the switcher need. Nothing here throws; every failure is one ERROR
// line in the log and a false result.
//
// Each bridge loads the library when it is made and releases it when it goes. Any
// number of threads may call one bridge at once on different packages. The library's
// own diagnostic lines ("[VFS]...") are passed to port::OutputDebugText, so they reach
// the program's debug sink and log (a library without that export keeps standard error).
//
// Locks, always taken in this order: the write lock (one WriteFileToVFS at a time up to
// the file's creation; the filling, where the library compresses, runs without it), the
// table lock (the table of open packages; OpenVFS and CloseVFS hold it while they call
// the library) and the call lock, held around each library call but FillFile together
// with the read of its last error, so that the code in a message belongs to the call
// that failed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "port/module.h"

class VFS;

namespace Quovera {

// The library's file name on this platform.
inline constexpr const char* kKyrrelLibraryFile = "libKyrrel.so";

class QVPacker {
 public:
  // Loads the library from the current working directory, which also becomes the
  // library's work directory.
  QVPacker();
  // Loads the library from folder (absolute, or relative to the working directory),
  // which also becomes the library's work directory.
  explicit QVPacker(const std::string& folder);
  ~QVPacker();
  QVPacker(const QVPacker&) = delete;
  QVPacker& operator=(const QVPacker&) = delete;

  // True when the library was loaded and initialised.
  bool IsLoaded() const { return m_ready; }
  // The most packages that were open at once (each holds buffers of its own).
  size_t PeakOpenPackages() const;

  // Mounts the package at path writable (under its file name), or creates it (mounted as
  // "root") when no file is there, and keeps it open under path.
  bool OpenVFS(const std::string& path);
  // Mounts the existing package at path read-only (under its file name) and keeps it open
  // under path: nothing is written to its disk, so a full disk cannot fail it.
  bool OpenVFSForReading(const std::string& path);
  // Unmounts an open package. A package that is not open: ERROR line, true.
  bool CloseVFS(const std::string& path);
  // Creates filePath in the open package (if needed) and gives it the size bytes at buffer.
  bool WriteFileToVFS(const std::string& packagePath, const char* buffer, uint32_t size, const std::string& filePath);
  // Copies the tree "\dir\" of one open package to the root of another.
  bool CopyDirBetweenVfsFiles(const std::string& srcPackage, const std::string& destPackage, const std::string& dir);
  // Copies srcDir/srcFile into the existing package destPackage at destPath.
  bool CopySingleFileFromWinDirToVFS(const std::string& srcDir, const std::string& srcFile,
                                     const std::string& destPackage, const std::string& destPath);
  // Reads the entry "QVC" of the package at packagePath into content, sized to the entry;
  // an entry larger than capacity bytes is refused with the read error line.
  bool ReadFileFromVFS(const std::string& packagePath, std::string& content, uint32_t capacity);

  // A further instance of the loaded library, initialised with a block cache of
  // cacheSize bytes. Every operation of one instance takes that instance's lock, so
  // threads that read packages side by side each use one of their own. Null when the
  // library is not loaded or the instance cannot start. Free it with ReleaseInstance
  // while this bridge lives.
  VFS* NewInstance(uint32_t cacheSize) const;
  void ReleaseInstance(VFS* instance) const;

 private:
  // OpenVFS and OpenVFSForReading: one mount (or, when writable and missing, a creation).
  bool Open(const std::string& path, bool readOnly);
  void Init(const std::string& folder);

  port::Module m_module;
  VFS* m_vfs = nullptr;  // set from CreateVFS on; released at destruction even when Init failed
  bool m_ready = false;
  std::map<std::string, uint32_t> m_openPackages;  // path as given -> mount root
  size_t m_peakOpenPackages = 0;
  std::mutex m_writeLock;
  mutable std::mutex m_tableLock;
  std::mutex m_callLock;
};

}  // namespace Quovera
