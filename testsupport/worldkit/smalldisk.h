// A demo world's game folder on a small file system of its own, for switches into a full
// disk: the installed game is moved onto a tmpfs mounted in its place, and the disk can
// be filled up to a given room and freed again.
#pragma once

#include <cstdint>
#include <string>

#include "small_filesystem.h"
#include "worldstandin.h"

namespace Quovera::test {

class GameOnSmallDisk {
 public:
  // Moves world's game folder onto a tmpfs of bytes. When mounting is not allowed the game
  // stays where it was and Why() says why (the test should skip).
  GameOnSmallDisk(WorldStandin& world, uint64_t bytes);
  ~GameOnSmallDisk();
  GameOnSmallDisk(const GameOnSmallDisk&) = delete;
  GameOnSmallDisk& operator=(const GameOnSmallDisk&) = delete;

  bool Mounted() const { return m_why.empty(); }
  const std::string& Why() const { return m_why; }

  // Writes a filler file into the game folder until at most room bytes are left free.
  void Fill(uint64_t room) const;
  // Removes the filler.
  void Free() const;

 private:
  std::string m_game;
  std::string m_filler;
  std::string m_why;
  port::test::SmallFileSystem m_disk;
};

}  // namespace Quovera::test
