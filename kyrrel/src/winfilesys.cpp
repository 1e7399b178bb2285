/*
 * Presents a folder on the local disk as a file system addressed by paths that begin with a
 * backslash. Load fixes the root folder, and the calls that take such a path turn it into a real
 * one through MakeFullPath before touching the disk. OpenFile enters a handle in m_openedFiles
 * together with its own read position. ReadFile works from that entry and passes this object to a
 * DataFetcher, for which Fetch and FetchInto read the bytes. Unload closes the handles still open
 * and gives up the root, after which Load may be called again.
 */
#include "winfilesys.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "buffer.h"
#include "datafetcher.h"
#include "handleallocator.h"
#include "port/directory.h"
#include "port/file.h"
#include "tools.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

// A component that names the folder itself or its parent, or that Windows would read
// as one of them after dropping trailing dots and spaces.
bool IsDotComponent(std::string_view component) {
  // Needs at least one dot and nothing besides dots and spaces: "..", "..." and ".. " match, while
  // "a." and a component of spaces alone do not.
  return !component.empty() && component.find('.') != std::string_view::npos &&
         component.find_first_not_of(". ") == std::string_view::npos;
}

void CopyName(VFileInfo* info, std::string_view name) {
  // A name too long for the array is cut by bytes, leaving room for the terminator.
  const size_t length = std::min(name.size(), sizeof info->name - 1);
  std::memcpy(info->name, name.data(), length);
  info->name[length] = '\0';
}

void FillInfo(VFileInfo* info, const port::DirectoryEntry& entry) {
  CopyName(info, entry.name);
  info->fileSize = static_cast<uint32_t>(entry.size);
  info->nameIndex = 0;
  info->attributes = entry.attributes;
  info->compressedUnitSize = 0;
  info->rwFilterID = 0;
}

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

// The iterator owns the search from here on and keeps it until FindClose deletes the iterator.
WinFileIterator::WinFileIterator(std::unique_ptr<port::DirectorySearch> search) : m_search(std::move(search)) {}
WinFileIterator::~WinFileIterator() = default;

WinFileSys::WinFileSys(HandleAllocator* rootAllocator, HandleAllocator* fileAllocator, FileCaches* caches)
    : m_caches(caches), m_rootAllocator(rootAllocator), m_fileAllocator(fileAllocator) {}

WinFileSys::~WinFileSys() {
  // Unload asserts that something is loaded, so it may not be called unconditionally.
  if (m_loaded) Unload();
}

// Checks the path and joins it to the root. "\a\b" passes, "\a\..\b" is refused for its ".." and
// any path with a colon is refused outright. On failure fullPath is left alone and the error is
// set, so callers just return.
bool WinFileSys::MakeFullPath(const std::string& path, std::string& fullPath) const {
  assert(!path.empty() && path[0] == '\\');
  // Repeats the asserted conditions because an assert disappears in builds with NDEBUG.
  bool safe = !path.empty() && IsSlash(path[0]) && path.find(':') == std::string::npos;
  // Components between separators; a single trailing separator ends the last one.
  for (size_t start = 1; safe && start < path.size();) {
    size_t end = start;
    while (end < path.size() && !IsSlash(path[end])) ++end;
    const std::string_view component(path.data() + start, end - start);
    // An empty component is refused only at the very start, so "\\a" fails while "\a\\b" passes.
    if ((component.empty() && start == 1) || IsDotComponent(component)) safe = false;
    start = end + 1;
  }
  if (!safe) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  // A lone separator means the root folder itself and has nothing to join.
  fullPath = path.size() == 1 ? m_rootPath : JoinPath(m_rootPath, path, '\\');
  return true;
}

// The pointer refers into m_openedFiles and goes stale once CloseFile or Unload removes the entry.
// Null means an unknown handle; setting the error is left to the caller.
WinFileSys::OpenedFileInfo* WinFileSys::FindOpened(uint32_t file) {
  const auto it = m_openedFiles.find(file);
  return it == m_openedFiles.end() ? nullptr : &it->second;
}

// Seeking to the end moves the system's file position. That does not disturb readers, because
// Fetch and FetchInto read at explicit offsets and the reader's position is kept in
// OpenedFileInfo.
int64_t WinFileSys::CurrentSize(IOHandle file) { return m_io.SeekFile(file, 0, 2); }

