/*
 * Tests the folder lock against a second holder in the same process, a holder in another process
 * that is killed, and lock paths that cannot be used. Each test works in a fresh temporary folder,
 * and locks are let go by ending the object's scope or its process.
 */
#include "port/folder_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace port {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = ".lock";

class FolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    m_folder = fs::temp_directory_path() / ("port_folder_lock_" + std::to_string(getpid()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override { fs::remove_all(m_folder); }
  std::string Folder() const { return m_folder.string(); }

  fs::path m_folder;
};

TEST_F(FolderLockTest, ASecondHolderIsRefusedUntilTheFirstGoes) {
  EXPECT_FALSE(FolderLock::IsLocked(Folder(), kName));
  {
    FolderLock first(Folder(), kName);
    ASSERT_EQ(first.GetState(), FolderLock::State::kHeld);
    FolderLock second(Folder(), kName);  // the same process, another holder
    EXPECT_EQ(second.GetState(), FolderLock::State::kBusy);
    EXPECT_TRUE(FolderLock::IsLocked(Folder(), kName));
    EXPECT_TRUE(first.Held());  // the probe did not take it away
  }
  EXPECT_FALSE(FolderLock::IsLocked(Folder(), kName));
  // The temporary takes the lock anew, so the file left by earlier holders does not block a later
  // one.
  EXPECT_TRUE(FolderLock(Folder(), kName).Held());
}

TEST_F(FolderLockTest, AKilledHolderLeavesTheFolderUnlocked) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FolderLock lock(Folder(), kName);
    const char state = lock.Held() ? 'h' : 'x';
    (void)!write(ready[1], &state, 1);
    // Keeps the lock object alive until the parent's SIGKILL, so its destructor never runs and
    // only the end of the process can release the lock.
    pause();
    _exit(0);
  }
  char state = 0;
  // Blocks until the child has reported, so the check for kBusy below cannot run before the child
  // has tried the lock.
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(state, 'h');
  EXPECT_EQ(FolderLock(Folder(), kName).GetState(), FolderLock::State::kBusy);
  kill(child, SIGKILL);
  // Waits for the child to be gone, since kill returns before the process has necessarily ended
  // and released its files.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(FolderLock(Folder(), kName).Held());
}

TEST_F(FolderLockTest, ALinkOrAFolderInTheLockFilesPlaceIsNotUsed) {
  const fs::path outside = m_folder / "outside";
  std::ofstream(outside) << "not a lock";
  // The link's target is an ordinary, openable file, so the refusal comes from the link itself.
  fs::create_symlink(outside, m_folder / kName);
  FolderLock linked(Folder(), kName);
  EXPECT_EQ(linked.GetState(), FolderLock::State::kFailed);
  EXPECT_NE(linked.Error(), 0);
  fs::remove(m_folder / kName);
  fs::create_directory(m_folder / kName);
  EXPECT_EQ(FolderLock(Folder(), kName).GetState(), FolderLock::State::kFailed);
  EXPECT_FALSE(FolderLock(Folder() + "/missing", kName).Held());
}

}  // namespace
}  // namespace port
