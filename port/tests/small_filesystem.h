// A file system of a fixed small size mounted on a folder for one test (a tmpfs with a
// size limit), to run code into a full disk. Mounting needs the right to mount (root, or
// a user namespace of its own); where that is missing Mount says why and the test skips.
#pragma once

#include <cstdint>
#include <string>

namespace port::test {

class SmallFileSystem {
 public:
  SmallFileSystem() = default;
  // Unmounts (lazily, so that a file still open cannot keep it).
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Mounts an empty file system of bytes (rounded up to whole pages) on folder, which must
  // exist. False with the reason in why when it cannot.
  bool Mount(const std::string& folder, uint64_t bytes, std::string& why);
  void Unmount();

 private:
  std::string m_folder;  // empty: nothing mounted
};

}  // namespace port::test
