/*
 * Tests finding a process by its executable, starting detached programs, clearing read-only
 * permissions over a tree, running code in a child process and naming the program's own folder.
 * The fixture gives each test a temporary root and keeps the children it spawns for clean-up.
 * Processes to be found are copies of /bin/sleep, or /bin/sleep itself under a Windows-style first
 * argument; detached programs are shell scripts that report through a marker file, as the test is
 * not their parent and cannot wait for them.
 */
#include "port/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace port {
namespace {

namespace fs = std::filesystem;

// Holds the temporary root and the spawned children. Spawn registers a child and Stop removes it,
// so a test may stop one early.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart, also when several run in parallel.
    root_ = fs::temp_directory_path() / ("port_process_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    for (pid_t pid : children_) Stop(pid);
    // Some tests leave folders without write or search permission, and remove_all could not empty
    // those.
    ChmodAll(root_);
    fs::remove_all(root_);
  }

  // Gives the owner full access throughout the tree. A folder is opened only when the iterator
  // moves on from it, by which time the loop body has already unlocked it. Links are skipped
  // because setting permissions would follow them and change their targets.
  static void ChmodAll(const fs::path& dir) {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(dir, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }

  // A real copy, not a link: the kernel's executable link then names this very path, so equal
  // programs in different folders can be told apart.
  fs::path Copy(const fs::path& from, const std::string& to) {
    const fs::path target = root_ / to;
    fs::create_directories(target.parent_path());
    fs::copy_file(from, target);
    return target;
  }

  void WriteScript(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  // Runs /bin/sleep from `program` (the file exec'd) with argv[0] and extra environment.
  pid_t Spawn(const fs::path& program, const std::string& argv0, const std::vector<std::string>& env = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
      // putenv keeps the pointer instead of copying the text. That works here because env lives in
      // the child's memory until the exec.
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      // The argument makes sleep end by itself after a minute should the test die before stopping
      // it.
      execl(program.c_str(), argv0.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    children_.push_back(pid);
    // Wait until the child runs the new program. The executable link changes early in
    // exec and the command line only later, so wait for both.
    const std::string proc = "/proc/" + std::to_string(pid);
    // Gives up after about 5 s (1000 rounds of 5 ms) and returns the pid regardless; the caller's
    // own expectations then fail.
    for (int i = 0; i < 1000; ++i) {
      std::error_code error;
      const std::string commandLine = Slurp(proc + "/cmdline");
      // The kernel's link holds the resolved path, so the program's path is resolved as well:
      // /bin/sleep may really be /usr/bin/sleep.
      if (fs::read_symlink(proc + "/exe", error) == fs::canonical(program) &&
          commandLine.substr(0, commandLine.find('\0')) == argv0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
  }

  // Reaping matters as much as killing: until waitpid returns, the process still has an entry
  // under /proc.
  void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::erase(children_, pid);
  }

  // Reads to the end of the stream instead of asking for the size, since files under /proc report
  // a size of zero. A file that cannot be opened gives an empty string.
  static std::string Slurp(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Waits (up to 20 s) for a marker file the started program writes, then returns it.
  static std::string AwaitMarker(const fs::path& marker) {
    for (int i = 0; i < 2000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The writer may still be mid-line: wait for the newline that ends it.
    std::string text;
    // Waits up to 2 s more for the newline, then returns whatever is there, so a writer that
    // stalls shows up as a wrong text and not as a hang.
    for (int i = 0; i < 200; ++i) {
      text = Slurp(marker);
      if (!text.empty() && text.back() == '\n') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  fs::path root_;
  std::vector<pid_t> children_;
};

TEST_F(ProcessTest, FindsTheProcessRunningThatFileAndNoOtherCopy) {
  const fs::path a = Copy("/bin/sleep", "A/game");
  const fs::path b = Copy("/bin/sleep", "B/game");
  const pid_t pid = Spawn(a, "game");  // a bare argv[0]: only the executable link can match

  EXPECT_EQ(FindProcessByExecutable(a.c_str()), static_cast<uint32_t>(pid));
  // Callers may pass backslashes as separators, and a path with ".." must lead to the same file.
  std::string windowsForm = a.string();
  std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
  EXPECT_EQ(FindProcessByExecutable(windowsForm.c_str()), static_cast<uint32_t>(pid));
  const std::string dotted = (root_ / "B" / ".." / "A" / "game").string();
  EXPECT_EQ(FindProcessByExecutable(dotted.c_str()), static_cast<uint32_t>(pid));

  // The other copy has the same name and content, so only its folder tells it apart from the
  // running one.
  EXPECT_EQ(FindProcessByExecutable(b.c_str()), 0u);
  EXPECT_EQ(FindProcessByExecutable((root_ / "A" / "GAME").c_str()), 0u);  // case matters
  EXPECT_EQ(FindProcessByExecutable((root_ / "A" / "missing").c_str()), 0u);
  EXPECT_EQ(FindProcessByExecutable(""), 0u);
  // A drive path says nothing without a Wine prefix to resolve it, so it matches no process.
  EXPECT_EQ(FindProcessByExecutable("C:\\Game\\game"), 0u);

  Stop(pid);
  EXPECT_EQ(FindProcessByExecutable(a.c_str()), 0u);
}

// Each process really runs /bin/sleep, so its executable link fits none of the candidates. A match
// can come only from the first argument, resolved through the prefix in that process's own
// environment.
TEST_F(ProcessTest, RecognisesAWineProcessByItsFirstArgument) {
  // A Wine process's executable is Wine's loader; its command line names the Windows program.
  const fs::path game = Copy("/bin/sleep", "Game/Client.exe");
  const fs::path other = Copy("/bin/sleep", "Other/Client.exe");
  const fs::path prefix = root_ / "prefix";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c" / "Game");
  // In a prefix, dosdevices maps drive letters through links. Here Z: is the root of the file
  // system and C: is drive_c, given relative to the dosdevices folder.
  fs::create_symlink("/", prefix / "dosdevices" / "z:");
  fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
  const fs::path onC = Copy("/bin/sleep", "prefix/drive_c/Game/Client.exe");

  // For a game at /tmp/x/Client.exe this gives Z:\tmp\x\Client.exe.
  std::string zForm = "Z:" + game.string();
  std::replace(zForm.begin(), zForm.end(), '/', '\\');
  const std::string winePrefix = "WINEPREFIX=" + prefix.string();
  struct Case {
    std::string argv0;
    std::vector<std::string> env;
    // Empty when no candidate may match; an empty path equals none of them, so the loop then
    // expects 0 for each.
    fs::path expectedMatch;
  };
  const Case cases[] = {
      {game.string(), {}, game},
      {zForm, {winePrefix}, game},
      {"C:\\Game\\Client.exe", {winePrefix}, onC},
      {"c:/Game/Client.exe", {winePrefix}, onC},
      {"C:\\Game\\Client.exe", {"HOME=" + root_.string(), "WINEPREFIX="}, {}},  // default prefix, no drive
      {"Client.exe", {}, {}},  // a bare name names no file exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0);
    const pid_t pid = Spawn("/bin/sleep", c.argv0, c.env);
    // Trying each candidate also shows that a shared file name, Client.exe, is not enough for a
    // match.
    for (const fs::path& candidate : {game, other, onC}) {
      const uint32_t expected = candidate == c.expectedMatch ? static_cast<uint32_t>(pid) : 0u;
      EXPECT_EQ(FindProcessByExecutable(candidate.c_str()), expected) << candidate;
    }
    // Stopped before the next case, because a process left running could be found in place of the
    // new one.
    Stop(pid);
  }
}

TEST_F(ProcessTest, StartDetachedRunsTheProgramInItsOwnSession) {
  const fs::path script = root_ / "run" / "launch.sh";
  // Only shell built-ins: the program must not depend on the caller's PATH.
  WriteScript(script, "read -r stat < /proc/$$/stat; echo \"$stat\" > \"${0%/*}/marker\"");
  ASSERT_TRUE(StartDetached(script.c_str()));

  // The line holds the process id, the name in parentheses, the state, then the parent, group and
  // session ids. Splitting at blanks works because launch.sh has no blank in its name.
  std::istringstream stat(AwaitMarker(root_ / "run" / "marker"));
  std::string pid, name, state;
  long parent = 0, group = 0, session = 0;
  stat >> pid >> name >> state >> parent >> group >> session;
  // Stops here if no marker came; the zeros left in the ids would otherwise satisfy both checks
  // below.
  ASSERT_FALSE(name.empty());
  // A different parent shows that the program is not left as a child the caller has to reap.
  EXPECT_NE(parent, static_cast<long>(getpid()));
  EXPECT_NE(session, static_cast<long>(getsid(0)));
}

TEST_F(ProcessTest, StartDetachedRunsWindowsProgramsThroughWine) {
  const fs::path marker = root_ / "marker";
  WriteScript(root_ / "bin" / "wine", "echo \"wine $*\" > \"" + marker.string() + "\"");
  // A Windows program that is a script as well, so that it also runs without wine.
  const fs::path game = root_ / "game" / "Client.EXE";
  WriteScript(game, "echo \"direct\" > \"" + marker.string() + "\"");

  const char* savedPath = std::getenv("PATH");
  const std::string original = savedPath != nullptr ? savedPath : "";
  setenv("PATH", ((root_ / "bin").string() + ":" + original).c_str(), 1);
  const bool throughWine = StartDetached(game.c_str());
  // PATH now names only a folder that does not exist, so the second start finds no wine and has to
  // execute the file directly.
  setenv("PATH", (root_ / "nowhere").c_str(), 1);
  ASSERT_TRUE(throughWine);
  // The extension is written .EXE here, so the match with wine also shows that its case does not
  // matter.
  EXPECT_EQ(AwaitMarker(marker), "wine " + game.string() + "\n");
  // Without this the second wait would return at once with the first run's text.
  fs::remove(marker);

  const bool direct = StartDetached(game.c_str());
  // Restored before the assertion, which leaves the test at once when it fails.
  setenv("PATH", original.c_str(), 1);
  ASSERT_TRUE(direct);
  EXPECT_EQ(AwaitMarker(marker), "direct\n");
}

TEST_F(ProcessTest, StartDetachedReportsWhatCannotBeExecuted) {
  std::ofstream(root_ / "plain.txt") << "not a program\n";
  // The text file is created without execute permission and a folder cannot be executed, so both
  // give EACCES. The empty path is refused with EINVAL.
  const struct {
    std::string path;
    int error;
  } cases[] = {{(root_ / "missing").string(), ENOENT},
               {(root_ / "plain.txt").string(), EACCES},
               {root_.string(), EACCES},
               {"", EINVAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int failure = 0;
    EXPECT_FALSE(StartDetached(c.path.c_str(), &failure));
    EXPECT_EQ(failure, c.error);
    // The error pointer is optional; leaving it out must not change the result.
    EXPECT_FALSE(StartDetached(c.path.c_str()));
  }
}

TEST_F(ProcessTest, ClearReadOnlyTreeGivesOwnerWriteEverywhereButBehindLinks) {
  const fs::path game = root_ / "game";
  const fs::path outside = root_ / "outside";
  fs::create_directories(game / "sub" / "deeper");
  fs::create_directories(outside / "dir");
  for (const fs::path& f : {game / "a.txt", game / "sub" / "b.txt", game / "sub" / "deeper" / "c.txt",
                            outside / "target.txt", outside / "dir" / "d.txt"})
    std::ofstream(f) << "x";
  // One link leads to a file and one to a folder, both outside the tree. Neither target may
  // change, since it does not belong to the game.
  fs::create_symlink(outside / "target.txt", game / "link.txt");
  fs::create_symlink(outside / "dir", game / "sub" / "linkdir");

  // Search permission is added for folders only, further down; without it their content could not
  // be reached at all.
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read;
  for (const fs::path& f : {game / "a.txt", game / "sub" / "b.txt", game / "sub" / "deeper" / "c.txt",
                            outside / "target.txt", outside / "dir" / "d.txt"})
    fs::permissions(f, readOnly);
  for (const fs::path& d : {game / "sub" / "deeper", game / "sub", outside / "dir", game})
    fs::permissions(d, readOnly | fs::perms::owner_exec);

  // The trailing backslash checks that a folder given in Windows form is accepted.
  EXPECT_EQ(ClearReadOnlyTree((game.string() + "\\").c_str()), kClearReadOnlyDone);

  // Looks at the entry itself and does not follow links.
  auto ownerWrite = [](const fs::path& p) {
    return (fs::symlink_status(p).permissions() & fs::perms::owner_write) != fs::perms::none;
  };
  for (const fs::path& p : {game, game / "a.txt", game / "sub", game / "sub" / "b.txt", game / "sub" / "deeper",
                            game / "sub" / "deeper" / "c.txt"})
    EXPECT_TRUE(ownerWrite(p)) << p;
  // Group and others are left as they were.
  EXPECT_EQ(fs::status(game / "a.txt").permissions(), readOnly | fs::perms::owner_write);
  for (const fs::path& p : {outside / "target.txt", outside / "dir", outside / "dir" / "d.txt"})
    EXPECT_FALSE(ownerWrite(p)) << p;

  EXPECT_EQ(ClearReadOnlyTree((root_ / "missing").c_str()), kClearReadOnlyPathNotFound);
  // A file as the starting point counts as not found, just like a missing path: only a folder is
  // accepted.
  EXPECT_EQ(ClearReadOnlyTree((game / "a.txt").c_str()), kClearReadOnlyPathNotFound);
  EXPECT_EQ(ClearReadOnlyTree(""), kClearReadOnlyPathNotFound);
}

TEST_F(ProcessTest, ClearReadOnlyTreeReportsAFolderItCannotEnter) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  const fs::path game = root_ / "game";
  fs::create_directories(game / "closed");
  fs::create_directories(game / "open");
  std::ofstream(game / "open" / "f.txt") << "x";
  fs::permissions(game / "open" / "f.txt", fs::perms::owner_read);
  // With no permissions at all, even the owner cannot list this folder, while its neighbour stays
  // readable.
  fs::permissions(game / "closed", fs::perms::none);

  // The result reports the closed folder, yet the walk must not stop there: the file in the other
  // folder has to become writable whichever of the two is visited first.
  EXPECT_EQ(ClearReadOnlyTree(game.c_str()), kClearReadOnlyAccessDenied);
  // The rest of the tree was still handled.
  EXPECT_NE(fs::status(game / "open" / "f.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

}  // namespace
}  // namespace port

namespace port {
namespace {

TEST(RunInChildProcessTest, ReportsTheChildsStatusAndItsEndWithoutCleanUp) {
  int touched = 0;
  EXPECT_EQ(RunInChildProcess([&] {
              touched = 1;  // the child's copy, not ours
              return 7;
            }),
            7);
  // The child changed its own copy of the memory, so the exit status is the only thing this call
  // brings back.
  EXPECT_EQ(touched, 0);
  EXPECT_EQ(RunInChildProcess([] {
              // Seeing 42 and not 0 shows that the process ended inside this call and never
              // reached the return.
              EndProcessNow(42);
              return 0;
            }),
            42);
  // An end by signal is reported as 128 plus its number, 137 for SIGKILL, which keeps it apart
  // from small return values such as 7.
  EXPECT_EQ(RunInChildProcess([]() -> int { raise(SIGKILL); return 0; }), 128 + SIGKILL);
}

}  // namespace
}  // namespace port

namespace port {
namespace {

TEST(ExecutableDirectoryTest, NamesTheFolderOfTheRunningProgram) {
  const std::string folder = ExecutableDirectory();
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(folder.front(), '/');
  // The folder comes without a trailing slash, so callers add their own separator before a file
  // name.
  EXPECT_NE(folder.back(), '/');
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // Compares the files themselves, not the spelling of their paths, so a link somewhere in the
  // folder's path does no harm.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(folder) / self.filename(), self));
}

}  // namespace
}  // namespace port