// The unnamed parameters are ignored. Members change only after both checks pass, so a refused
// path leaves the object unloaded.
uint32_t WinFileSys::Load(const std::string& path, const char*, uint32_t, bool, uint32_t*) {
  assert(!path.empty() && !m_loaded);
  if (!PathExists(path)) {
    SetLastError(VFS_ERROR_NOT_FOUND);
    return VFS_INVALID_HANDLE_VALUE;
  }
  if (!DirectoryExists(path)) {
    SetLastError(VFS_ERROR_NOT_A_DIRECTORY);
    return VFS_INVALID_HANDLE_VALUE;
  }
  m_rootPath = path;
  m_vfsRoot = m_rootAllocator->Allocate();
  m_loaded = true;
  return m_vfsRoot;
}

bool WinFileSys::Unload() {
  assert(m_loaded);
  m_loaded = false;
  // Handles the user never closed are closed and released here. Iterators are not tracked, so each
  // still needs its own FindClose.
  for (auto& [handle, opened] : m_openedFiles) {
    if (opened.file != nullptr) m_io.CloseFile(opened.file);
    m_fileAllocator->Release(handle);
  }
  m_openedFiles.clear();
  m_rootAllocator->Release(m_vfsRoot);
  m_vfsRoot = 0;
  m_rootPath.clear();
  return true;
}

uint32_t WinFileSys::OpenFile(const std::string& path) {
  std::string fullPath;
  if (!MakeFullPath(path, fullPath)) return VFS_INVALID_HANDLE_VALUE;
  IOHandle file = m_io.OpenFile(fullPath, true, false, kOpenExisting);
  if (file == nullptr) return VFS_INVALID_HANDLE_VALUE;
  // The handle is allocated only once the file is open, so the failure paths above have nothing to
  // release. Opening one path twice gives two handles with separate positions.
  const uint32_t handle = m_fileAllocator->Allocate();
  m_openedFiles.emplace(handle, OpenedFileInfo{path, file, 0});
  return handle;
}

bool WinFileSys::CloseFile(uint32_t file) {
  assert(file != VFS_INVALID_HANDLE_VALUE);
  const auto it = m_openedFiles.find(file);
  if (it == m_openedFiles.end()) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  assert(it->second.file != nullptr);
  m_io.CloseFile(it->second.file);
  // The entry leaves the map before its number returns to the allocator, so a number handed out
  // again cannot meet its old entry.
  m_openedFiles.erase(it);
  m_fileAllocator->Release(file);
  return true;
}

uint32_t WinFileSys::GetFileSize(uint32_t file) {
  assert(file != VFS_INVALID_HANDLE_VALUE);
  const OpenedFileInfo* opened = FindOpened(file);
  if (opened == nullptr) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return VFS_INVALID_SIZE;
  }
  const int64_t size = CurrentSize(opened->file);
  return size < 0 ? VFS_INVALID_SIZE : static_cast<uint32_t>(size);
}

uint32_t WinFileSys::GetFileSize(const std::string& path) {
  std::string fullPath;
  if (!MakeFullPath(path, fullPath)) return VFS_INVALID_SIZE;
  // The file is opened just to measure it, so this needs read access and not mere existence. No
  // handle is allocated.
  IOHandle file = m_io.OpenFile(fullPath, true, false, kOpenExisting);
  if (file == nullptr) return VFS_INVALID_SIZE;
  const int64_t size = m_io.GetFileSize(file);
  m_io.CloseFile(file);
  return size < 0 ? VFS_INVALID_SIZE : static_cast<uint32_t>(size);
}

bool WinFileSys::ReadFile(uint32_t file, void* buffer, uint32_t sizeToRead, uint32_t* sizeRead) {
  assert(file != VFS_INVALID_HANDLE_VALUE && buffer != nullptr && sizeRead != nullptr && sizeToRead != 0);
  *sizeRead = 0;
  OpenedFileInfo* opened = FindOpened(file);
  if (opened == nullptr) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  const int64_t size64 = CurrentSize(opened->file);
  if (size64 < 0) return false;
  // Positions are 32-bit: a larger file is readable up to its first 4 GiB.
  const auto size = static_cast<uint32_t>(std::min<int64_t>(size64, VFS_INVALID_SIZE));
  // Reading at or past the end succeeds with zero bytes. The test also protects the unsigned
  // subtraction below: size 10 and position 12 would wrap to a huge count.
  if (opened->position >= size) return true;
  // With size 100 and position 90, a request for 64 bytes is cut to 10.
  const uint32_t count = std::min(sizeToRead, size - opened->position);
  DataFetcher fetcher(m_caches, this, m_vfsRoot);
  // The file pointer itself serves as the file index; Fetch and FetchInto cast it back to a
  // handle.
  const bool ok = fetcher.Fetch(reinterpret_cast<uintptr_t>(opened->file), 0, size, buffer, opened->position,
                                count, *sizeRead);
  // The position moves only on success and by the bytes delivered, so a failed read can be
  // repeated from the same place.
  if (ok) opened->position += *sizeRead;
  return ok;
}

