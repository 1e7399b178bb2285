// The extract stage: installs what the download stage left in the working folder. Each
// packed directory's tree goes from the temporary packages into that directory's game
// package; then the large files go into theirs while read-only marks are cleared and the
// plain files are moved over the game folder. The version files, the filter file and the
// feature list come last, once all else is in, so that a switch that fails on the way
// leaves the old feature list in place and the game still seen on its old branch. Before
// the first change every download is checked to be there as it arrived, and the install
// marker is written; it is removed once the feature list went in.
#pragma once

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

#include "quoveralib/featurelist.h"
#include "switchcontext.h"

namespace Quovera {

class ExtractStage {
 public:
  // differences: Compare's result; packages and large: what the download stage left in
  // the working folder. All must outlive the stage.
  ExtractStage(const SwitchContext& context, const FeatureMap& differences, const std::vector<TempPackage>& packages,
               const std::vector<LargeDownload>& large)
      : m_context(context), m_differences(differences), m_packages(packages), m_large(large) {}
  // True when everything was installed. A game that runs, or one that would not be
  // detected as the target afterwards, fails the stage before any game file changes.
  // File-system errors of the working folder are thrown.
  bool Run();

 private:
  // Whether the game as it will be (the downloaded executable and directory-server file
  // over the installed ones) is detected as the target branch; logs one ERROR line naming
  // both branches when not.
  bool DetectedAsTarget() const;
  bool InstallPackages();
  // Copies directory's tree of the open temporary package into its game package.
  void RunExtract(const std::string& package, const std::string& directory);
  void PlaceLargeFile(const LargeDownload& file);
  // After a failed copy of source's bytes into the game package target: one ERROR line
  // naming the package when it cannot be written for want of permission, or its folder
  // when its disk has no room for them.
  void ReportWriteFailure(const std::string& target, const std::string& source) const;
  void ClearReadOnly() const;
  // Whether every file the switch means to install is in the working folder as it
  // arrived: plain and large files there and matching their digests, version files and
  // the two lists there, temporary packages of the size they had when closed. One ERROR
  // line per problem (up to 20) and one in all otherwise.
  bool DownloadsComplete() const;
  // Writes the install marker before the first change; false (ERROR line) when it
  // cannot be written.
  bool MarkInstall() const;
  // Moves the plain files held back (the version files), the filter file and the feature
  // list into the game folder, unless the other plain files' install ended with error
  // (failedPlain: the file it failed on), which is then logged.
  bool InstallLastFiles(std::error_code error, const std::string& failedPlain) const;

  const SwitchContext& m_context;
  const FeatureMap& m_differences;
  const std::vector<TempPackage>& m_packages;
  const std::vector<LargeDownload>& m_large;
  // Cleared by a cancellation and by every failure; never set again.
  std::atomic<bool> m_keepGoing{true};
};

}  // namespace Quovera
