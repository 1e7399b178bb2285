#include "parallelencoder.h"

#include <algorithm>
#include <map>

#include "codectable.h"
#include "kyrrel/vfs.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

// Helpers beyond this count would mostly wait for the disk.
constexpr unsigned kMaxHelpers = 7;

}  // namespace

// One thread's filters, made from the codec table on first use of each id. A filter is
// made again when its row now names another factory (a row taken out and added anew).
struct ParallelEncoder::Codecs {
  struct Made {
    std::unique_ptr<IRWFilter> (*make)() = nullptr;
    std::unique_ptr<IRWFilter> filter;
  };
  std::map<uint32_t, Made> filters;

  IRWFilter* For(uint32_t id) {
    const std::optional<CodecRow> row = FindCodec(id);
    if (!row || !row->fileCodec) return nullptr;
    Made& made = filters[id];
    if (made.make != row->make) made = {row->make, row->make()};
    return made.filter.get();
  }
};

ParallelEncoder::ParallelEncoder() : m_own(std::make_unique<Codecs>()) {}

ParallelEncoder::~ParallelEncoder() {
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  for (std::thread& helper : m_helpers) helper.join();
}

void ParallelEncoder::StartHelpers() {
  // hardware_concurrency may return 0. The caller counts as one worker: 4 cores give 3 helpers, 16
  // give 7, and a single core gives none.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned helpers = std::min(cores - 1, kMaxHelpers);
  for (unsigned i = 0; i < helpers; ++i) {
    m_helperCodecs.push_back(std::make_unique<Codecs>());
    try {
      m_helpers.emplace_back(&ParallelEncoder::HelperMain, this, m_helperCodecs.back().get());
    } catch (const std::system_error&) {
      m_helperCodecs.pop_back();  // fewer helpers: the work is done all the same
      break;
    }
  }
}

void ParallelEncoder::EncodePiece(Codecs& codecs, Piece& piece) {
  IRWFilter* filter = codecs.For(piece.rwFilterID);
  if (filter == nullptr) {
    piece.error = VFS_ERROR_NO_FILTER;
    return;
  }
  piece.error = filter->Encode(piece.data, piece.size, piece.output) ? 0 : std::max(GetLastError(), 1u);
}

// Goes by piece order, not by which thread failed first, so the reported error does not depend on
// timing.
bool ParallelEncoder::ReportFirstError(const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    if (piece.error != 0) {
      SetLastError(piece.error);
      return false;
    }
  }
  return true;
}

void ParallelEncoder::Drain(Codecs& codecs) {
  std::vector<Piece>& pieces = *m_batch;
  for (size_t i = m_next.fetch_add(1); i < pieces.size(); i = m_next.fetch_add(1)) EncodePiece(codecs, pieces[i]);
}

bool ParallelEncoder::EncodeHere(std::vector<Piece>& pieces) {
  thread_local Codecs codecs;
  for (Piece& piece : pieces) EncodePiece(codecs, piece);
  return ReportFirstError(pieces);
}

void ParallelEncoder::HelperMain(Codecs* codecs) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(m_lock);
      // Comparing generations lets a helper that was not yet waiting at the notify still find the
      // batch, and keeps it from taking the same one twice.
      m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
      if (m_stop) return;
      seen = m_generation;
    }
    Drain(*codecs);
    {
      std::lock_guard lock(m_lock);
      --m_busyHelpers;
    }
    m_done.notify_one();
  }
}

bool ParallelEncoder::Encode(std::vector<Piece>& pieces) {
  if (pieces.size() > 1 && m_helpers.empty()) StartHelpers();
  if (pieces.size() > 1 && !m_helpers.empty()) {
    {
      std::lock_guard lock(m_lock);
      m_batch = &pieces;
      m_next = 0;
      // Counts all helpers, even those that will find no piece left, since each one wakes and
      // reads m_batch before checking out.
      m_busyHelpers = m_helpers.size();
      ++m_generation;
    }
    m_wake.notify_all();
    Drain(*m_own);
    std::unique_lock lock(m_lock);
    m_done.wait(lock, [&] { return m_busyHelpers == 0; });
    m_batch = nullptr;
  } else {
    m_batch = &pieces;
    m_next = 0;
    Drain(*m_own);
    m_batch = nullptr;
  }
  return ReportFirstError(pieces);
}

}  // namespace kyrrel
