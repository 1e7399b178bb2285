// The lock a switch, a repair and a check hold on the game folder, so that two of them
// never work on one game at once (the second would wipe the first's working folder and
// install over its half-installed files). A killed holder's lock goes with its process.
#pragma once

#include <memory>
#include <string>

namespace port {
class FolderLock;
}

namespace Quovera {

// What the second of two runs on one game is told.
inline constexpr const char* kGameBusyText = "another switch or repair is running on this game";

class GameLock {
 public:
  enum class State { kHeld, kBusy, kFailed };

  // Tries once to lock the game folder gamePath.
  explicit GameLock(const std::string& gamePath);
  ~GameLock();
  GameLock(const GameLock&) = delete;
  GameLock& operator=(const GameLock&) = delete;

  State GetState() const { return m_state; }
  const std::string& GamePath() const { return m_gamePath; }
  // Why the lock could not be had, for people: kGameBusyText, or the lock file's failure.
  std::string Why() const;

  // Whether a switch, repair or check (of any program) holds gamePath's lock now.
  static bool IsHeld(const std::string& gamePath);

 private:
  std::string m_gamePath;
  std::unique_ptr<port::FolderLock> m_lock;
  State m_state = State::kFailed;
};

}  // namespace Quovera
