// Helpers of the package file-system tests: what an owner lends a VFileSys, fixtures on
// disk, whole-file reads, and content that compresses the way real files do.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filecaches.h"
#include "handleallocator.h"
#include "io_test_support.h"
#include "package_builder.h"
#include "package_reader.h"
#include "test_content.h"
#include "vfilesys.h"
#include "vfs_def.h"

namespace kyrrel::testing {

// The allocators and the shared block cache an owner (VFSHelper) lends its file systems.
struct Owner {
  HandleAllocator roots;
  HandleAllocator files;
  FileCaches caches{50u << 20};
};

inline Bytes ToBuffer(const Buffer& buffer) { return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetDataSize()); }

inline void FillBuffer(Buffer& buffer, const Bytes& bytes) {
  ASSERT_TRUE(buffer.SetBufferSize(static_cast<uint32_t>(bytes.size())));
  std::copy(bytes.begin(), bytes.end(), buffer.GetData());
  buffer.SetDataSize(static_cast<uint32_t>(bytes.size()));
}

// The whole content of a file, read through a handle in pieces of chunk bytes. False
// when a read fails or the size does not add up.
inline bool ReadWhole(VFileSys& fs, const std::string& path, Bytes& content, uint32_t chunk = 1u << 20) {
  content.clear();
  const uint32_t handle = fs.OpenFile(path);
  if (handle == 0) return false;
  const uint32_t size = fs.GetFileSize(handle);
  Bytes piece(chunk);
  bool ok = true;
  for (;;) {
    uint32_t got = 0;
    ok = fs.ReadFile(handle, piece.data(), chunk, &got);
    content.insert(content.end(), piece.begin(), piece.begin() + got);
    if (!ok || got == 0) break;
  }
  fs.CloseFile(handle);
  return ok && content.size() == size;
}

// A VFileSys over an owner, loaded from a path; prepares the shared cache slot of a
// read-only package as the owner does.
class LoadedPackage {
 public:
  LoadedPackage(Owner& owner, bool sharedCache = true)
      : m_owner(owner), fs(&owner.roots, &owner.files, sharedCache ? &owner.caches : nullptr) {}
  ~LoadedPackage() {
    if (fs.IsLoaded()) Unload();
  }

  uint32_t Load(const std::string& path, bool readonly = true, const std::string& key = "") {
    fileCount = 0;
    vfsRoot =
        fs.Load(path, key.empty() ? nullptr : key.data(), static_cast<uint32_t>(key.size()), readonly, &fileCount);
    if (vfsRoot != 0 && readonly && fileCount != 0) m_owner.caches.InitFileSys(vfsRoot, fileCount);
    return vfsRoot;
  }
  bool Unload() {
    m_owner.caches.ReleaseFileSys(vfsRoot);
    return fs.Unload();
  }

  Owner& m_owner;
  VFileSys fs;
  uint32_t vfsRoot = 0;
  uint32_t fileCount = 0;
};

}  // namespace kyrrel::testing
