/*
 * Tests the file and directory functions of port against real files: open dispositions, seeking,
 * positioned and vectored reads, range copies, the single-writer rule, path separators, the
 * replaceable call table and directory listing. Each test works in its own temporary folder, made
 * by the fixture and removed afterwards. Contents are mostly checked by reading the file back
 * through a standard stream, so a mistake shared by the port's own reads and writes would still
 * show.
 */
#include "port/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "port/directory.h"

namespace port {
namespace {

// Gives each test a folder named after the process id and the test, so tests running in parallel
// processes do not meet.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("port_file_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an earlier run may have the same name.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // Gives the owner full rights again, since a folder without write permission would keep its
    // entries from being removed.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    std::filesystem::remove_all(root_);
  }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path root_;
};

TEST_F(FileTest, DispositionsBehaveLikeTheWindowsApi) {
  const std::string path = Path("a.bin");
  // Opening an existing file must not create one; otherwise kCreateNew below would fail.
  EXPECT_EQ(OpenFile(path.c_str(), true, false, Disposition::kOpenExisting), nullptr);

  File* created = OpenFile(path.c_str(), true, true, Disposition::kCreateNew);
  ASSERT_NE(created, nullptr);
  uint32_t written = 0;
  ASSERT_TRUE(WriteFile(created, "hello world", 11, &written));
  EXPECT_EQ(written, 11u);
  ASSERT_TRUE(CloseFile(created));

  // The file is there now, so creating it as new is refused even though nobody has it open.
  EXPECT_EQ(OpenFile(path.c_str(), true, true, Disposition::kCreateNew), nullptr);

  // "Create always" empties an existing file, even a read-only one.
  ASSERT_TRUE(SetAttributes(path.c_str(), kAttributeReadOnly));
  EXPECT_EQ(GetAttributes(path.c_str()), kAttributeReadOnly);
  File* replaced = OpenFile(path.c_str(), false, true, Disposition::kCreateAlways);
  ASSERT_NE(replaced, nullptr);
  ASSERT_TRUE(CloseFile(replaced));
  EXPECT_EQ(Slurp(path), "");
  // Replacing the file also has to drop the read-only attribute set above.
  EXPECT_EQ(GetAttributes(path.c_str()), kAttributeNormal);
}

TEST_F(FileTest, ReadSeekTruncateFlush) {
  const std::string path = Path("b.bin");
  File* file = OpenFile(path.c_str(), true, true, Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  uint32_t count = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &count));
  EXPECT_EQ(SeekFile(file, 4, SeekOrigin::kBegin), 4);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, 16, &count));  // short only at the end of the file
  // From offset 4 of a 10-byte file only six bytes remain, although 16 were asked for.
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(std::string(buffer, count), "456789");
  // Three before the end of ten bytes is 7; one further from there is 8.
  EXPECT_EQ(SeekFile(file, -3, SeekOrigin::kEnd), 7);
  EXPECT_EQ(SeekFile(file, 1, SeekOrigin::kCurrent), 8);
  EXPECT_EQ(SeekFile(file, 100, SeekOrigin::kEnd), 110);  // past the end is allowed
  // 110 - 1000 would lie before the start of the file, so the seek reports failure.
  EXPECT_EQ(SeekFile(file, -1000, SeekOrigin::kCurrent), -1);
  EXPECT_EQ(SeekFile(file, 5, SeekOrigin::kBegin), 5);
  // The file is cut at the current position: the seek to 5 keeps "01234" and drops the rest.
  ASSERT_TRUE(TruncateFile(file));
  ASSERT_TRUE(FlushFile(file));
  ASSERT_TRUE(CloseFile(file));
  EXPECT_EQ(Slurp(path), "01234");
  EXPECT_EQ(FileSizeOf(path.c_str()), 5u);
}

