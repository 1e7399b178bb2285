// The kyrrel program end to end: each test runs the built program as a process on
// generated folders and packages, and checks its output, its exit status and the files
// it leaves (packages read back with the independent package reader).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io_test_support.h"
#include "kyrrel_tool_fixture.h"
#include "kyrrel/vfs.h"
#include "package_builder.h"
#include "package_reader.h"
#include "port/command.h"
#include "sequence_test_support.h"
#include "vfshelper.h"

namespace kyrrel::testing {
namespace {

namespace fs = std::filesystem;

// Help is a success: status 0, text on standard output, nothing on standard error. A usage error
// is the reverse: status 2, message and usage on standard error, nothing on standard output.
TEST_F(KyrrelToolTest, EveryCommandHasHelpAndUsageErrorsExitWithTwo) {
  for (const char* command : {"ls", "cat", "extract", "create", "add", "rm", "info", "verify", "rekey", "upgrade",
                              "record", "rebuild"}) {
    SCOPED_TRACE(command);
    const port::CommandResult help = Kyrrel({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Contains(help.standardOutput, std::string("usage: kyrrel ") + command)) << help.standardOutput;
    EXPECT_EQ(help.standardError, "");
    // The unknown option has to be reported before the arguments are counted: cat needs more than
    // the single "x", yet the message must name the option and not the missing argument.
    const port::CommandResult bad = Kyrrel({command, "--no-such-option", "x"});
    EXPECT_EQ(bad.status, 2) << Describe(bad);
    EXPECT_TRUE(Contains(bad.standardError, std::string("kyrrel ") + command + ": unknown option '--no-such-option'"));
    EXPECT_TRUE(Contains(bad.standardError, std::string("usage: kyrrel ") + command));
    EXPECT_EQ(bad.standardOutput, "");
  }
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The package names are relative and nothing here creates them. A package that does not exist
  // gives status 1 from ls, so status 2 shows that the arguments are judged before a package is
  // opened. The unit size 1000 fails because it is not a multiple of 4096, while the 64K used by
  // Create() is 16 times that.
  const Case cases[] = {
      {{}, "kyrrel: no command given"},
      {{"frobnicate"}, "kyrrel: unknown command 'frobnicate'"},
      {{"ls"}, "kyrrel ls: missing arguments"},
      {{"cat", "a.vfs"}, "kyrrel cat: missing arguments"},
      {{"info", "a.vfs", "b.vfs"}, "kyrrel info: too many arguments: 'b.vfs'"},
      {{"create", "--unit-size", "1000", "p.vfs", "."}, "--unit-size must be a multiple of 4096"},
      {{"create", "--compress", "brotli", "p.vfs", "."}, "--compress takes none, zlib or lzma"},
      {{"rm", "p.vfs", "/"}, "the root of a package cannot be removed"},
      {{"ls", "--key-env", "KYRREL_TEST_UNSET_VARIABLE", "p.vfs"}, "environment variable KYRREL_TEST_UNSET_VARIABLE is not set"},
      {{"rekey", "p.vfs"}, "give the new key"},
      {{"record", "p.vfs", "--list", "l.txt"}, "--out names the sequence file"},
      {{"rebuild", "p.vfs"}, "--sequence names the sequence file"},
  };
  for (const Case& c : cases) {
    const port::CommandResult result = Kyrrel(c.args);
    EXPECT_EQ(result.status, 2) << Describe(result);
    EXPECT_TRUE(Contains(result.standardError, c.message)) << Describe(result);
    EXPECT_TRUE(Contains(result.standardError, "usage: kyrrel")) << Describe(result);
  }
}

// The whole life of a package: made from a folder, added to, listed, read, recorded,
// rebuilt in recorded order, verified and extracted back into the same files.
TEST_F(KyrrelToolTest, CreateListCatRecordRebuildVerifyExtract) {
  // The steps below build on one another: the sequence is recorded from the package after the
  // addition, and the rebuild needs the package exactly as it was recorded. A command that changes
  // the package between the two would make the sequence useless.
  port::CommandResult result = Create();
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "created " + Package() + ": 7 files")) << result.standardOutput;

