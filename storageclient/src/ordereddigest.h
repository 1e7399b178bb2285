// The MD5 of a file whose pieces are written at once by several transfers, taken in file
// order as they are written. The bytes at the hashed frontier are hashed as they arrive,
// on the thread that writes them; bytes that arrived ahead of the frontier are read back
// from the file (usually still in the page cache) once the frontier reaches them, by the
// thread that moved it there. Nothing is read back twice, and a whole file whose pieces
// arrive in order is never read back at all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "storageclient/digest.h"

namespace Nimbra::HttpClient {

class OrderedDigest {
 public:
  // The file at path (readable) has size bytes in pieces that begin at pieceStarts
  // (ascending, the first 0). False from Ready when the file cannot be read back.
  OrderedDigest(const std::string& path, uint64_t size, std::vector<uint64_t> pieceStarts);
  ~OrderedDigest();
  OrderedDigest(const OrderedDigest&) = delete;
  OrderedDigest& operator=(const OrderedDigest&) = delete;
  bool Ready() const { return m_readBack != nullptr; }

  // size bytes at offset, the next bytes of piece, have reached the file (not a buffer of
  // it): offset is where the piece's written bytes end. data holds the same bytes.
  // Thread-safe; pieces are written by one thread each at a time.
  void Written(size_t piece, uint64_t offset, const char* data, size_t size);
  // Where the written bytes of piece end (its start when none are written).
  uint64_t WrittenEnd(size_t piece) const;
  // The digest once every piece is written whole; empty when a byte was missing or could
  // not be read back. Once only, after the writers have ended.
  std::string Finish();

 private:
  // Hashes what is already written from the frontier on, piece after piece, until the
  // frontier reaches bytes not yet written. Called with the lock held and m_busy set.
  void CatchUp(std::unique_lock<std::mutex>& lock);

  const uint64_t m_size;
  const std::vector<uint64_t> m_starts;
  std::vector<uint64_t> m_ends;  // written end of each piece
  mutable std::mutex m_lock;
  uint64_t m_hashed = 0;  // the frontier: every byte before it is hashed
  bool m_busy = false;    // a thread is hashing at the frontier
  bool m_failed = false;
  Md5Stream m_md5;  // touched only by the thread that set m_busy
  std::FILE* m_readBack = nullptr;
  std::vector<char> m_block;
};

}  // namespace Nimbra::HttpClient
