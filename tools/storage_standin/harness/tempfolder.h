// A new empty folder under the system's temporary folder, removed with its content when
// the object goes.
#pragma once

#include <string>

namespace standin {

class TempFolder {
 public:
  // prefix names the folder's purpose, e.g. "storage-test".
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Empty when the folder could not be made.
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace standin