  fs::create_directories(Path("more"));
  WriteText(Path("more/theme.ogg"), Pattern(70000, 9) + std::string(90000, 't'));
  // The added folder keeps its own name below the target, so the file becomes
  // music/more/theme.ogg. Without --unit-size, lzma gets the 4M unit that the listing shows, next
  // to the 64K of the files from Create().
  result = Kyrrel({"add", "--to", "music", "--compress", "lzma", "--key-file", Path("key"), Package(), Path("more")});
  ASSERT_EQ(result.status, 0) << Describe(result);
  m_files["music/more/theme.ogg"] = ReadText(Path("more/theme.ogg"));

  result = Kyrrel({"ls", "--key-file", Path("key"), Package()});
  ASSERT_EQ(result.status, 0) << Describe(result);
  // The folder count includes the root: textures, textures\sub, sounds, the accented one, nothing,
  // music and music\more are seven, and the root makes eight.
  for (const char* part : {"  textures\\", "      a.dds", "zlib/64K", "lzma/4M", "readme.txt", "nothing\\",
                           "8 files, 8 folders"})
    EXPECT_TRUE(Contains(result.standardOutput, part)) << part << "\n" << result.standardOutput;
  // The path is given with forward slashes and reported from the root with backslashes. In the raw
  // string the doubled backslashes are literal, as JSON escapes them.
  result = Kyrrel({"ls", "--json", "--key-file", Path("key"), Package(), "textures/a.dds"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, R"("path": "\\textures\\a.dds", "type": "file", "size": 203000)"))
      << result.standardOutput;

  // Files come out in the order of the arguments with nothing between them. Comparing the whole
  // output also catches a stray line on standard output, which would corrupt piped data.
  result = Kyrrel({"cat", "--key-file", Path("key"), Package(), "sounds/x.wav", "readme.txt"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(result.standardOutput, m_files["sounds/x.wav"] + m_files["readme.txt"]);

  // Six lines, four of them paths: the comment and the blank line do not count, leading spaces are
  // dropped, and both kinds of slash are accepted. One path is not in the package, hence 3 of 4
  // recorded; that alone does not make the command fail.
  WriteText(Path("list.txt"), "# opened by the game at start\nsounds/x.wav\n\n  readme.txt\nnot/there.txt\ntextures\\sub\\c.bin\n");
  result = Kyrrel({"record", "--key-file", Path("key"), "--out", Path("seq.bin"), "--list", Path("list.txt"), Package()});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "recorded 3 of 4 listed files to " + Path("seq.bin") + " (1 not found)"));
  EXPECT_TRUE(Contains(result.standardError, "not in the packages, skipped: not/there.txt"));

  // Parsed before the rebuild replaces the package, as the reference for the comparison below.
  // Reader and program are separate code, so an error in how the program reads its own output
  // cannot hide a loss.
  const ParsedPackage before = ParsePackage(ReadBytes(Package()), kKey);
  result = Kyrrel({"rebuild", "--key-file", Path("key"), "--sequence", Path("seq.bin"), Package()});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "rebuilt " + Package()));
  EXPECT_TRUE(Contains(result.standardOutput, "record the access order again"));
  EXPECT_EQ(result.standardError, "");  // the library's lines only with --verbose
  const ParsedPackage after = ParsePackage(ReadBytes(Package()), kKey);
  // Both helpers return a description of the problem, empty when there is none, so a failure
  // prints what differs. The rebuild may move data but must keep the content, and the three
  // recorded files must follow the order of the list, not that of the source folder.
  EXPECT_EQ(ContentDifference(before, after), "");
  EXPECT_EQ(OrderProblem(after, {"\\sounds\\x.wav", "\\readme.txt", "\\textures\\sub\\c.bin"}), "");

  result = Kyrrel({"verify", "--key-file", Path("key"), Package()});
  EXPECT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, Package() + ": sound (8 files, 8 folders")) << result.standardOutput;

  // Without paths after the package the whole of it is extracted. The loop below compares the 7
  // original files and the added one.
  result = Kyrrel({"extract", "--key-file", Path("key"), "-o", Path("out"), Package()});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "extracted 8 files"));
  for (const auto& [name, content] : m_files) EXPECT_EQ(ReadText(Path("out/" + name)), content) << name;
  EXPECT_TRUE(fs::is_directory(Path("out/nothing")));

  // The same sequence does not match the rebuilt package any more.
  result = Kyrrel({"rebuild", "--key-file", Path("key"), "--sequence", Path("seq.bin"), Package()});
  // The rebuild said to record the access order again; this is what happens otherwise. It is
  // status 1, a failure of the run, because the command line itself is correct.
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "holds no access order for this package")) << Describe(result);
}

