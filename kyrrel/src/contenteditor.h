// Changes to what the mounts hold: folder trees made, deleted and counted, and files and
// trees copied between mounts (stored bytes moved unchanged from package to package,
// folder files compressed in batches on every core on their way into a package). It
// logs what it does; argument checks, the lock and read-only refusals are the
// instance's. No lock: the instance serialises every call.
#pragma once

#include <cstdint>
#include <string>

#include "kyrrel/vfs.h"
#include "mounttable.h"

namespace kyrrel {

class Buffer;
class VFileSys;

class ContentEditor {
 public:
  explicit ContentEditor(MountTable& mounts) : m_mounts(mounts) {}

  // Makes path and every missing folder above it.
  static bool CreateDirectories(IFileSys* fileSys, const std::string& path);
  // Stores size plain bytes as the content of mountPath, which fileSys compresses.
  static bool StoreWhole(IFileSys& fileSys, const std::string& mountPath, const uint8_t* data, uint32_t size);
  // Deletes a file, or a folder with everything in it.
  static bool Delete(IFileSys* fileSys, const std::string& path);

  // Copies source (a file or a folder tree, whose facts are sourceInfo) of mount srcRoot
  // to destination in mount destRoot, reporting to progress. srcPath is the path the
  // caller gave, for the log. REQUIRES: both mounts exist.
  bool CopyTree(uint32_t srcRoot, const std::string& source, uint32_t destRoot, const std::string& destination,
                const char* srcPath, const VFileInfo& sourceInfo, ICopyProgress* progress);
  // The number of files below path.
  static uint32_t CountFiles(IFileSys* fileSys, const std::string& path);

 private:
  class CopyBatch;
  static bool DeleteDirectory(IFileSys* fileSys, const std::string& path);
  bool CopyFile(uint32_t srcRoot, const std::string& srcPath, uint32_t destRoot, const std::string& destPath);
  // CopyFile up to the content: the destination directory, or the destination file
  // created empty (replacing a file there). sourceInfo receives the source's facts.
  bool PrepareCopy(uint32_t srcRoot, const std::string& srcPath, uint32_t destRoot, const std::string& destPath,
                   VFileInfo& sourceInfo);
  // The whole plain content of a source file (of a package when sourcePackage is given).
  static bool ReadSourceContent(IFileSys* sourceFs, VFileSys* sourcePackage, const std::string& srcPath,
                                const VFileInfo& sourceInfo, Buffer& data);

  MountTable& m_mounts;
};

}  // namespace kyrrel
