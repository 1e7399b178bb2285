// Flushes a package file that is being written while the writer goes on, on a thread of
// its own, each time a share of bytes has been handed to write-back. A flush has to wait
// for every written byte to reach the disk (on a virtual disk, the host's cache too),
// and that time grows with the bytes written since the last flush: flushing along the
// way lets the disk take the data while the writer still produces more, so the save's
// own flush finds little left. The save's flush stays what makes the package durable.
//
// The owner calls Written and Finish from one thread (under its owner's lock); the
// flushes themselves run on the flusher's thread, started on the first one. The IO
// must outlive the flusher and the file stay open until Finish returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vfs_io.h"

namespace kyrrel {

class EarlyFlusher {
 public:
  static constexpr uint64_t kDefaultShare = uint64_t{32} << 20;

  EarlyFlusher(VFS_IO& io, IOHandle file, uint64_t share = kDefaultShare);
  ~EarlyFlusher();  // Finish, the outcome unheard
  EarlyFlusher(const EarlyFlusher&) = delete;
  EarlyFlusher& operator=(const EarlyFlusher&) = delete;

  // bytes more were handed to write-back. Never waits for a flush.
  void Written(uint64_t bytes);
  // Ends the thread once every flush asked for is over. False when a flush failed: its
  // write-back error may have been reported to that flush alone, so the save that
  // follows must fail even when its own flush succeeds. Later calls give the same answer.
  bool Finish();

 private:
  void Run(const std::stop_token& stop);

  VFS_IO& m_io;
  const IOHandle m_file;
  uint64_t m_share;
  uint64_t m_unflushed = 0;  // bytes written since the last flush was asked for
  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  bool m_flushAsked = false;  // under m_mutex
  bool m_failed = false;      // under m_mutex
  std::jthread m_thread;      // last: stopped and joined before the members above go
};

}  // namespace kyrrel
