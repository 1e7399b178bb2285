// Where the game's own programs lie in its folder, and what the engine and the front
// ends check about that folder before a switch: whether the game runs and whether a
// switch can write there. The executable is the static configuration's GameName
// (relative, with '\' or '/'); the launcher lies at a fixed place below the folder.
//
// Paths come in two forms: with '/' throughout (how the engine opens files and names
// them in its log), and with '\' after the folder (how the controller names them, as on
// the game's own system). Both name the same file to the process check.
#pragma once

#include <string>

namespace Quovera {

// A path of the static configuration (GameName, VersionXml) with '\' turned into '/'.
std::string ForwardSlashes(std::string path);

enum class PathForm {
  kForward,      // folder + "/" + the relative path with '/'
  kBackslashed,  // folder + "\" + the relative path as configured
};

class GameLayout {
 public:
  // The launcher, relative to the game folder, in the two forms.
  static constexpr const char* kLauncher = "/Brolt/Client.exe";
  static constexpr const char* kLauncherBackslashed = "\\Brolt\\Client.exe";

  // folder: the game root, without a trailing separator; gameName: GameName as configured.
  GameLayout(std::string folder, std::string gameName);

  const std::string& Folder() const { return m_folder; }
  // The executable relative to the folder, with '/'.
  std::string ExecutableName() const { return ForwardSlashes(m_gameName); }
  std::string Executable(PathForm form = PathForm::kForward) const;
  std::string Launcher(PathForm form = PathForm::kForward) const;

  // The executable or else the launcher (in form) when a process runs it from the
  // folder; empty when neither runs. Thread-safe.
  std::string RunningProgram(PathForm form = PathForm::kForward) const;
  bool GameRuns(PathForm form = PathForm::kForward) const { return !RunningProgram(form).empty(); }

  // Whether a switch can write the folder: its working folder can be made and removed
  // there (kept downloads in it stay). Logs "[<origin>] The game folder cannot be
  // written: ..." (ERROR) when not, and a WARNING when the administrator works on a
  // folder another user owns.
  bool Writable(const std::string& origin) const;

 private:
  std::string m_folder;
  std::string m_gameName;
};

}  // namespace Quovera