TEST_F(KyrrelToolTest, RecordReadsThePathsACommandPrints) {
  ASSERT_EQ(Create().status, 0);
  // What follows "--" is run as a command, and its standard output is read as the list. The
  // doubled backslashes hand printf a literal \n, which printf itself turns into the line ends
  // between the paths.
  port::CommandResult result = Kyrrel({"record", "--key-file", Path("key"), "-o", Path("seq.bin"), Package(), "--",
                                       "printf", "readme.txt\\ntextures/b.dds\\n"});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "recorded 2 of 2 listed files"));
  result = Kyrrel({"rebuild", "--key-file", Path("key"), "-s", Path("seq.bin"), Package()});
  ASSERT_EQ(result.status, 0) << Describe(result);
  // The first recorded file must also lie first in the package, which the offsets read from its
  // bytes show.
  EXPECT_EQ(FilesByOffset(ParsePackage(ReadBytes(Package()), kKey)).front(), "\\readme.txt");

  // A command that fails may have printed only part of its list, so no sequence file may be left
  // behind. Its own status 4 appears in the message; kyrrel ends with 1.
  result = Kyrrel({"record", "--key-file", Path("key"), "-o", Path("other.bin"), Package(), "--", "sh", "-c", "exit 4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Contains(result.standardError, "sh ended with status 4; the sequence was not written"));
  EXPECT_FALSE(fs::exists(Path("other.bin")));
}

// Failures name the library's error code with its meaning and what to do.
TEST_F(KyrrelToolTest, FailuresNameTheLibraryErrorAndWhatToDo) {
  // The package must exist before the table is used: the wrong-key cases open it, and the create
  // case expects to be refused because of it.
  ASSERT_EQ(Create().status, 0);
  WriteText(Path("wrong"), "not the key");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // The status depends on the command as well as the cause. For a missing package or a wrong key
  // ls ends with 1, but verify ends with 3, since it could not check anything and so has found no
  // damage.
  const Case cases[] = {
      {{"ls", Package()}, 1, "error 2 (wrong package key)"},
      {{"ls", "--key-file", Path("wrong"), Package()}, 1,
       "error 2 (wrong package key). Give the key the package was made with (--key-file or --key-env)."},
      {{"create", "--key-file", Path("key"), Package(), Path("src")}, 1, "error 23 (already exists)"},
      {{"cat", "--key-file", Path("key"), Package(), "no/such.file"}, 1, "cannot open no/such.file: error 42 (not found)"},
      {{"ls", Path("nothing.vfs")}, 1, "nothing.vfs: no such file"},
      {{"ls", Path("src")}, 1, "is a folder, not a package"},
      {{"verify", "--key-file", Path("wrong"), Package()}, 3, "not checked: its file table cannot be read: error 2"},
      {{"verify", Path("nothing.vfs")}, 3, "not checked: cannot open it: error 4"},
  };
  for (const Case& c : cases) {
    const port::CommandResult result = Kyrrel(c.args);
    EXPECT_EQ(result.status, c.status) << Describe(result);
    // The two streams are searched together, so the table need not say which one a command reports
    // on.
    EXPECT_TRUE(Contains(result.standardError + result.standardOutput, c.message)) << c.message << "\n" << Describe(result);
  }
}

TEST_F(KyrrelToolTest, RemoveRekeyAndInfo) {
  ASSERT_EQ(Create().status, 0);
  // One name that is not found makes the status 1, but the other two removals stand; the counts
  // further down depend on them.
  port::CommandResult result = Kyrrel({"rm", "--key-file", Path("key"), Package(), "textures", "readme.txt", "gone"});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "removed \\textures\nremoved \\readme.txt\n"));
  EXPECT_TRUE(Contains(result.standardError, "cannot remove gone: error 42 (not found)"));

  WriteText(Path("newkey"), "a brand new key");
  result = Kyrrel({"rekey", "--key-file", Path("key"), "--new-key-file", Path("newkey"), Package()});
  ASSERT_EQ(result.status, 0) << Describe(result);
  // The old key must stop working; otherwise the rekey would only have added a second key.
  EXPECT_EQ(Kyrrel({"ls", "--key-file", Path("key"), Package()}).status, 1);
  result = Kyrrel({"ls", "--key-file", Path("newkey"), Package()});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_FALSE(Contains(result.standardOutput, "a.dds"));

  result = Kyrrel({"info", "--key-file", Path("newkey"), Package()});
  ASSERT_EQ(result.status, 0) << Describe(result);
  // Of 7 files, the three below textures and readme.txt are gone, which leaves 3. The 6 deleted
  // entries are those four files and the folders textures and textures\sub. The runs of spaces are
  // part of the match, so a change to the column width of info breaks this list.
  for (const char* part : {"version               2", "key                   custom", "defaultFilter         zlib",
                           "sectorSize            4096", "keyGiven              matches", "state                 clean",
                           "files                 3", "(6 of deleted entries)"})
    EXPECT_TRUE(Contains(result.standardOutput, part)) << part << "\n" << result.standardOutput;
  // Without the key info still succeeds and reports the mismatch as a finding, where ls fails with
  // error 2.
  result = Kyrrel({"info", "--json", Package()});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, R"("keyGiven": "does not match")")) << result.standardOutput;
}