bool WinFileSys::Fetch(uint64_t fileIndex, uint32_t offset, uint32_t size, Buffer& out, uint32_t& offsetReturn) {
  assert(fileIndex != 0 && size != 0);
  IOHandle file = reinterpret_cast<IOHandle>(static_cast<uintptr_t>(fileIndex));
  if (!out.SetBufferSize(size)) return false;
  uint32_t got = 0;
  if (!m_io.ReadFileAt(file, offset, out.GetData(), size, &got)) return false;
  // A shorter read is accepted and recorded through SetDataSize, but no bytes at all would pass
  // for success with an empty buffer, so it is made an error.
  if (got == 0) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  out.SetDataSize(got);
  // The data starts exactly at the requested offset, with no rounding to a block.
  offsetReturn = offset;
  return true;
}

// Reads straight into the caller's memory. There is no way to return a count, so unlike Fetch it
// must deliver all size bytes or fail.
IDataFetcherIO::DirectFetch WinFileSys::FetchInto(uint64_t fileIndex, uint32_t offset, uint32_t size,
                                                  uint8_t* destination) {
  assert(fileIndex != 0 && size != 0);
  IOHandle file = reinterpret_cast<IOHandle>(static_cast<uintptr_t>(fileIndex));
  uint32_t got = 0;
  if (!m_io.ReadFileAt(file, offset, destination, size, &got)) return DirectFetch::kFailed;
  if (got != size) {  // the file shrank since its size was taken
    SetLastError(VFS_ERROR_READ);
    return DirectFetch::kFailed;
  }
  return DirectFetch::kDone;
}

int32_t WinFileSys::SeekFile(uint32_t file, int32_t offset, int32_t origin) {
  assert(file != VFS_INVALID_HANDLE_VALUE && origin >= 0 && origin <= 2);
  OpenedFileInfo* opened = FindOpened(file);
  if (opened == nullptr) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return -1;
  }
  int64_t base = 0;
  if (origin == 1) base = opened->position;
  if (origin == 2) {
    base = CurrentSize(opened->file);
    if (base < 0) return -1;
  }
  // The sum is taken in 64 bits so it cannot wrap before the range check. From position 100, an
  // offset of -30 gives 70, while -150 gives -50 and is refused with the position unchanged. A
  // position past the end is allowed; ReadFile then delivers nothing.
  const int64_t position = base + offset;
  if (position < 0 || position > static_cast<int64_t>(UINT32_MAX)) return -1;
  opened->position = static_cast<uint32_t>(position);
  return static_cast<int32_t>(opened->position);
}

bool WinFileSys::FileExists(const std::string& path) {
  std::string fullPath;
  // A folder counts as existing too, since PathExists does not tell the two apart.
  return MakeFullPath(path, fullPath) && PathExists(fullPath);
}

bool WinFileSys::GetFileInfo(const std::string& path, VFileInfo* info) {
  assert(!path.empty() && info != nullptr);
  std::string fullPath;
  if (!MakeFullPath(path, fullPath)) return false;
  if (!PathExists(fullPath)) {
    SetLastError(VFS_ERROR_NOT_FOUND);
    return false;
  }
  // The name is taken from the given path, not from the disk, so it keeps the caller's spelling.
  CopyName(info, GetFileName(path));
  info->nameIndex = 0;
  info->compressedUnitSize = 0;
  info->rwFilterID = 0;
  info->attributes = m_io.GetAttributes(fullPath);
  if (info->attributes == 0xFFFFFFFF) return false;
  // Folders return here with size 0, before the code below tries to open the path as a file.
  if ((info->attributes & VFS_ATTRIBUTE_DIRECTORY) != 0) {
    info->fileSize = 0;
    return true;
  }
  // Set ahead of the open so that a later failure leaves an invalid size beside the attributes
  // already filled in.
  info->fileSize = VFS_INVALID_SIZE;
  IOHandle file = m_io.OpenFile(fullPath, true, false, kOpenExisting);
  if (file == nullptr) return false;
  const int64_t size = m_io.GetFileSize(file);
  m_io.CloseFile(file);
  if (size < 0) return false;
  info->fileSize = static_cast<uint32_t>(size);
  return true;
}

