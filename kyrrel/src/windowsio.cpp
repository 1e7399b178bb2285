/*
 * Forwards file calls to the port layer and turns a failed call into a library error code through
 * SetLastError. An IOHandle here is a port::File pointer behind an opaque type, which AsFile casts
 * back. Byte counts pass through a local first, so a caller may give a null count pointer, and the
 * count is stored even when the call fails.
 */
#include "windowsio.h"

#include "port/file.h"
#include "tools.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

port::File* AsFile(IOHandle file) { return static_cast<port::File*>(file); }

}  // namespace

IOHandle WindowsIO::OpenFile(const std::string& path, bool read, bool write, uint32_t disposition) {
  // The existence test runs first, so a path that is still free skips the attribute call and
  // cannot fail with its error.
  if (disposition == kCreateAlways && PathExists(path) &&
      !port::SetAttributes(path.c_str(), port::kAttributeNormal)) {
    SetLastError(VFS_ERROR_SET_ATTRIBUTES);
    return nullptr;
  }
  port::File* file = port::OpenFile(path.c_str(), read, write, static_cast<port::Disposition>(disposition));
  if (file == nullptr) {
    // Only kOpenExisting reports an open error; any other disposition, such as kCreateNew, reports
    // a create error.
    SetLastError(disposition == kOpenExisting ? VFS_ERROR_OPEN_FILE : VFS_ERROR_CREATE_FILE);
    return nullptr;
  }
  return file;
}

bool WindowsIO::ReadFile(IOHandle file, void* buffer, uint32_t size, uint32_t* sizeRead) {
  uint32_t count = 0;
  // A read that succeeds with fewer bytes than asked is passed on as success, so callers have to
  // compare the count themselves, as WinFileSys::FetchInto does.
  const bool ok = port::ReadFile(AsFile(file), buffer, size, &count);
  if (sizeRead != nullptr) *sizeRead = count;
  if (!ok) SetLastError(VFS_ERROR_READ);
  return ok;
}

bool WindowsIO::ReadFileAt(IOHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* sizeRead) {
  uint32_t count = 0;
  const bool ok = port::ReadFileAt(AsFile(file), offset, buffer, size, &count);
  if (sizeRead != nullptr) *sizeRead = count;
  if (!ok) SetLastError(VFS_ERROR_READ);
  return ok;
}

bool WindowsIO::ReadFileAtV(IOHandle file, uint64_t offset, const IOSpan* spans, int count, uint32_t* sizeRead) {
  port::ReadSpan pieces[port::kMaxReadSpans];
  // The array on the stack has a fixed size, so this test must stay ahead of the loop that fills
  // it. Longer span lists go to the base class instead.
  if (count > port::kMaxReadSpans) return VFS_IO::ReadFileAtV(file, offset, spans, count, sizeRead);
  for (int i = 0; i < count; ++i) pieces[i] = {spans[i].data, spans[i].size};
  uint32_t total = 0;
  const bool ok = port::ReadFileAtV(AsFile(file), offset, pieces, count, &total);
  if (sizeRead != nullptr) *sizeRead = total;
  if (!ok) SetLastError(VFS_ERROR_READ);
  return ok;
}

bool WindowsIO::WriteFile(IOHandle file, const void* buffer, uint32_t size, uint32_t* sizeWritten) {
  uint32_t count = 0;
  const bool ok = port::WriteFile(AsFile(file), buffer, size, &count);
  if (sizeWritten != nullptr) *sizeWritten = count;
  if (!ok) SetLastError(VFS_ERROR_WRITE);
  return ok;
}

int64_t WindowsIO::SeekFile(IOHandle file, int64_t distance, uint32_t origin) {
  // An origin above 2 has no SeekOrigin value; it skips the call and joins the failure path
  // through -1.
  const int64_t position =
      origin <= 2 ? port::SeekFile(AsFile(file), distance, static_cast<port::SeekOrigin>(origin)) : -1;
  if (position < 0) {
    SetLastError(VFS_ERROR_SEEK);
    return -1;
  }
  return position;
}

bool WindowsIO::CloseFile(IOHandle file) {
  if (!port::CloseFile(AsFile(file))) {
    SetLastError(VFS_ERROR_CLOSE_FILE);
    return false;
  }
  return true;
}

bool WindowsIO::FlushFile(IOHandle file) {
  if (!port::FlushFile(AsFile(file))) {
    SetLastError(VFS_ERROR_FLUSH);
    return false;
  }
  return true;
}

bool WindowsIO::StartWriteback(IOHandle file, uint64_t offset, uint64_t size) {
  if (!port::StartWriteback(AsFile(file), offset, size)) {
    SetLastError(VFS_ERROR_FLUSH);
    return false;
  }
  return true;
}

// Does the same flush as FlushFile but records no error code, so a failure shows only in the
// result.
bool WindowsIO::FlushEarly(IOHandle file) { return port::FlushFile(AsFile(file)); }

bool WindowsIO::CopyRangeFrom(VFS_IO& source, IOHandle from, uint64_t fromOffset, IOHandle to, uint64_t toOffset,
                              uint64_t size) {
  // The handle from may be cast to port::File only if source is a WindowsIO too. Another IO's
  // handle can be of a different type, so that case goes to the base class.
  if (dynamic_cast<WindowsIO*>(&source) == nullptr) return VFS_IO::CopyRangeFrom(source, from, fromOffset, to, toOffset, size);
  uint64_t copied = 0;
  // The call can succeed with copied below size, hence the second test. Bytes already copied are
  // not taken back.
  if (!port::CopyFileRange(AsFile(from), fromOffset, AsFile(to), toOffset, size, &copied) || copied != size) {
    SetLastError(VFS_ERROR_WRITE);
    return false;
  }
  return true;
}

bool WindowsIO::Truncate(IOHandle file) {
  if (!port::TruncateFile(AsFile(file))) {
    SetLastError(VFS_ERROR_TRUNCATE);
    return false;
  }
  return true;
}

uint32_t WindowsIO::GetAttributes(const std::string& path) {
  const uint32_t attributes = port::GetAttributes(path.c_str());
  // The invalid value is still returned along with the error code, and callers test for it.
  if (attributes == port::kInvalidAttributes) SetLastError(VFS_ERROR_GET_ATTRIBUTES);
  return attributes;
}

bool WindowsIO::SetAttributes(const std::string& path, uint32_t attributes) {
  if (!port::SetAttributes(path.c_str(), attributes)) {
    SetLastError(VFS_ERROR_SET_ATTRIBUTES);
    return false;
  }
  return true;
}

}  // namespace kyrrel
