// What the preload thread reads through: the instance that owns it, seen no wider than
// the four calls a pass makes. Each call takes the instance's lock for itself.
#pragma once

#include <cstdint>
#include <string>

namespace kyrrel {

class IPreLoadReader {
 public:
  virtual ~IPreLoadReader() = default;

  // Opens an absolute namespace path through the mount lookup without recording the
  // access; VFS_INVALID_HANDLE_VALUE when it cannot be opened.
  virtual uint32_t OpenForPreLoad(const std::string& absPath) = 0;
  // The new position, from the start of the file; VFS_INVALID_SIZE on failure.
  virtual uint32_t SeekForPreLoad(uint32_t file, uint32_t offset) = 0;
  // Reads without pausing the preload thread, its blocks stored in the block cache at once.
  virtual bool ReadForPreLoad(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) = 0;
  virtual void CloseForPreLoad(uint32_t file) = 0;
};

}  // namespace kyrrel
