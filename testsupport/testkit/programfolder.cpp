/*
 * Lays out a "bin" folder inside a temporary folder with links to or copies of built files,
 * recording failures as test expectations so that callers run on.
 */
#include "programfolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quoveralib/staticconfigpackage.h"

namespace Quovera::test {

ProgramFolder::ProgramFolder(const std::string& purpose) : m_folder(purpose), m_path(m_folder.Path() + "/bin") {
  std::error_code error;
  std::filesystem::create_directory(m_path, error);
  EXPECT_FALSE(error) << "cannot make " << m_path << ": " << error.message();
  Place(KYRREL_LIBRARY_PATH);
}

std::string ProgramFolder::Place(const std::string& builtFile) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(Path()) / fs::path(builtFile).filename();
  std::error_code error;
  fs::create_hard_link(builtFile, target, error);
  // A hard link cannot cross file systems, for example onto a tmpfs; the copy then replaces error
  // with its own result.
  if (error) fs::copy_file(builtFile, target, fs::copy_options::overwrite_existing, error);
  EXPECT_FALSE(error) << "cannot place " << builtFile << ": " << error.message();
  return target.string();
}

void ProgramFolder::WriteStaticConfig(const std::string& yaml) {
  std::string error;
  EXPECT_TRUE(MakeStaticConfigPackage(Path(), Path() + "/QVC", yaml, error)) << error;
}

}  // namespace Quovera::test