// A package that another program has open for writing is left alone by the rebuild.
TEST_F(KyrrelToolTest, RebuildLeavesAPackageHeldByAWriterAlone) {
  ASSERT_EQ(Create().status, 0);
  ASSERT_EQ(Kyrrel({"record", "--key-file", Path("key"), "-o", Path("seq.bin"), Package(), "--", "echo", "readme.txt"}).status, 0);
  const Bytes bytes = ReadBytes(Package());
  {
    // Holds the package open until the end of this block. The last rebuild below needs the writer
    // gone, so it must stay outside the block.
    VFSHelper writer;
    ASSERT_TRUE(writer.Init(1 << 20));
    ASSERT_NE(writer.Mount(Package().c_str(), "\\w", kKey, sizeof kKey - 1, false), 0u);
    const port::CommandResult result = Kyrrel({"rebuild", "--key-file", Path("key"), "-s", Path("seq.bin"), Package()});
    EXPECT_EQ(result.status, 1) << Describe(result);
    EXPECT_TRUE(Contains(result.standardError, "cannot rebuild " + Package() + ": error 4 (a file cannot be opened)"))
        << Describe(result);
    // The new copy must not remain beside the package after a refusal.
    EXPECT_FALSE(fs::exists(Package() + ".new"));
  }
  EXPECT_EQ(ReadBytes(Package()), bytes);
  // The same command succeeds once the writer is gone, so the refusal came from the open package
  // and not from the key or the sequence. It also shows that the sequence still matches the
  // untouched package.
  EXPECT_EQ(Kyrrel({"rebuild", "--key-file", Path("key"), "-s", Path("seq.bin"), Package()}).status, 0);
}