IFileIterator* WinFileSys::FindFirstChild(const std::string& path, VFileInfo* info) {
  assert(!path.empty() && info != nullptr);
  std::string fullPath;
  if (!MakeFullPath(path, fullPath)) return nullptr;
  std::unique_ptr<port::DirectorySearch> search = port::DirectorySearch::Open(fullPath.c_str());
  if (search == nullptr) return nullptr;
  port::DirectoryEntry entry;
  // Passes over "." and ".." to the first real child. An empty folder runs out of entries and
  // returns null, just like a folder that cannot be opened; the search is then freed by its
  // unique_ptr.
  do {
    if (!search->Next(entry)) return nullptr;
  } while (IsDotEntry(entry.name));
  FillInfo(info, entry);
  // Ownership goes to the caller, who must hand the iterator to FindClose.
  return new WinFileIterator(std::move(search));
}

bool WinFileSys::FindNextChild(IFileIterator* iterator, VFileInfo* info) {
  assert(iterator != nullptr && info != nullptr);
  // The cast is unchecked, so the iterator must come from FindFirstChild of this class. When no
  // entry is left, info keeps its previous contents.
  port::DirectorySearch* search = static_cast<WinFileIterator*>(iterator)->Search();
  if (search == nullptr) return false;
  port::DirectoryEntry entry;
  if (!search->Next(entry)) return false;
  FillInfo(info, entry);
  return true;
}

bool WinFileSys::FindClose(IFileIterator* iterator) {
  assert(iterator != nullptr);
  delete iterator;
  return true;
}

bool WinFileSys::CreateFile(const std::string& path, bool isDirectory, uint32_t, uint32_t) {
  std::string fullPath;
  if (!MakeFullPath(path, fullPath)) return false;
  // Tested separately to give its own error code; a failing kCreateNew open would report only a
  // create error.
  if (PathExists(fullPath)) {
    SetLastError(VFS_ERROR_ALREADY_EXISTS);
    return false;
  }
  if (isDirectory) {
    if (!port::MakeDirectory(fullPath.c_str())) {
      SetLastError(VFS_ERROR_CREATE_FILE);
      return false;
    }
    return true;
  }
  // The new file is left empty, which is the state WriteFile requires before it fills one.
  IOHandle file = m_io.OpenFile(fullPath, false, true, kCreateNew);
  if (file == nullptr) return false;
  m_io.CloseFile(file);
  return true;
}

bool WinFileSys::WriteFile(const std::string& path, const Buffer& data) {
  assert(!path.empty() && data.GetDataSize() != 0);
  std::string fullPath;
  if (!MakeFullPath(path, fullPath)) return false;
  IOHandle file = m_io.OpenFile(fullPath, false, true, kOpenExisting);
  if (file == nullptr) return false;
  bool ok = false;
  // Only an empty file may be written. A negative size enters neither branch and leaves ok false,
  // with the error already set by the IO.
  const int64_t size = m_io.GetFileSize(file);
  if (size > 0) {
    SetLastError(VFS_ERROR_FILE_HAS_DATA);
  } else if (size == 0) {
    uint32_t written = 0;
    ok = m_io.WriteFile(file, data.GetData(), data.GetDataSize(), &written);
    // A short write counts as failure, but its bytes stay in the file, so a second attempt is
    // refused as having data until the file is deleted and created again.
    if (ok && written != data.GetDataSize()) {
      SetLastError(VFS_ERROR_WRITE);
      ok = false;
    }
  }
  // A failed close of a written file may have lost the data.
  if (!m_io.CloseFile(file)) ok = false;
  return ok;
}

bool WinFileSys::DeleteFile(const std::string& path) {
  std::string fullPath;
  if (!MakeFullPath(path, fullPath)) return false;
  if (!PathExists(fullPath)) {
    SetLastError(VFS_ERROR_NOT_FOUND);
    return false;
  }
  // Folders and files need different system calls, so the kind is looked up first. Open handles in
  // m_openedFiles are not consulted.
  const bool removed = DirectoryExists(fullPath) ? port::RemoveDirectory(fullPath.c_str())
                                                 : port::RemoveFile(fullPath.c_str());
  if (!removed) {
    SetLastError(VFS_ERROR_DELETE);
    return false;
  }
  return true;
}

}  // namespace kyrrel
