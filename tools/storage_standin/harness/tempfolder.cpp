/*
 * Makes the folder with mkdtemp, which fills in the six X characters of a writable pattern in
 * place; when that fails m_path stays empty and the destructor removes nothing.
 */
#include "tempfolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace standin {

TempFolder::TempFolder(const std::string& prefix) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / (prefix + "-XXXXXX")).string();
  if (error) pattern = "/tmp/" + prefix + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) != nullptr) m_path = name.data();
}

TempFolder::~TempFolder() {
  if (m_path.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(m_path, error);
}

}  // namespace standin
