// Checks an installed game against its installed feature list: every listed plain file
// is hashed on disk, every listed file of a packed directory ("Brannox") is read from
// the game's packages of that directory through the package library and hashed. Files
// are hashed in parallel on the task scheduler's workers. A file smaller than a piece
// is read whole and hashed with others in a batch (side by side in vector lanes where
// the processor has them); a larger one is streamed in pieces and never held whole.
//
// Files found in the game folder but not listed are not looked at; so are files of
// directories packed in a kind other than "Brannox" (their packages are not the game's).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "quoveralib/featurelist.h"

namespace Quovera {

class PackerKinds;
class QVDiffFilter;
class QVPacker;

enum class VerifyProblemKind {
  kMissing,         // listed, not there
  kChanged,         // there with another digest (or not a regular file)
  kUnreadable,      // there, but could not be read to its end (also a package file in use)
  kDamagedPackage,  // a game package the library refuses as damaged; path is the package file
};

// "missing", "changed", "unreadable", "damaged-package".
const char* VerifyProblemName(VerifyProblemKind kind);

struct VerifyProblem {
  VerifyProblemKind kind = VerifyProblemKind::kMissing;
  std::string path;    // relative to the game folder
  std::string detail;  // why, for people
  // The package library's code, where it gave one. The library keeps one last error for
  // the whole process, so with two failures at the same moment one may carry the
  // other's code.
  uint32_t libraryCode = 0;
  bool operator==(const VerifyProblem&) const = default;
};

struct VerifyProgress {
  size_t totalFiles = 0;
  size_t checkedFiles = 0;
  size_t problems = 0;  // files found missing, changed or unreadable so far (not the filtered ones)
  uint64_t checkedBytes = 0;
  double seconds = 0;  // since the check began
};

struct VerifyResult {
  // The digest (lower case) of every listed file that was read to its end, by path.
  FeatureMap measured;
  // Sorted by path, then kind.
  std::vector<VerifyProblem> problems;
  // Listed files that do not match but that the branch's filter keeps out of every
  // switch (the player or the launcher changes them): no problem, and nothing a repair
  // brings back. Sorted as problems.
  std::vector<VerifyProblem> filtered;
  size_t files = 0;  // listed files looked at
  uint64_t bytes = 0;
  bool cancelled = false;  // stopped early: measured and problems are incomplete
};

// Progress receiver; called from the hashing threads, one call at a time.
using VerifyProgressCallback = std::function<void(const VerifyProgress&)>;

struct VerifyOptions {
  size_t chunkSize = size_t{1} << 20;  // bytes read and hashed at once
  std::chrono::milliseconds progressInterval{50};  // least time between two progress calls
};

class GameVerifier {
 public:
  // gamePath: the game root. bridge: the loaded package library (must outlive the
  // verifier); kinds: the installed branch's packing.
  GameVerifier(std::string gamePath, const PackerKinds& kinds, const QVPacker& bridge, VerifyOptions options = {});

  // Checks every entry of installed (path -> expected digest). progress (may be empty)
  // is called as files are done and once at the end. A stop request ends the check
  // soon, with cancelled set. Listed paths that are not safe relative game paths are
  // reported unreadable and never opened.
  VerifyResult Verify(const FeatureMap& installed, std::stop_token token,
                      const VerifyProgressCallback& progress = {}) const;
  // Files that filter matches are reported as filtered, not as problems (null: none;
  // it must outlive the verifier).
  void SetFilter(const QVDiffFilter* filter) { m_filter = filter; }

 private:
  std::string m_gamePath;
  const PackerKinds& m_kinds;
  const QVPacker& m_bridge;
  VerifyOptions m_options;
  const QVDiffFilter* m_filter = nullptr;
};

}  // namespace Quovera
