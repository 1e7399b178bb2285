/*
 * Mounts one package under a fixed mount point on its own library instance, then lists its files
 * or streams one of them in chunks. The constructor makes the instance and mounts, and List and
 * Read do their work only if that succeeded. Callers use '/'-separated inner paths, which are
 * turned into the library's backslash form on the way in.
 */
#include "packagereader.h"

#include <kyrrel/vfs.h>

#include <algorithm>

namespace Quovera {
namespace {

// Enough for the file table's blocks and a few units of the file being read; a file is
// read front to back once, so more would only hold bytes that are not asked for again.
constexpr uint32_t kReaderCacheSize = 4u << 20;
constexpr const char* kMountPoint = "\\verify";

// "maps/a.dat" becomes "\verify\maps\a.dat".
std::string MountPath(std::string_view inner) {
  std::string path = kMountPoint;
  path += '\\';
  for (const char c : inner) path += c == '/' ? '\\' : c;
  return path;
}

}  // namespace

PackageReader::PackageReader(const QVPacker& bridge, const std::string& packagePath)
    : m_bridge(bridge), m_vfs(bridge.NewInstance(kReaderCacheSize)) {
  if (m_vfs == nullptr) return;
  m_root = m_vfs->Mount(packagePath.c_str(), kMountPoint, nullptr, 0, true);
  if (m_root == VFS_INVALID_HANDLE_VALUE) m_error = m_vfs->GetErrorCode();
}

PackageReader::~PackageReader() {
  if (m_vfs == nullptr) return;
  // Unmounting needs the instance, so it comes before the release.
  if (m_root != VFS_INVALID_HANDLE_VALUE) m_vfs->Unmount(m_root);
  m_bridge.ReleaseInstance(m_vfs);
}

std::vector<PackedEntry> PackageReader::List() {
  std::vector<PackedEntry> entries;
  if (Ok()) Walk("", entries);
  return entries;
}

void PackageReader::Walk(const std::string& inner, std::vector<PackedEntry>& entries) {
  VFileInfo info{};
  const std::string folder = inner.empty() ? std::string(kMountPoint) : MountPath(inner);
  VFSFindHandle find = m_vfs->FindFirstChild(folder.c_str(), &info);
  if (find == nullptr) return;
  // The folder is read completely and its find handle closed before descending, so the recursion
  // holds no more than one handle open at any depth.
  std::vector<std::pair<std::string, VFileInfo>> children;
  do {
    info.name[sizeof info.name - 1] = '\0';
    children.emplace_back(info.name, info);
  } while (m_vfs->FindNextChild(find, &info));
  m_vfs->FindClose(find);
  for (const auto& [name, child] : children) {
    const std::string path = inner.empty() ? name : inner + "/" + name;
    if ((child.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0) {
      Walk(path, entries);
    } else {
      entries.push_back({path, child.fileSize});
    }
  }
}

// Chunks are handed out from m_buffer, which the next chunk overwrites: sink must copy what it
// wants to keep and must not call Read on this same reader.
bool PackageReader::Read(std::string_view path, size_t chunkSize,
                         const std::function<bool(const char*, size_t)>& sink, uint32_t& code) {
  code = 0;
  if (!Ok()) {
    code = m_error;
    return false;
  }
  const uint32_t file = m_vfs->OpenFile(MountPath(path).c_str());
  if (file == VFS_INVALID_HANDLE_VALUE) {
    code = m_vfs->GetErrorCode();
    return false;
  }
  // At least one byte, so a chunkSize of 0 still makes progress.
  m_buffer.resize(std::max<size_t>(chunkSize, 1));
  const uint32_t want = static_cast<uint32_t>(std::min<size_t>(m_buffer.size(), UINT32_MAX - 1));
  uint32_t left = m_vfs->GetFileSize(file);
  bool ok = left != VFS_INVALID_SIZE;
  // With chunks of 4, a file of 10 bytes arrives as 4, 4 and 2. An empty file succeeds without
  // sink being called.
  while (ok && left > 0) {
    uint32_t got = 0;
    // Zero bytes while some are still due counts as a failure; otherwise the loop would never end.
    if (!m_vfs->ReadFile(file, m_buffer.data(), std::min(want, left), &got) || got == 0) {
      ok = false;
      break;
    }
    left -= got;
    if (!sink(m_buffer.data(), got)) break;
  }
  // Fetched before CloseFile, so that closing cannot replace the code of the failed call.
  if (!ok) code = m_vfs->GetErrorCode();
  m_vfs->CloseFile(file);
  return ok;
}

}  // namespace Quovera
