// Library-wide state and conventions shared by every component of Kyrrel: the last
// error, the diagnostic log, and the limits of the public interface.
#pragma once

#include <cstdint>

#include "kyrrel/vfs.h"

namespace kyrrel {

// Longest path argument accepted at the interface, in bytes (without the terminator).
inline constexpr uint32_t kMaxPathLength = 511;

// The library-wide last error. Unsynchronised by contract (a caller reads whatever
// failure happened last anywhere); stored atomically so that concurrent use is not a
// data race.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// Saves the last error on construction and puts it back on destruction, for the
// operations that must leave it as they found it.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : saved_(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(saved_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  uint32_t saved_;
};

// While alive, the calling thread's failures stay its own: last errors go to a slot of
// this thread (GetLastError reads it back) and diagnostics are dropped. For work the
// caller did not ask for (decoding ahead of a reader), whose failures the caller meets,
// if at all, when it reads that data itself.
class QuietThreadScope {
 public:
  QuietThreadScope();
  ~QuietThreadScope();
  QuietThreadScope(const QuietThreadScope&) = delete;
  QuietThreadScope& operator=(const QuietThreadScope&) = delete;

 private:
  bool m_wasQuiet;
  uint32_t m_savedError;
};

}  // namespace kyrrel

// Diagnostics: one line on the debugger output, "[VFS][ERROR]" or "[VFS][TRACE]"
// followed by the printf-formatted message. The message is formatted into 1024 bytes
// and the line into another 1024; anything longer is cut to fit.
void VFSLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VFSLogTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
