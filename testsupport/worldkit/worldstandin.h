// A demo world for switch tests: generated into a temporary folder (branch A installed in
// its game folder, A and B published in its bucket), served by the storage stand-in on
// 127.0.0.1, and a program folder whose "QVC" reaches it.
#pragma once

#include <string>
#include <vector>

#include "gamechecker.h"
#include "programfolder.h"
#include "standinprocess.h"
#include "tempfolder.h"
#include "wholefile.h"
#include "world.h"
#include "worldoptions.h"

namespace Quovera::test {

// The lines of a program's output, without their line ends.
std::vector<std::string> Lines(const std::string& text);

class WorldStandin {
 public:
  // A world made with options (the small preset by default), served with the stand-in's
  // fault rules (one line each: "<key|*> <rule>"; the bucket name is added). Fails the
  // current test when it cannot be made.
  explicit WorldStandin(demoworld::WorldOptions options = {}, const std::string& rules = "");
  ~WorldStandin();

  const demoworld::World& World() const { return m_world; }
  std::string GameFolder() const { return m_world.GameFolder(); }
  ProgramFolder& Program() { return m_program; }

  // Restarts the stand-in with other fault rules; the program folder's "QVC" is rewritten
  // for its new port.
  void Restart(const std::string& rules);
  // Stops the stand-in, so its request log is complete.
  void Stop();
  // Requests the stand-in logged for key (complete once it is stopped).
  size_t RequestCount(const std::string& key) const;

  // The object key of a file of a branch, and its place in the bucket folder.
  static std::string ObjectKey(const demoworld::WorldBranch& branch, const std::string& path);
  std::string BucketFile(const std::string& key) const { return m_world.BucketFolder() + key; }
  // Replaces an object's bytes (a hostile or damaged bucket).
  void PutObject(const std::string& key, const std::string& bytes) const;

  // How the game folder differs from what a switch from A to B leaves (empty: switched),
  // and from A as installed (empty: untouched; downloads kept for the next switch are
  // allowed beside it).
  std::vector<demoworld::Difference> DifferencesFromSwitched() const;
  std::vector<demoworld::Difference> DifferencesFromInstalledA() const;

 private:
  void Start(const std::string& rules);

  standin::TempFolder m_temp;
  demoworld::World m_world;
  ProgramFolder m_program;
  standin::StandinProcess m_standin;
};

// What a switch that did not install left in the game folder's working folder besides
// the downloads it checked (regular files under digest names in "resume/") and the marker
// of an interrupted install, one entry a line; empty when that is all (or there is no
// working folder).
std::string LeftBesidesKeptDownloads(const std::string& gameFolder);
// The digests of the downloads kept in the game folder's working folder.
std::vector<std::string> KeptDownloads(const std::string& gameFolder);

// Each difference on a line of its own, for test messages.
std::string Describe(const std::vector<demoworld::Difference>& differences);

// Whether the stand-in's rules and request log take path as it is: ASCII without blanks.
bool PlainAsciiName(const std::string& path);
// A file of B that differs from A's, lies below a folder outside the packed directories and
// the filter's reach, and has a plain ASCII name; fails the current test when there is none.
std::string ChangedPlainFile(const demoworld::World& world);
// Stand-in rules that hold every object of B but its two lists for 20 s.
std::string DelayEveryObject(const demoworld::World& world);
// Stand-in rules that hold every other file of B (in path order, from the second) and its
// version files for delayMs, so that a switch is caught with part of its download done
// and checked, and none of the version files (which have no digest).
std::string DelayEveryOtherObject(const demoworld::World& world, int delayMs);
// The object keys of B's files whose digest is digest.
std::vector<std::string> ObjectKeysOfDigest(const demoworld::World& world, const std::string& digest);

}  // namespace Quovera::test
