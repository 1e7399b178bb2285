// VFileSys: decoding the units that follow a reader going forward through a read-only
// package (unitreadahead.h does the decoding).
#include <algorithm>

#include "vfilesys.h"
#include "vfs_def.h"
#include "vfs_format.h"

namespace kyrrel {
namespace {

// A read counts as going forward when its file lies at most this many files after the
// last one read in data order (the files between are plain, empty or skipped).
constexpr uint32_t kMaxForwardSkip = 16;
// Units queued ahead per helper: enough that none waits while the reader copies.
constexpr size_t kUnitsPerHelper = 8;
// Reads ahead start after this many reads in a row went forward, so that random reads
// that happen to land just after each other decode nothing they do not read; they reach
// into the following files only after the reader went on from file to file that often,
// so that a file read whole on its own costs nothing for the files after it.
constexpr uint32_t kForwardRunToStart = 2;
// Larger units are not read ahead, so that the units in flight stay within a few MiB;
// smaller ones decode faster than they can be handed over.
constexpr uint32_t kMaxReadAheadUnit = 128 * 1024;
constexpr uint32_t kMinReadAheadUnit = 16 * 1024;

}  // namespace

bool VFileSys::MakeDataOrder() {
  if (!m_rankOf.empty()) return !m_dataOrder.empty();
  const QuietThreadScope quiet;  // entries that are gone are no failure here
  const uint32_t names = m_base.GetNameCount();
  m_rankOf.assign(std::max<uint32_t>(names, 1), kNoRank);
  for (uint32_t i = 0; i < names; ++i) {
    const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(i);
    if (entry != nullptr && !entry->IsDirectory() && entry->savedSize != 0) m_dataOrder.push_back(i);
  }
  std::stable_sort(m_dataOrder.begin(), m_dataOrder.end(), [this](uint32_t a, uint32_t b) {
    return m_base.GetEntry(a)->firstBlockOffset < m_base.GetEntry(b)->firstBlockOffset;
  });
  for (uint32_t rank = 0; rank < m_dataOrder.size(); ++rank) m_rankOf[m_dataOrder[rank]] = rank;
  return !m_dataOrder.empty();
}

bool VFileSys::TakeDecodedAhead(const VFS_FDT_ENTRY_IN_MEM& entry, uint32_t unit, Buffer& out) {
  if (m_readAhead == nullptr || entry.nameIndex >= m_rankOf.size() || m_rankOf[entry.nameIndex] == kNoRank)
    return false;
  return m_readAhead->Take({m_rankOf[entry.nameIndex], unit}, out);
}

void VFileSys::ReadAheadAfter(const VFS_FDT_ENTRY_IN_MEM& entry, uint32_t unit) {
  // A package open for writing changes under its reader.
  if (!m_base.IsReadOnly() || !MakeDataOrder() || entry.nameIndex >= m_rankOf.size()) return;
  const uint32_t rank = m_rankOf[entry.nameIndex];
  if (rank == kNoRank) return;
  const UnitReadAhead::Key now{rank, unit};
  const UnitReadAhead::Key last = m_lastRead;
  if (now == last) return;  // the same unit again (read in pieces, uncached)
  m_lastRead = now;
  const bool forward = last.first != kNoRank && now > last &&
                       (rank == last.first ? unit == last.second + 1 : rank - last.first <= kMaxForwardSkip);
  const UnitReadAhead::Key next{rank, unit + 1};
  m_forwardRun = forward ? m_forwardRun + 1 : 0;
  if (!forward)
    m_filesForward = 0;
  else if (rank != last.first)
    ++m_filesForward;
  if (!forward && m_readAhead != nullptr) m_readAhead->Clear();
  if (m_forwardRun < kForwardRunToStart) {
    m_aheadCursor = next;
    return;
  }
  if (m_readAhead == nullptr) m_readAhead = std::make_unique<UnitReadAhead>();
  if (!m_readAhead->Enabled()) return;
  m_readAhead->DropBefore(next);
  m_aheadCursor = std::max(m_aheadCursor, next);
  FillReadAhead();
}

void VFileSys::FillReadAhead() {
  // Reading ahead is nobody's request: what fails here leaves no last error and no
  // message, and is met again (and reported) only by a reader that reads that unit.
  const QuietThreadScope quiet;
  const size_t window = kUnitsPerHelper * m_readAhead->Helpers();
  // Refilled in batches from half the window on, so that one wake-up serves many units.
  if (m_readAhead->Pending() > window / 2) return;
  std::vector<uint64_t> scratch;
  const uint32_t lastRank = m_filesForward >= kForwardRunToStart ? static_cast<uint32_t>(m_dataOrder.size() - 1)
                                                                  : m_lastRead.first;
  while (m_readAhead->Pending() < window && m_aheadCursor.first <= lastRank) {
    auto& [rank, unit] = m_aheadCursor;
    const VFS_FDT_ENTRY_IN_MEM* entry = m_base.GetEntry(m_dataOrder[rank]);
    const uint32_t unitSize = entry == nullptr ? 0 : entry->compressedUnitSize;
    if (entry == nullptr || !entry->IsCompressed() || unitSize < kMinReadAheadUnit || unitSize > kMaxReadAheadUnit ||
        unitSize % CACHE_BUFFER_SIZE != 0 || entry->savedSize > m_base.GetDataAreaSize() ||
        unit >= UnitCount(entry->fileSize, unitSize)) {
      ++rank;
      unit = 0;
      continue;
    }
    scratch.clear();
    const std::vector<uint64_t>* starts = UnitStarts(*entry, scratch);
    const uint64_t start = starts == nullptr ? 0 : (*starts)[unit];
    const uint64_t end = starts == nullptr ? 0 : (*starts)[unit + 1];
    Buffer stored;
    if (starts == nullptr || end <= start || end > entry->savedSize ||
        !stored.SetBufferSize(static_cast<uint32_t>(end - start)) ||
        !m_base.ReadStored(*entry, static_cast<uint32_t>(start), static_cast<uint32_t>(end - start),
                           stored.GetData())) {
      ++rank;
      unit = 0;
      continue;
    }
    stored.SetDataSize(static_cast<uint32_t>(end - start));
    const uint32_t plainSize = unit + 1 == starts->size() - 1 ? entry->fileSize - unit * unitSize : unitSize;
    m_readAhead->Submit({rank, unit}, entry->rwFilterID, std::move(stored), plainSize);
    ++unit;
  }
  m_readAhead->Wake();
}

}  // namespace kyrrel
