#include "codectable.h"

#include <algorithm>
#include <mutex>

#include "aesfilter.h"
#include "kyrrel/vfs.h"
#include "lzmafilter.h"
#include "zlibfilter.h"

namespace kyrrel {
namespace {

template <typename Filter>
std::unique_ptr<IRWFilter> Make() {
  return std::make_unique<Filter>();
}

const CodecRow kOwnRows[] = {
    {RWFILTER_ID_ZLIB, "zlib", &Make<ZlibFilter>, VFS_ERROR_ZLIB_DECODE, true},
    {RWFILTER_ID_LZMA, "lzma", &Make<LZMAFilter>, VFS_ERROR_LZMA_DECODE, true},
    {RWFILTER_ID_AES, "aes", &Make<AESFilter>, 0, false},
};

// Rows are looked up per package load, per planned write and per encoder thread, never
// per decoded unit, so one lock costs nothing measurable.
struct Table {
  std::mutex lock;
  std::vector<CodecRow> rows{std::begin(kOwnRows), std::end(kOwnRows)};
};

Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

std::optional<CodecRow> FindCodec(uint32_t id) {
  Table& table = TheTable();
  std::lock_guard lock(table.lock);
  for (const CodecRow& row : table.rows)
    if (row.id == id) return row;
  return std::nullopt;
}

std::optional<CodecRow> FindFileCodec(std::string_view name) {
  Table& table = TheTable();
  std::lock_guard lock(table.lock);
  for (const CodecRow& row : table.rows)
    if (row.fileCodec && name == row.name) return row;
  return std::nullopt;
}

bool IsFileCodec(uint32_t id) {
  const std::optional<CodecRow> row = FindCodec(id);
  return row && row->fileCodec;
}

std::vector<CodecRow> CodecRows() {
  Table& table = TheTable();
  std::lock_guard lock(table.lock);
  return table.rows;
}

bool AddCodec(const CodecRow& row) {
  Table& table = TheTable();
  std::lock_guard lock(table.lock);
  // Stored ids are one byte; none and store are not codecs.
  if (row.id == RWFILTER_ID_NONE || row.id > UINT8_MAX || row.make == nullptr) return false;
  const auto same = [&](const CodecRow& other) { return other.id == row.id; };
  if (std::any_of(table.rows.begin(), table.rows.end(), same)) return false;
  const auto after = std::find_if(table.rows.begin(), table.rows.end(),
                                  [&](const CodecRow& other) { return other.id > row.id; });
  table.rows.insert(after, row);
  return true;
}

void RemoveCodec(uint32_t id) {
  const auto own = [&](const CodecRow& row) { return row.id == id; };
  if (std::any_of(std::begin(kOwnRows), std::end(kOwnRows), own)) return;
  Table& table = TheTable();
  std::lock_guard lock(table.lock);
  std::erase_if(table.rows, [&](const CodecRow& row) { return row.id == id; });
}

}  // namespace kyrrel
