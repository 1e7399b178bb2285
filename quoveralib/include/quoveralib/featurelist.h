// Reading feature lists: one line per file of a client version, "<digest> <path>", the
// line split at its first blank (further blanks belong to the path). Exactly one "\r"
// before each "\n" is dropped; lines without a blank are passed over.
//
// The installed list (the game folder's own) is read as it always was: a path seen a
// second time ends the list there. A downloaded target list comes from the bucket and
// becomes object keys and local paths, so every line is checked and the first violation
// makes the whole list malformed: a digest that is not 32 hexadecimal digits, a path that
// is not a safe relative game path (see pathrules.h), a line longer than
// kMaxFeatureLineLength, a path seen before, or a non-empty list without a single entry.
// Paths that differ only in letter case are distinct entries: whether they would land on
// one file depends on where they go (see FeatureDiff).
#pragma once

#include <cstddef>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>

#include "quoveralib/pathrules.h"

namespace Quovera {

// Longest line of a target list: a digest, a blank and the longest path.
inline constexpr size_t kMaxFeatureLineLength = 32 + 1 + kMaxPathLength;

enum class FeatureListKind {
  kInstalled,  // the game folder's list: read leniently
  kTarget,     // a downloaded list: every line checked
};

// relative path -> digest, in path order.
using FeatureMap = std::map<std::string, std::string>;

// Takes a list's bytes piece by piece (a line may span pieces). Not thread-safe.
class FeatureListReader {
 public:
  explicit FeatureListReader(FeatureListKind kind) : m_kind(kind) {}

  // Adds the next bytes of the list; false once the list is malformed or ended.
  bool Add(std::string_view bytes);
  // Takes the last line (it needs no line end); false when the list is malformed.
  bool Finish();

  bool Malformed() const { return !m_error.empty(); }
  // Why the list is malformed, naming the line and the entry; empty when it is not.
  const std::string& Error() const { return m_error; }
  const FeatureMap& Entries() const { return m_entries; }
  FeatureMap TakeEntries() { return std::move(m_entries); }

 private:
  void TakeLine(std::string_view line);
  void Fail(const std::string& why, std::string_view entry);

  FeatureListKind m_kind;
  FeatureMap m_entries;
  std::string m_pending;  // the start of a line whose end has not arrived
  size_t m_line = 0;      // number of the line being taken, from 1
  bool m_skipping = false;  // inside an over-long line of an installed list
  bool m_sawBytes = false;
  bool m_ended = false;   // an installed list stopped at a repeated path
  std::string m_error;
};

struct FeatureListRead {
  FeatureMap entries;
  std::string error;  // a malformed target list: why; entries are then empty
  bool cancelled = false;
};

// Reads the list at path. A file that cannot be opened gives an empty list and no error.
// Stops early (cancelled, entries empty) once stop is requested.
FeatureListRead ReadFeatureListFile(const std::string& path, FeatureListKind kind, std::stop_token stop = {});

}  // namespace Quovera
