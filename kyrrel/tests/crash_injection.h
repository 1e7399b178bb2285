// Fault injection through the replaceable file calls (port/file.h): counts the calls
// that change files (writes, flushes, truncates, removals and renames) and, at a chosen one, ends the process as a crash would or lets a
// write come back short. It models a process that dies, not a machine that loses power:
// flushes are counted but do not wait for the disk. Meant for a forked child
// (port::RunInChildProcess): the hooks keep their state in globals and are not thread-safe.
#pragma once

#include <cstdint>

#include "port/file.h"
#include "port/process.h"

namespace kyrrel::testing {

// The exit status of a process ended by a planned crash.
inline constexpr int kCrashedStatus = 86;

enum class Fault {
  kNone,         // count only
  kCrashBefore,  // the process ends just before the chosen write, flush, truncate, removal or rename
  kTornWrite,    // the chosen write stores only its first half, then the process ends
  kShortWrite,   // the chosen write stores only its first half and reports success; the process goes on
};

// Calls counted since the hooks were installed.
struct CallCounts {
  uint64_t changes = 0;  // writes (copies inside the system too), flushes, truncates, file removals and renames
  uint64_t writes = 0;
};

namespace crash_injection_detail {

inline Fault g_fault = Fault::kNone;
inline uint64_t g_at = 0;
inline CallCounts g_counts;

inline void CountChange() {
  ++g_counts.changes;
  if (g_fault == Fault::kCrashBefore && g_counts.changes == g_at) port::EndProcessNow(kCrashedStatus);
}

inline bool Write(port::File* file, const void* buffer, uint32_t size, uint32_t* written) {
  CountChange();
  ++g_counts.writes;
  if (g_counts.writes == g_at && (g_fault == Fault::kTornWrite || g_fault == Fault::kShortWrite)) {
    const bool ok = port::DefaultFileCalls().write(file, buffer, size / 2, written);
    if (g_fault == Fault::kTornWrite) port::EndProcessNow(kCrashedStatus);
    return ok;
  }
  return port::DefaultFileCalls().write(file, buffer, size, written);
}

// A copy inside the system writes like a write: counted as one, torn in the middle.
inline bool CopyRange(port::File* from, uint64_t fromOffset, port::File* to, uint64_t toOffset, uint64_t size,
                      uint64_t* copied) {
  CountChange();
  ++g_counts.writes;
  if (g_counts.writes == g_at && (g_fault == Fault::kTornWrite || g_fault == Fault::kShortWrite)) {
    const bool ok = port::DefaultFileCalls().copyRange(from, fromOffset, to, toOffset, size / 2, copied);
    if (g_fault == Fault::kTornWrite) port::EndProcessNow(kCrashedStatus);
    return ok;
  }
  return port::DefaultFileCalls().copyRange(from, fromOffset, to, toOffset, size, copied);
}

// Counted, not forwarded: a process that dies keeps everything it wrote (the system's
// cache outlives it), so forcing data to the disk changes nothing these faults can show;
// what it would change, a power cut, is out of their reach.
inline bool Flush(port::File*) {
  CountChange();
  return true;
}

inline bool Truncate(port::File* file) {
  CountChange();
  return port::DefaultFileCalls().truncate(file);
}

inline bool RemoveFile(const char* path) {
  CountChange();
  return port::DefaultFileCalls().removeFile(path);
}

inline bool Rename(const char* from, const char* to) {
  CountChange();
  return port::DefaultFileCalls().rename(from, to);
}

}  // namespace crash_injection_detail

// Replaces write, copyRange, flush, truncate, removeFile and rename of port::CurrentFileCalls() and resets
// the counts. `at` is the 1-based ordinal of the call the fault hits: among all counted
// calls for kCrashBefore, among writes for kTornWrite and kShortWrite; ignored for kNone.
inline void InstallFaultHooks(Fault fault, uint64_t at) {
  namespace d = crash_injection_detail;
  d::g_fault = fault;
  d::g_at = at;
  d::g_counts = CallCounts{};
  port::FileCalls& calls = port::CurrentFileCalls();
  calls.write = d::Write;
  calls.copyRange = d::CopyRange;
  calls.flush = d::Flush;
  calls.truncate = d::Truncate;
  calls.removeFile = d::RemoveFile;
  calls.rename = d::Rename;
}

inline CallCounts CountedCalls() { return crash_injection_detail::g_counts; }

}  // namespace kyrrel::testing
