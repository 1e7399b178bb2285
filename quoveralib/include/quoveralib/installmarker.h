// The record of an install in progress, kept in the working folder from before a
// switch's first change to the game until its feature list went in. While it is there
// the game is between branches: the installed feature list no longer tells what is on
// disk for the files the interrupted install was changing, nor for the files of the
// packages a repair moved aside. Detection reports it, and the next switch compares
// those files as unknown, so that it fetches them again instead of trusting the list.
//
// The file is outside input when read (anyone may edit the game folder): it is size
// bounded, every path passes the game-path rule, and one that cannot be read whole is an
// interrupted install of unknown extent (Complete() false).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace Quovera {

// Largest marker read; a larger one counts as damaged.
inline constexpr uint64_t kMaxInstallMarkerSize = uint64_t{64} << 20;

struct InstallMarker {
  std::string target;                 // the branch id the install was switching to ("" unknown)
  std::set<std::string> paths;        // relative game paths the install was changing
  std::set<std::string> asidePackages;  // relative paths of packages moved aside (to ".damaged")
  bool complete = true;               // false: the marker was damaged, its extent is unknown

  // Takes in what an earlier interrupted install left uncertain.
  void Merge(const InstallMarker& earlier);
  // Whether the installed feature list's digest for path can no longer be trusted.
  bool Uncertain(const std::string& path) const;
};

// Where the marker of the game at gamePath lies.
std::string InstallMarkerFile(const std::string& gamePath);

// The marker of the game at gamePath; nullopt when no install was interrupted.
std::optional<InstallMarker> ReadInstallMarker(const std::string& gamePath);
// Writes the marker (whole, through a part file and a rename, so a kill leaves the old
// one or the new one), making the working folder when it is missing. Returns the bytes
// it writes.
uint64_t WriteInstallMarker(const std::string& gamePath, const InstallMarker& marker, std::error_code& error);
// Removes the marker (a missing one is no error).
void RemoveInstallMarker(const std::string& gamePath, std::error_code& error);

}  // namespace Quovera