// Damage is found and named; the exit status says so.
TEST_F(KyrrelToolTest, VerifyNamesTheDamage) {
  // The damage functions are plain pointers, so the lambdas cannot capture; they get the builder
  // and the entries of \a.bin and \z.bin, and change what the next Build() writes.
  struct Case {
    const char* name;
    void (*damage)(PackageBuilder& builder, EntryId a, EntryId b);
    const char* message;
  };
  // In the loop case block 1 of \a.bin points back to block 0, so following the chain would go 0,
  // 1, 0 without end; verify has to notice the return and stop.
  const Case cases[] = {
      {"a record's checksum", [](PackageBuilder& b, EntryId a, EntryId) { b.DamageRecord(a).wrongCrc = true; },
       "file table: record 1 (at byte"},
      {"zlib data", [](PackageBuilder& b, EntryId, EntryId z) { b.DamageRecord(z).fileSize = 99; },
       "\\z.bin: does not decode: error"},
      {"two files in one block",
       [](PackageBuilder& b, EntryId a, EntryId z) {
         b.Build();  // learns where a's blocks lie
         // Index 2 is the last of the three blocks of \a.bin, so the chain of \z.bin starts in
         // sectors that already belong to another file.
         b.DamageRecord(z).firstBlockOffset = b.BlockOffset(b.FileBlock(a, 2));
       },
       "\\z.bin and \\a.bin share the sectors (at byte"},
      {"a chain that loops",
       [](PackageBuilder& b, EntryId a, EntryId) { b.DamageBlock(b.FileBlock(a, 1)).nextBlock = b.FileBlock(a, 0); },
       "\\a.bin: the chain comes back to the block"},
      {"an unfinished change", [](PackageBuilder& b, EntryId, EntryId) { b.Head().dirtyFlag = 1; },
       "a change was left unfinished"},
      {"a missing folder", [](PackageBuilder& b, EntryId, EntryId) { b.AddFile("\\nodir\\f", ToBytes("f")); },
       "\\nodir\\f: its folder \\nodir is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageBuilder builder;
    FileOptions threeBlocks;
    // The cases address blocks 0, 1 and 2 of this file, so it needs at least three.
    threeBlocks.sectorCounts = {1, 1, 1};
    const EntryId a = builder.AddFile("\\a.bin", ToBytes(Pattern(10000)), threeBlocks);
    // Compressed, so that the case which sets the size to 99 contradicts data that decodes to 9000
    // bytes.
    const EntryId z = builder.AddFile("\\z.bin", ToBytes(std::string(9000, 'z')), StoredForm::kZlib);
    c.damage(builder, a, z);
    WriteBytes(Package(), builder.Build());
    const port::CommandResult result = Kyrrel({"verify", Package()});
    // Damage that was found is status 1; status 3 is kept for a package that could not be checked.
    EXPECT_EQ(result.status, 1) << Describe(result);
    EXPECT_TRUE(Contains(result.standardOutput, c.message)) << Describe(result);
    EXPECT_TRUE(Contains(result.standardOutput, Package() + ": damaged")) << Describe(result);
    // Its own findings neither send the reader back to verify nor count in broken English.
    EXPECT_FALSE(Contains(result.standardOutput, "kyrrel verify on it")) << Describe(result);
    EXPECT_FALSE(Contains(result.standardOutput, " 1 problems")) << Describe(result);
  }
  // The counterpart to the cases above: an undamaged package from the same builder must pass, or
  // the findings would prove nothing.
  PackageBuilder sound;
  sound.AddFile("\\a.bin", ToBytes(Pattern(6000)));
  WriteBytes(Package(), sound.Build());
  const port::CommandResult result = Kyrrel({"verify", "--json", Package()});
  EXPECT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, R"("sound": true, "files": 1)")) << result.standardOutput;
}

// A package whose names could lead out of the target folder does not load; symbolic
// links in the way and files that exist (without --force) are refused.
TEST_F(KyrrelToolTest, ExtractNeverWritesOutsideItsFolder) {
  // If the name were followed, the file would land beside the out folder, at escaped.txt in the
  // scratch folder. The package is refused as a whole when it loads, so out must stay empty too.
  PackageBuilder hostile;
  hostile.AddDirectory("\\..");
  hostile.AddFile("\\..\\escaped.txt", ToBytes("out"));
  WriteBytes(Package(), hostile.Build());
  fs::create_directories(Path("out"));
  port::CommandResult result = Kyrrel({"extract", "-o", Path("out"), Package()});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "error 60")) << Describe(result);
  EXPECT_FALSE(fs::exists(Path("escaped.txt")));
  EXPECT_TRUE(fs::is_empty(Path("out")));

  // One package with three outcomes: \d\ok.txt can be written, \link\through.txt would pass
  // through a symbolic link, and \kept.txt meets a file that is already there.
  PackageBuilder builder;
  builder.AddDirectory("\\d");
  builder.AddFile("\\d\\ok.txt", ToBytes("fine"));
  builder.AddDirectory("\\link");
  builder.AddFile("\\link\\through.txt", ToBytes("through"));
  builder.AddFile("\\kept.txt", ToBytes("package"));
  WriteBytes(Package(), builder.Build());
  fs::create_directories(Path("elsewhere"));
  // If extract followed the link, through.txt would appear in elsewhere, which is why that folder
  // must still be empty afterwards.
  fs::create_directory_symlink(Path("elsewhere"), Path("out/link"));
  WriteText(Path("out/kept.txt"), "mine");

  // A refusal concerns one entry and does not stop the rest: ok.txt is written although the status
  // is 1.
  result = Kyrrel({"extract", "-o", Path("out"), Package()});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "is in the way (not a folder)")) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "kept.txt exists (--force replaces it)")) << Describe(result);
  EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
  EXPECT_EQ(ReadText(Path("out/d/ok.txt")), "fine");
  EXPECT_EQ(ReadText(Path("out/kept.txt")), "mine");
  // Naming kept.txt limits the extraction to that file, so the link is not met again and the
  // status is 0.
  result = Kyrrel({"extract", "-f", "-o", Path("out"), Package(), "kept.txt"});
  EXPECT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(ReadText(Path("out/kept.txt")), "package");
}

}  // namespace
}  // namespace kyrrel::testing
