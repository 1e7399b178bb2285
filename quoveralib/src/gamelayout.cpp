#include "quoveralib/gamelayout.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "port/process.h"
#include "port/user.h"
#include "quoveralib/qvlog.h"
#include "switchtempfolder.h"

namespace Quovera {

std::string ForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

GameLayout::GameLayout(std::string folder, std::string gameName)
    : m_folder(std::move(folder)), m_gameName(std::move(gameName)) {}

std::string GameLayout::Executable(PathForm form) const {
  return form == PathForm::kForward ? m_folder + "/" + ExecutableName() : m_folder + "\\" + m_gameName;
}

std::string GameLayout::Launcher(PathForm form) const {
  return m_folder + (form == PathForm::kForward ? kLauncher : kLauncherBackslashed);
}

std::string GameLayout::RunningProgram(PathForm form) const {
  for (const std::string& path : {Executable(form), Launcher(form)}) {
    if (port::FindProcessByExecutable(path.c_str()) != 0) return path;
  }
  return {};
}

bool GameLayout::Writable(const std::string& origin) const {
  QVLog& log = QVLog::Instance();
  std::error_code error;
  // Keeps the downloads an interrupted switch checked, for this switch to reuse.
  SwitchTempFolder(m_folder).CheckWritable(error);
  if (error) {
    log.Error("[" + origin + "] The game folder cannot be written: " + m_folder + ": " + error.message());
    return false;
  }
  if (port::RunsAsAdministrator() && port::OwnedByAnotherUser(m_folder.c_str())) {
    log.Warning("[" + origin + "] Switching as the administrator a game folder another user owns: " + m_folder);
  }
  return true;
}

}  // namespace Quovera
