// A program folder for tests: a folder "bin" in a new temporary folder, holding the
// library the bridge loads (and, on request, programs and the static configuration
// "QVC"), as the program folder holds them beside the program. The temporary folder
// around it may be made a game folder, to start a detection inside a game.
#pragma once

#include <string>

#include "tempfolder.h"

namespace Quovera::test {

class ProgramFolder {
 public:
  // A folder with libKyrrel.so in it.
  explicit ProgramFolder(const std::string& purpose = "program-folder");
  const std::string& Path() const { return m_path; }
  // The temporary folder that holds the program folder.
  const std::string& Root() const { return m_folder.Path(); }

  // Puts a built file into the folder under its own name (a hard link; a copy where
  // links cannot be made) and returns its new path. Not a symbolic link: a program
  // finds its folder through /proc/self/exe, which resolves links.
  std::string Place(const std::string& builtFile);

  // Writes the package "QVC" holding yaml; fails the current test when it cannot.
  void WriteStaticConfig(const std::string& yaml);

 private:
  standin::TempFolder m_folder;
  std::string m_path;
};

}  // namespace Quovera::test
