/*
 * Moves an installed game onto a small mounted file system and controls how much room is left
 * there. The constructor sets the game aside, mounts over its emptied place and copies it back in.
 * Fill and Free then grow and remove one filler file.
 */
#include "smalldisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace Quovera::test {
namespace {

namespace fs = std::filesystem;

uint64_t Available(const std::string& folder) {
  std::error_code error;
  return fs::space(folder, error).available;
}

}  // namespace

GameOnSmallDisk::GameOnSmallDisk(WorldStandin& world, uint64_t bytes)
    : m_game(world.GameFolder()), m_filler(m_game + "/filler.bin") {
  const std::string installed = m_game + ".installed";
  fs::rename(m_game, installed);
  fs::create_directory(m_game);
  if (!m_disk.Mount(m_game, bytes, m_why)) {
    // Undo both steps, so the game is back under its old path when mounting fails.
    fs::remove(m_game);
    fs::rename(installed, m_game);
    return;
  }
  std::error_code error;
  fs::copy(installed, m_game, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  EXPECT_FALSE(error) << "the game does not fit a disk of " << bytes << " bytes: " << error.message();
  fs::remove_all(installed, error);
}

GameOnSmallDisk::~GameOnSmallDisk() { m_disk.Unmount(); }

void GameOnSmallDisk::Fill(uint64_t room) const {
  std::ofstream filler(m_filler, std::ios::binary | std::ios::app);
  const std::vector<char> block(64 * 1024, 'f');
  // Free space is measured again after each flushed piece: with 150000 bytes free and room 100000,
  // the first piece is 50000 bytes.
  for (uint64_t available = Available(m_game); available > room && filler; available = Available(m_game)) {
    const uint64_t piece = std::min<uint64_t>(block.size(), available - room);
    filler.write(block.data(), static_cast<std::streamsize>(piece));
    filler.flush();
  }
}

void GameOnSmallDisk::Free() const {
  std::error_code error;
  fs::remove(m_filler, error);
}

}  // namespace Quovera::test