TEST_F(FileTest, ReadAtLeavesThePositionAlone) {
  const std::string path = Path("at.bin");
  File* file = OpenFile(path.c_str(), true, true, Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  uint32_t count = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &count));
  // A position other than 0 or the end, so the last check can tell an untouched position from one
  // that was reset or moved by a read.
  ASSERT_EQ(SeekFile(file, 2, SeekOrigin::kBegin), 2);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFileAt(file, 6, buffer, 16, &count));  // short only at the end of the file
  EXPECT_EQ(std::string(buffer, count), "6789");
  ASSERT_TRUE(ReadFileAt(file, 50, buffer, 4, &count));  // past the end: nothing, no error
  EXPECT_EQ(count, 0u);
  // UINT64_MAX - 1 plus 4 would wrap round to 2. Such an offset has to fail, unlike offset 50,
  // which is merely past the end.
  EXPECT_FALSE(ReadFileAt(file, UINT64_MAX - 1, buffer, 4, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SeekFile(file, 0, SeekOrigin::kCurrent), 2);
  ASSERT_TRUE(CloseFile(file));
}

TEST_F(FileTest, VectoredReadFillsEverySpanInOneCall) {
  const std::string path = Path("v.bin");
  std::ofstream(path, std::ios::binary) << "0123456789abcdef";
  File* file = OpenFile(path.c_str(), true, false, Disposition::kOpenExisting);
  ASSERT_NE(file, nullptr);
  char head[4];
  char body[8];
  char empty[1];
  // The empty span in the middle checks that a length of zero neither ends the read nor shifts the
  // bytes meant for the span after it.
  const ReadSpan spans[] = {{head, 4}, {empty, 0}, {body, 8}};
  uint32_t got = 0;
  ASSERT_TRUE(ReadFileAtV(file, 2, spans, 3, &got));
  // 4 + 0 + 8 bytes, read from offset 2 of the sixteen.
  EXPECT_EQ(got, 12u);
  EXPECT_EQ(std::string(head, 4), "2345");
  EXPECT_EQ(std::string(body, 8), "6789abcd");
  // Near the end: the first spans only, the count tells how far.
  ASSERT_TRUE(ReadFileAtV(file, 10, spans, 3, &got));
  // Six bytes are left from offset 10: four fill head and two begin body, so only the first two
  // bytes of body are compared.
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(std::string(head, 4), "abcd");
  EXPECT_EQ(std::string(body, 2), "ef");
  EXPECT_EQ(SeekFile(file, 0, SeekOrigin::kCurrent), 0);  // the position was not used
  EXPECT_TRUE(CloseFile(file));
}

TEST_F(FileTest, CopyRangeCopiesBetweenFilesWithoutMovingTheirPositions) {
  const std::string from = Path("from.bin");
  std::string bytes(300000, '\0');
  // i * 7 alone would repeat every 256 bytes. Adding i >> 8 stretches the period to 65536, so a
  // block copied from a wrong offset is more likely to be noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 8));
  std::ofstream(from, std::ios::binary) << bytes;
  File* source = OpenFile(from.c_str(), true, false, Disposition::kOpenExisting);
  File* target = OpenFile(Path("to.bin").c_str(), true, true, Disposition::kCreateNew);
  ASSERT_TRUE(source != nullptr && target != nullptr);
  uint64_t copied = 0;
  // The offsets differ and neither is zero, so swapping them or ignoring one would change the
  // result.
  ASSERT_TRUE(CopyFileRange(source, 1000, target, 50, 200000, &copied));
  EXPECT_EQ(copied, 200000u);
  // Past the end of the source: only what it has.
  ASSERT_TRUE(CopyFileRange(source, 299000, target, 200050, 5000, &copied));
  // The source has 300000 bytes, so 1000 are left from offset 299000; the short count is a
  // success, not an error.
  EXPECT_EQ(copied, 1000u);
  EXPECT_TRUE(StartWriteback(target, 0, 201050));
  // The copy was given explicit offsets, so the target's own position is still at the start.
  EXPECT_EQ(SeekFile(target, 0, SeekOrigin::kCurrent), 0);
  EXPECT_TRUE(CloseFile(target));
  EXPECT_TRUE(CloseFile(source));
  const std::string to = Slurp(Path("to.bin"));
  // 50 bytes of gap, 200000 from the first copy and 1000 from the second.
  ASSERT_EQ(to.size(), 201050u);
  // Nothing was written before offset 50; the gap reads as zeros.
  EXPECT_EQ(to.substr(0, 50), std::string(50, '\0'));
  EXPECT_TRUE(to.substr(50, 200000) == bytes.substr(1000, 200000));
  EXPECT_TRUE(to.substr(200050) == bytes.substr(299000));
}

