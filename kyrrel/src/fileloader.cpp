#include "fileloader.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "buffer.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

constexpr uint32_t kPassSize = 1048576;
constexpr uint32_t kWaitMilliseconds = 100;

}  // namespace

FileLoader::FileLoader() = default;

FileLoader::~FileLoader() {
  if (m_inited) Uninit();
}

bool FileLoader::Init(IPreLoadReader* reader) {
  m_reader = reader;
  m_stop = false;
  try {
    m_thread = std::thread(&FileLoader::ThreadMain, this);
  } catch (const std::system_error&) {
    return false;
  }
  m_inited = true;
  return true;
}

bool FileLoader::Uninit() {
  m_inited = false;
  if (!m_thread.joinable()) return true;
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
    m_event.Set();  // wake the thread now rather than at the end of its timed wait
  }
  // m_lock must be free here, as the thread has to take it to see m_stop.
  m_thread.join();
  std::lock_guard lock(m_lock);
  m_index.clear();
  m_queue.clear();
  // A pause still open is dropped, so that a later Init starts active.
  m_active = true;
  UpdateEvent();
  return true;
}

void FileLoader::AddPreLoad(const std::string& filePath, uint32_t fileSize) {
  std::lock_guard lock(m_lock);
  if (m_index.find(filePath) != m_index.end()) return;
  VFSLogTrace("添加预加载文件%s，文件大小: %u", filePath.c_str(), fileSize);
  m_queue.push_back(PreLoadInfo{filePath, false, fileSize, 0});
  // List iterators survive insertions and the removal of other entries, so the index can hold
  // them.
  m_index.emplace(m_queue.back().filePath, std::prev(m_queue.end()));
  UpdateEvent();
}

// Does not wait: a pass already under way runs to its end. Pauses are not counted, so a single
// Resume ends them all.
bool FileLoader::Pause() {
  if (!m_hasWork.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(m_lock);
  m_active = false;
  UpdateEvent();
  return true;
}

void FileLoader::Resume() {
  std::lock_guard lock(m_lock);
  m_active = true;
  UpdateEvent();
}

void FileLoader::UpdateEvent() {
  m_hasWork.store(!m_queue.empty(), std::memory_order_release);
  if (m_active && !m_queue.empty())
    m_event.Set();
  else
    m_event.Reset();
}

void FileLoader::ThreadMain() {
  VFSLogTrace("预加载线程启动");
  Buffer buffer;  // kept for the life of the thread
  for (;;) {
    const bool signalled = m_event.Wait(kWaitMilliseconds);
    PreLoadInfo* front = nullptr;
    {
      std::lock_guard lock(m_lock);
      if (m_stop) {
        VFSLogTrace("预加载线程正常退出");
        return;
      }
      if (!signalled) continue;
      // Finished entries go at the start of a later round. A file of 2.5 MiB takes passes of
      // 1048576, 1048576 and 524288 bytes when each reads in full; then loadedSize reaches
      // fileSize and the entry is dropped here.
      while (!m_queue.empty() && (m_queue.front().failed || m_queue.front().loadedSize >= m_queue.front().fileSize)) {
        m_index.erase(m_queue.front().filePath);
        m_queue.pop_front();
      }
      if (m_queue.empty()) {
        UpdateEvent();
        continue;
      }
      // Entries are only appended by other threads, so the front stays put without the lock.
      front = &m_queue.front();
    }
    if (buffer.GetBufferSize() == 0 && !buffer.SetBufferSize(kPassSize)) {
      VFSLogError("预加载线程异常退出，错误码为%u", GetLastError());
      return;
    }
    if (LoadPass(*front, buffer.GetData())) {
      VFSLogTrace("预加载文件%s成功", front->filePath.c_str());
    } else {
      std::lock_guard lock(m_lock);
      VFSLogError("预加载文件%s失败", front->filePath.c_str());
      front->failed = true;
    }
  }
}

bool FileLoader::LoadPass(PreLoadInfo& entry, uint8_t* buffer) {
  const uint32_t toRead = std::min(entry.fileSize - entry.loadedSize, kPassSize);
  const uint32_t file = m_reader->OpenForPreLoad(entry.filePath);
  if (file == VFS_INVALID_HANDLE_VALUE) return false;
  VFSLogTrace("正在预加载文件%s，加载大小: %u", entry.filePath.c_str(), toRead);
  bool ok = false;
  if (m_reader->SeekForPreLoad(file, entry.loadedSize) == entry.loadedSize) {
    uint32_t sizeRead = 0;
    // A pass that reads nothing (the file shrank since it was queued) fails, so the
    // entry is dropped instead of being retried forever.
    ok = m_reader->ReadForPreLoad(file, buffer, toRead, &sizeRead) && sizeRead > 0;
    if (ok) entry.loadedSize += sizeRead;
  }
  m_reader->CloseForPreLoad(file);
  return ok;
}

}  // namespace kyrrel
