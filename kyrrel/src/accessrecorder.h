// The access recording of one VFS instance: every package file opened, in order, for
// the access-sequence file, and between the start and end of a file set the files it
// opens, kept in the file set's file in the current directory. No lock: the instance
// serialises every call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filesequence.h"

namespace kyrrel {

class VFileSys;

class AccessRecorder {
 public:
  // A mounted package a file-set file may name, by its uuid.
  struct FileSetPackage {
    VFileSys* package = nullptr;
    std::string mappedPath;
  };

  // Records the opening of an open file of package.
  void RecordOpen(VFileSys& package, uint32_t file);

  // Starts recording fileSetID (not 0xFFFFFFFF); false with last error 1 while another
  // file set is being recorded.
  bool BeginFileSet(uint32_t fileSetID);
  // Writes the file set's file and stops recording it; false with last error 1 when
  // fileSetID is not the one being recorded, or the write's code (recording goes on).
  bool EndFileSet(uint32_t fileSetID);
  // Writes the access-sequence file of every recorded opening to absPath.
  bool WriteSequence(const std::string& absPath) const { return m_accesses.WriteFile(absPath, true); }
  void Reset();

  // The file of fileSetID in the current directory.
  static bool FileSetPath(uint32_t fileSetID, std::string& path);
  // The namespace paths a file-set file lists, for the packages it names that are
  // mounted; entries past a name table are skipped. False for a damaged file (68).
  static bool ReadFileSet(const std::string& path, const std::map<PackageUuid, FileSetPackage>& packages,
                          std::vector<std::string>& paths);

 private:
  static constexpr uint32_t kNoFileSet = 0xFFFFFFFF;

  FileSequence m_accesses;
  FileSequence m_fileSet;
  uint32_t m_fileSetID = kNoFileSet;
};

}  // namespace kyrrel