TEST_F(FileTest, SecondWriterInThisProcessIsRefusedReadersAreNot) {
  const std::string path = Path("locked.bin");
  File* writer = OpenFile(path.c_str(), true, true, Disposition::kCreateAlways);
  ASSERT_NE(writer, nullptr);
  uint32_t count = 0;
  ASSERT_TRUE(WriteFile(writer, "keep", 4, &count));

  // The first writer is still open here, and its claim holds against a second handle in the same
  // process.
  EXPECT_EQ(OpenFile(path.c_str(), true, true, Disposition::kOpenExisting), nullptr);
  // A refused "create always" must not have emptied the file first.
  EXPECT_EQ(OpenFile(path.c_str(), false, true, Disposition::kCreateAlways), nullptr);
  EXPECT_EQ(Slurp(path), "keep");

  // A file opened for reading only is let in beside the writer.
  File* reader = OpenFile(path.c_str(), true, false, Disposition::kOpenExisting);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(IsOpenForWriting(path.c_str()));
  ASSERT_TRUE(CloseFile(reader));

  ASSERT_TRUE(CloseFile(writer));
  EXPECT_FALSE(IsOpenForWriting(path.c_str()));  // readers alone do not count
  // Closing the writer gives up its claim, so the next one is accepted.
  File* again = OpenFile(path.c_str(), true, true, Disposition::kOpenExisting);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(CloseFile(again));
}

