// The layout of a switch's working folder ".tmpswitch" in the game folder. The engine's
// own files never share a folder with game files:
//   files/      plain game files, under their relative paths, as they will be installed
//   packages/   the temporary packages of the download passes
//   large/      large files, under their relative paths, until they go into game packages
//   lists/      the branch's feature list and filter file, installed last
//   resume/     downloads already checked against their digests (see ResumeStore); with
//               the marker, the only part that outlives a switch that did not install
//   installing  the marker of an install that began and has not ended (InstallMarker)
#pragma once

#include <string>
#include <system_error>

namespace Quovera {

class SwitchTempFolder {
 public:
  // gamePath: the game root, without a trailing "/".
  explicit SwitchTempFolder(std::string gamePath);

  // gamePath + "/.tmpswitch/".
  const std::string& Root() const { return m_root; }
  std::string PlainFolder() const { return m_root + "files/"; }
  std::string PackageFolder() const { return m_root + "packages/"; }
  std::string LargeFolder() const { return m_root + "large/"; }
  std::string ListFolder() const { return m_root + "lists/"; }
  std::string ResumeFolder() const { return m_root + "resume/"; }
  std::string MarkerFile() const { return m_root + "installing"; }

  // Where a file of each kind lies (relative: a relative game path or list name).
  std::string PlainFile(const std::string& relative) const { return PlainFolder() + relative; }
  std::string LargeFile(const std::string& relative) const { return LargeFolder() + relative; }
  std::string ListFile(const std::string& name) const { return ListFolder() + name; }
  // The temporary package of batch index of a pass whose packages are named base.
  std::string Package(const std::string& base, size_t index) const;

  // Removes the folder with everything in it (a missing folder is no error).
  void Remove(std::error_code& error) const;
  // Removes everything in the folder but the resume folder and the install marker (a root
  // or resume folder that is a link or a file is removed as a whole, a marker that is not
  // a regular file too: only real folders and files are kept).
  void RemoveAllButResume(std::error_code& error) const;
  // Makes the folder (one level below the game root), hidden, and its five subfolders;
  // folders already there are kept.
  void Create(std::error_code& error) const;
  // Whether the game folder takes the working folder: makes and removes it when missing;
  // when it is there (kept downloads in it stay), makes and removes a probe folder beside it.
  void CheckWritable(std::error_code& error) const;
  // Whether the file system of the folder takes names without regard to letter case:
  // a probe file made in it is looked for under its upper-case name. True when the
  // probe cannot be made (the careful answer).
  bool FoldsCase() const;

 private:
  std::string m_root;
};

}  // namespace Quovera
