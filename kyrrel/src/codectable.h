// The one list of the library's filters: what each id is, how to make one, and what a
// reader reports when its stream decodes to another size than the entry says. The
// filter manager, the parallel encoder, the write and create paths and the package
// tool all read it, so a new codec is its own files, one row in codectable.cpp, its
// public id, and a build line only when it links a library of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "rwfilter.h"

namespace kyrrel {

struct CodecRow {
  uint32_t id = 0;                       // RWFILTER_ID_*, as stored in the file table
  const char* name = "";                 // as the package tool shows and takes it
  std::unique_ptr<IRWFilter> (*make)();  // a new, unkeyed filter
  uint32_t decodeError = 0;              // for a stream that decodes to the wrong size (0: none)
  bool fileCodec = false;                // may compress file data (the table cipher may not)
};

// The row of id, if there is one.
std::optional<CodecRow> FindCodec(uint32_t id);
// The file codec called name, if there is one.
std::optional<CodecRow> FindFileCodec(std::string_view name);
// Whether id may compress file data.
bool IsFileCodec(uint32_t id);
// Every row, in id order.
std::vector<CodecRow> CodecRows();

// Adds a row for a codec that is not one of the library's own; false when its id is
// taken. Packages loaded before it was added do not have it. Safe from any thread.
bool AddCodec(const CodecRow& row);
// Takes out a row AddCodec added (the library's own rows stay).
void RemoveCodec(uint32_t id);

}  // namespace kyrrel
