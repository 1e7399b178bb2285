/*
 * Names, creates, clears and probes a switch's working folder inside the game folder. Every path
 * derives from m_root, which ends in "/"; type checks and removals use it without the slash, so
 * that a link in its place is itself removed and its target left alone. Methods taking error clear
 * it first and stop at the first step that fails.
 */
#include "switchtempfolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "port/file.h"
#include "quoveralib/pathrules.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

// The folder without its trailing "/": with it, a link in its place would be followed.
fs::path WithoutSlash(const std::string& folder) { return fs::path(folder).parent_path(); }

}  // namespace

SwitchTempFolder::SwitchTempFolder(std::string gamePath)
    : m_root(std::move(gamePath) + "/" + std::string(kTempFolderName) + "/") {}

// Base "p" with index 2 gives "p2.vfs" in the package folder.
std::string SwitchTempFolder::Package(const std::string& base, size_t index) const {
  return PackageFolder() + base + std::to_string(index) + ".vfs";
}

void SwitchTempFolder::Remove(std::error_code& error) const {
  error.clear();
  fs::remove_all(WithoutSlash(m_root), error);
}

// The resume folder and the marker stay only as a real folder and a real file; a link under either
// name is removed like the rest. A root that is itself a file or link goes entirely, and a missing
// one is no error.
void SwitchTempFolder::RemoveAllButResume(std::error_code& error) const {
  error.clear();
  const fs::path root = WithoutSlash(m_root);
  if (!fs::is_directory(fs::symlink_status(root, error))) {
    if (error == std::errc::no_such_file_or_directory) error.clear();
    if (!error) fs::remove_all(root, error);
    return;
  }
  const fs::path resume = WithoutSlash(ResumeFolder());
  const fs::path markerFile = MarkerFile();
  std::vector<fs::path> others;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::error_code statusError;
    const bool resumeFolder = it->path() == resume && it->is_directory(statusError) && !it->is_symlink(statusError);
    const bool marker = it->path() == markerFile && it->is_regular_file(statusError) && !it->is_symlink(statusError);
    if (!resumeFolder && !marker) others.push_back(it->path());
  }
  for (const fs::path& other : others) {
    // Tested before the first removal too, so nothing is deleted when the listing broke off.
    if (error) return;
    fs::remove_all(other, error);
  }
}

// The root comes first because the others lie in it. A folder that exists already is no error, so
// this also works after RemoveAllButResume.
void SwitchTempFolder::Create(std::error_code& error) const {
  error.clear();
  fs::create_directory(m_root, error);
  if (error) return;
  port::SetAttributes(m_root.c_str(), port::kAttributeHidden);  // dot names are hidden anyway here
  for (const std::string& folder : {PlainFolder(), PackageFolder(), LargeFolder(), ListFolder(), ResumeFolder()}) {
    fs::create_directory(folder, error);
    if (error) return;
  }
}

// Finds out by really creating and removing a folder. An existing working folder is left alone.
void SwitchTempFolder::CheckWritable(std::error_code& error) const {
  error.clear();
  const fs::path root = WithoutSlash(m_root);
  if (!fs::is_directory(fs::symlink_status(root, error))) {
    // Missing, or not a folder of its own: made afresh and removed again.
    if (error == std::errc::no_such_file_or_directory) error.clear();
    if (!error) fs::remove_all(root, error);
    if (!error) fs::create_directory(root, error);
    if (!error) fs::remove(root, error);
    return;
  }
  // The game folder itself, beside the working folder, under a name no game file has.
  const fs::path probe = root.string() + "." + UniqueNameSuffix() + ".probe";
  fs::create_directory(probe, error);
  if (!error) fs::remove(probe, error);
}

// Makes a file with a lower-case name and looks for it in upper case: "case-probe-a1" is found as
// "CASE-PROBE-A1" only where case is folded. The working folder must exist; a probe that cannot be
// made or looked up counts as folding.
bool SwitchTempFolder::FoldsCase() const {
  const std::string name = "case-probe-" + UniqueNameSuffix();
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  const fs::path probe = fs::path(m_root) / name;
  if (!std::ofstream(probe)) return true;
  std::error_code error;
  const bool folds = fs::exists(fs::path(m_root) / upper, error) || error;
  fs::remove(probe, error);
  return folds;
}

}  // namespace Quovera
