// Decodes compressed units of one read-only package on helper threads ahead of a reader
// that goes through the package in data order, so that inflating runs on several cores
// while the reader copies. The reader hands over a unit's stored bytes (read under the
// owner's lock, as every package read is); a helper decodes them with codecs of its own
// and keeps the plain bytes until the reader takes them or the unit is dropped. Helpers
// touch nothing but the units and their codecs, and run quiet (QuietThreadScope): a
// unit that does not decode is simply not there, and the reader's own decode of it then
// reports the failure as always.
//
// Thread safety: every operation is called by one thread at a time
// (the package's owner serialises them).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "buffer.h"

namespace kyrrel {

class UnitReadAhead {
 public:
  // helpers = 0: one fewer than the machine's cores, at most kMaxHelpers.
  explicit UnitReadAhead(unsigned helpers = 0);
  ~UnitReadAhead();  // drops every unit and stops the helpers
  UnitReadAhead(const UnitReadAhead&) = delete;
  UnitReadAhead& operator=(const UnitReadAhead&) = delete;

  static constexpr unsigned kMaxHelpers = 8;

  // Whether there are helpers at all (none on a machine with one core).
  bool Enabled() const { return !m_helpers.empty(); }
  size_t Helpers() const { return m_helpers.size(); }
  // Units are named by the place of their file in the package's data order and their
  // number in the file, so that what a reader has gone past can be dropped at once.
  using Key = std::pair<uint32_t, uint32_t>;

  // Queues a unit: its stored bytes and the plain size they must decode to with codec
  // rwFilterID. A unit already queued is left as it is. Helpers that sleep start on it
  // at the next Wake (waking costs a system call, so a batch shares one).
  void Submit(Key unit, uint8_t rwFilterID, Buffer stored, uint32_t plainSize);
  void Wake();
  // Takes a submitted unit: waits until it is decoded, then moves its plain bytes into
  // out and returns true; false when it was never submitted, is not started yet or did
  // not decode (out is then untouched; the caller decodes it itself). The unit is
  // forgotten either way.
  bool Take(Key unit, Buffer& out);
  // Forgets every unit before `unit` (the reader has gone past them), or every unit.
  void DropBefore(Key unit);
  void Clear();
  // Units submitted and not yet taken or dropped.
  size_t Pending() const;

 private:
  struct Unit {
    uint8_t rwFilterID = 0;
    uint32_t plainSize = 0;
    Buffer stored;
    Buffer plain;
    bool done = false;
    bool ok = false;
  };
  struct Codecs;

  void HelperMain();

  std::vector<std::thread> m_helpers;
  mutable std::mutex m_lock;
  std::condition_variable m_work;  // a unit was queued, or stop
  std::condition_variable m_done;  // a unit was decoded
  std::map<Key, std::shared_ptr<Unit>> m_units;
  std::deque<std::shared_ptr<Unit>> m_queue;
  bool m_stop = false;
  size_t m_sleeping = 0;       // helpers waiting for work
  bool m_readerWaits = false;  // Take waits for a unit
};

}  // namespace kyrrel
