// The files every world's game has besides the generated ones: the game executable, its
// version file, the launcher's directory-server file, and a stand-in launcher.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "world.h"

namespace demoworld {

inline constexpr std::string_view kGameName = "Vortana.exe";
inline constexpr std::string_view kVersionXml = "Version.xml";
// The switch's lock file in the game folder (the engine's name for it).
inline constexpr std::string_view kSwitchLockFile = ".tmpswitch.lock";
inline constexpr std::string_view kDirServerFile = "Brolt/config/dirserver.xml";
inline constexpr std::string_view kLauncher = "Brolt/Client.exe";
inline constexpr std::string_view kLauncherRecord = "Brolt/launcher-started.log";
// The large files: one inside a packed folder, one under "default" (kept as a plain file).
inline constexpr std::string_view kPackedLargeFile = "Data/Video/intro.bik";
inline constexpr std::string_view kPlainLargeFile = "Movies/credits.bik";
// Player settings that every switch leaves alone (the branches' filter pattern).
inline constexpr std::string_view kFilteredFolder = "Config/user/";

// A Windows executable (PE32+) whose version resource carries the product version.
std::string GameExecutable(const std::array<uint16_t, 4>& productVersion);

// The game's version file: XML naming the branch and its version.
std::string VersionFile(const WorldBranch& branch);

// The launcher's directory-server file: a UTF-8 byte-order mark, then a Server element
// whose DirServer element holds a child without a host attribute followed by one child
// per host.
std::string DirServerFile(const std::vector<std::string>& hosts);

// A shell script standing in for the launcher: each start appends one line to
// kLauncherRecord in the game folder, so a test can tell that the launcher ran.
std::string LauncherScript();

}  // namespace demoworld
