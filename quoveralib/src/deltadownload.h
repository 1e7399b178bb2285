// Delta downloads: a changed file whose block map is in the bucket and whose old version
// is on this machine (a plain file in the game folder, or the file in one of its
// directory's game packages, read through Kyrrel) is made from the old version's chunks
// that the map names, and the remaining chunks are fetched as coalesced ranges. The
// result is checked against the file's MD5 from the feature list; whenever anything does
// not work out the caller downloads the file whole, so a map can only save bytes, never
// change what is installed. A bucket without maps costs one small request per candidate.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quoveralib/blockmap.h"

namespace Quovera {

struct SwitchContext;

class DeltaDownload {
 public:
  // context must outlive the delta downloads.
  explicit DeltaDownload(const SwitchContext& context);

  struct Outcome {
    bool done = false;       // the output holds the new file, its MD5 checked
    bool cancelled = false;  // the switch was cancelled meanwhile
    bool tooLarge = false;   // the map names a file above the memory limit (ToMemory)
    int64_t fetched = 0;     // bytes fetched, also when not done (they count as progress)
    int64_t saved = 0;       // bytes taken from the old version, when done
  };

  // Makes the file at target (its folders as needed). Not done: target is left for the
  // whole download to replace.
  Outcome ToFile(const std::string& path, const std::string& digest, const std::string& target);
  // Makes the file in bytes, when the map names at most limit bytes.
  Outcome ToMemory(const std::string& path, const std::string& digest, uint64_t limit, std::string& bytes);

  // Totals of the stage, for its closing log line.
  int64_t SavedBytes() const;
  size_t Files() const;

 private:
  using Output = std::function<bool(const char* data, size_t size)>;
  struct OldVersion {
    std::string file;        // a plain file to read it from
    bool temporary = false;  // extracted from a package for this delta; removed after it
  };
  struct PackedFile {
    std::string package;
    std::string inner;
    uint64_t size = 0;
  };

  // The map and the old version of a file, when both are there and the map names at most
  // limit bytes (else tooLarge); false otherwise (with a log line when something was wrong
  // rather than missing).
  bool Prepare(const std::string& path, const std::string& digest, uint64_t limit, BlockMap& map, OldVersion& old,
               Outcome& outcome);
  bool FindOld(const std::string& path, OldVersion& old);
  // The files of directory's game packages, listed once per stage.
  const std::map<std::string, PackedFile>& PackedFiles(const std::string& directory);
  // Writes the new file to output; true when its MD5 is digest.
  bool Assemble(const std::string& path, const std::string& digest, const BlockMap& map, const OldVersion& old,
                const Output& output, Outcome& outcome);
  void Declined(const std::string& path, const std::string& reason) const;
  void Finish(const std::string& path, const OldVersion& old, Outcome& outcome);

  const SwitchContext& m_context;
  mutable std::mutex m_lock;
  std::mutex m_extractLock;                                           // one old version read out of a package at a time
  std::map<std::string, std::map<std::string, PackedFile>> m_packed;  // directory -> folded inner path -> file
  int64_t m_saved = 0;
  size_t m_files = 0;
  size_t m_nextOld = 0;  // names the extracted old versions
};

}  // namespace Quovera
