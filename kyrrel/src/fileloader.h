// The preload thread of one VFS instance: reads queued files in the background, in passes
// of at most 1 MiB, so that their blocks are in the block cache before the caller asks
// for them. The bytes themselves are dropped. A caller's ReadFile pauses the thread.
//
// Locks: the queue lock may be taken while the instance lock is held, never the
// reverse; the thread takes the instance lock (through the reader's calls) anew for every
// pass and never while it holds the queue lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "preloadreader.h"
#include "tools.h"
#include "win32event.h"

namespace kyrrel {

class FileLoader {
 public:
  FileLoader();
  ~FileLoader();
  FileLoader(const FileLoader&) = delete;
  FileLoader& operator=(const FileLoader&) = delete;

  // Starts the thread, which reads through reader. REQUIRES: not initialised.
  bool Init(IPreLoadReader* reader);
  // Stops the thread (waiting for a pass in progress) and empties the queue.
  // REQUIRES: initialised. The caller must not hold the instance lock.
  bool Uninit();
  bool IsInited() const { return m_inited; }

  // Queues an absolute namespace path of fileSize bytes; nothing happens when the path
  // is queued already (ASCII case ignored). REQUIRES: non-empty path, fileSize != 0.
  void AddPreLoad(const std::string& filePath, uint32_t fileSize);
  // Holds the thread back while a caller reads; false (and nothing to resume) when the
  // queue is empty, so that reads without preloading pay no synchronisation.
  bool Pause();
  void Resume();

 private:
  struct PreLoadInfo {
    std::string filePath;
    bool failed = false;
    uint32_t fileSize = 0;
    uint32_t loadedSize = 0;
  };

  void ThreadMain();
  // Reads the next piece of entry; false when the pass failed.
  bool LoadPass(PreLoadInfo& entry, uint8_t* buffer);
  void UpdateEvent();  // REQUIRES: m_lock held

  std::list<PreLoadInfo> m_queue;
  std::map<std::string, std::list<PreLoadInfo>::iterator, FilePathLessCompare> m_index;
  IPreLoadReader* m_reader = nullptr;
  std::mutex m_lock;
  bool m_active = true;
  Win32Event m_event{true, false};
  std::thread m_thread;
  bool m_inited = false;
  bool m_stop = false;
  std::atomic<bool> m_hasWork{false};  // the queue is not empty (set and cleared under m_lock)
};

}  // namespace kyrrel
