#include "quoveralib/gamelock.h"

#include <system_error>

#include "port/folder_lock.h"
#include "quoveralib/pathrules.h"

namespace Quovera {

GameLock::GameLock(const std::string& gamePath)
    : m_gamePath(gamePath), m_lock(std::make_unique<port::FolderLock>(gamePath, std::string(kGameLockName))) {
  switch (m_lock->GetState()) {
    case port::FolderLock::State::kHeld:
      m_state = State::kHeld;
      break;
    case port::FolderLock::State::kBusy:
      m_state = State::kBusy;
      break;
    case port::FolderLock::State::kFailed:
      m_state = State::kFailed;
      break;
  }
}

GameLock::~GameLock() = default;

std::string GameLock::Why() const {
  switch (m_state) {
    case State::kHeld:
      return "";
    case State::kBusy:
      return kGameBusyText;
    case State::kFailed:
      break;
  }
  return "the game folder cannot be locked: " + m_gamePath + "/" + std::string(kGameLockName) + ": " +
         std::generic_category().message(m_lock->Error());
}

bool GameLock::IsHeld(const std::string& gamePath) {
  return port::FolderLock::IsLocked(gamePath, std::string(kGameLockName));
}

}  // namespace Quovera