// Runs probe in a forked child and returns its exit code (-1 when it did not exit).
template <typename Probe>
int InChildProcess(Probe probe) {
  const pid_t pid = fork();
  // _exit ends the child at once, without running the exit handlers or flushing the stream buffers
  // it copied from the test process.
  if (pid == 0) _exit(probe());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(FileTest, SecondWriterInAnotherProcessIsRefusedReadersAreNot) {
  const std::string path = Path("shared.bin");
  File* writer = OpenFile(path.c_str(), true, true, Disposition::kCreateAlways);
  ASSERT_NE(writer, nullptr);
  uint32_t count = 0;
  ASSERT_TRUE(WriteFile(writer, "keep", 4, &count));

  // Exit code: one bit for each expectation the child saw broken.
  const int childWhileLocked = InChildProcess([&path] {
    int broken = 0;
    // The comma expression records the broken expectation and closes the file that should not have
    // opened.
    if (File* f = OpenFile(path.c_str(), true, true, Disposition::kOpenExisting)) broken |= 1, CloseFile(f);
    // Bit 2 stands for a create-always that got through. The reader below also expects "keep",
    // which shows that the refused open did not empty the file.
    if (File* f = OpenFile(path.c_str(), false, true, Disposition::kCreateAlways)) broken |= 2, CloseFile(f);
    File* reader = OpenFile(path.c_str(), true, false, Disposition::kOpenExisting);
    char text[8] = {};
    uint32_t got = 0;
    if (reader == nullptr || !ReadFile(reader, text, sizeof text, &got) || std::string(text, got) != "keep")
      broken |= 4;
    if (reader != nullptr) CloseFile(reader);
    return broken;
  });
  // A value of 5, for example, would mean that the first open (1) and the read (4) both went
  // wrong; -1 means that the child did not exit normally.
  EXPECT_EQ(childWhileLocked, 0);

  ASSERT_TRUE(CloseFile(writer));
  // A fresh child is forked after the close, so it holds no copy of the writer's descriptor.
  const int childAfterClose = InChildProcess([&path] {
    File* f = OpenFile(path.c_str(), true, true, Disposition::kOpenExisting);
    return f != nullptr && CloseFile(f) ? 0 : 1;
  });
  EXPECT_EQ(childAfterClose, 0);
}

TEST_F(FileTest, FoldersAreNotFilesAndPathsUseEitherSeparator) {
  ASSERT_TRUE(MakeDirectory(Path("dir").c_str()));
  // Making a folder that already exists counts as a failure.
  EXPECT_FALSE(MakeDirectory(Path("dir").c_str()));
  EXPECT_EQ(OpenFile(Path("dir").c_str(), true, false, Disposition::kOpenExisting), nullptr);
  EXPECT_EQ(GetAttributes(Path("dir").c_str()), kAttributeDirectory);
  // The root keeps its forward slashes and only the last separator is a backslash, so one path
  // mixes both kinds.
  EXPECT_TRUE(IsDirectory((root_.string() + "\\dir").c_str()));

  File* file = OpenFile((root_.string() + "\\dir\\f.txt").c_str(), false, true, Disposition::kCreateNew);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(CloseFile(file));
  EXPECT_FALSE(RemoveDirectory(Path("dir").c_str()));  // not empty
  EXPECT_FALSE(RemoveFile(Path("dir").c_str()));       // not a file
  // The rename and removal empty the folder, which is why RemoveDirectory succeeds now after
  // failing above.
  ASSERT_TRUE(RenameFile(Path("dir/f.txt").c_str(), Path("dir/g.txt").c_str()));
  ASSERT_TRUE(RemoveFile(Path("dir/g.txt").c_str()));
  ASSERT_TRUE(RemoveDirectory(Path("dir").c_str()));
  EXPECT_FALSE(PathExists(Path("dir").c_str()));

  EXPECT_EQ(NativePath("C:\\x"), "");
  EXPECT_EQ(NativePath("\\a\\b/c"), "/a/b/c");
  EXPECT_EQ(GetAttributes("C:\\"), kInvalidAttributes);
}

TEST_F(FileTest, ReplaceableCallsSeeEveryWrite) {
  // Static, because the replacement is a lambda without captures and could not reach an ordinary
  // local variable.
  static int writes = 0;
  // The initializer runs only once in the process, so this line restarts the count when the test
  // is repeated.
  writes = 0;
  CurrentFileCalls().write = [](File* file, const void* data, uint32_t size, uint32_t* written) {
    ++writes;
    // Forwards to the default table, so the bytes are still written. Calling WriteFile here would
    // lead back to this replacement.
    return DefaultFileCalls().write(file, data, size, written);
  };
  File* file = OpenFile(Path("c.bin").c_str(), true, true, Disposition::kCreateAlways);
  ASSERT_NE(file, nullptr);
  uint32_t count = 0;
  WriteFile(file, "a", 1, &count);
  WriteFile(file, "b", 1, &count);
  CloseFile(file);
  // The table is shared by the whole process, so the defaults go back in before other tests write
  // files.
  CurrentFileCalls() = DefaultFileCalls();
  EXPECT_EQ(writes, 2);
}

TEST_F(FileTest, DirectorySearchListsDotEntriesFirstThenSortedNames) {
  // Created in an order other than the sorted one, so a listing in creation order would not pass.
  for (const char* name : {"b.txt", "A.txt", "c"}) {
    File* file = OpenFile(Path(name).c_str(), false, true, Disposition::kCreateNew);
    ASSERT_NE(file, nullptr);
    uint32_t count = 0;
    WriteFile(file, "xyz", 3, &count);
    CloseFile(file);
  }
  ASSERT_TRUE(MakeDirectory(Path("sub").c_str()));
  auto search = DirectorySearch::Open(root_.string().c_str());
  ASSERT_NE(search, nullptr);
  std::vector<std::string> names;
  DirectoryEntry entry;
  while (search->Next(entry)) {
    names.push_back(entry.name);
    if (entry.name == "sub") {
      EXPECT_EQ(entry.attributes, kAttributeDirectory);
      // A folder reports size 0 whatever the file system gives for it, while b.txt reports the
      // three bytes written above.
      EXPECT_EQ(entry.size, 0u);
    } else if (entry.name == "b.txt") {
      EXPECT_EQ(entry.size, 3u);
      EXPECT_EQ(entry.attributes, kAttributeNormal);
    }
  }
  // The dot entries come first, and the folder "sub" is sorted among the files rather than listed
  // apart.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.txt", "b.txt", "c", "sub"}));
  // A folder that does not exist gives a null search, not an empty one.
  EXPECT_EQ(DirectorySearch::Open(Path("missing").c_str()), nullptr);
}

}  // namespace
}  // namespace port
