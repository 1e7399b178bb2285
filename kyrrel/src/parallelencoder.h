// Compresses pieces of file data on every core: the calling thread and one helper thread
// per further core, each with codecs of its own (the filters keep state between calls
// and are not thread-safe). A package stores a file compressed in units, or a batch of
// files, through it. Encode is called by one thread at a time (the package's owner
// serialises its calls); the helpers touch nothing but the pieces and their codecs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "buffer.h"

namespace kyrrel {

class ParallelEncoder {
 public:
  struct Piece {
    uint8_t rwFilterID = 0;  // a file codec of the codec table
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    Buffer output;       // the stored form, when encoded
    uint32_t error = 0;  // the last-error code of a piece that failed
  };

  ParallelEncoder();
  ~ParallelEncoder();  // stops the helpers
  ParallelEncoder(const ParallelEncoder&) = delete;
  ParallelEncoder& operator=(const ParallelEncoder&) = delete;

  // Encodes every piece. True when all succeeded; otherwise the last error is the code
  // of the first piece (in order) that failed.
  bool Encode(std::vector<Piece>& pieces);
  // Encodes every piece on the calling thread alone, with codecs of that thread: for a
  // write that compresses outside its package's lock. Same result as Encode.
  static bool EncodeHere(std::vector<Piece>& pieces);

 private:
  struct Codecs;
  static void EncodePiece(Codecs& codecs, Piece& piece);
  // False, with the code as last error, when a piece (the first in order) failed.
  static bool ReportFirstError(const std::vector<Piece>& pieces);
  void StartHelpers();
  void HelperMain(Codecs* codecs);
  // Claims and encodes pieces of the current batch until none is left.
  void Drain(Codecs& codecs);

  std::unique_ptr<Codecs> m_own;  // the calling thread's
  std::vector<std::unique_ptr<Codecs>> m_helperCodecs;
  std::vector<std::thread> m_helpers;
  std::mutex m_lock;
  std::condition_variable m_wake;  // a batch is there, or stop
  std::condition_variable m_done;  // a helper finished its share
  std::vector<Piece>* m_batch = nullptr;
  uint64_t m_generation = 0;
  size_t m_busyHelpers = 0;
  bool m_stop = false;
  std::atomic<size_t> m_next{0};
};

}  // namespace kyrrel
