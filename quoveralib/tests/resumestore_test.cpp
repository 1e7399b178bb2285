// Checked downloads kept by digest in the working folder: only well-formed digest names
// survive a tidy, a kept file is used only while its bytes still have its digest, and the
// working folder keeps it (and nothing else) across a recreation.
#include "quoveralib/resumestore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "storageclient/digest.h"
#include "switchtempfolder.h"
#include "tempfolder.h"
#include "wholefile.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) { return test::ReadWholeFile(path.string()); }

void Write(const fs::path& path, const std::string& bytes) { test::WriteWholeFile(path.string(), bytes); }

std::string Md5(const std::string& bytes) {
  std::string digest = Nimbra::HttpClient::Md5OfBuffer(bytes.data(), bytes.size());
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return digest;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class ResumeStoreTest : public ::testing::Test {
 protected:
  standin::TempFolder m_root{"resume-store"};
  std::string m_folder = m_root.Path() + "/resume/";
  ResumeStore m_store{m_folder};
  void SetUp() override { fs::create_directories(m_folder); }
};

TEST_F(ResumeStoreTest, DigestNamesAreCheckedByForm) {
  const struct {
    std::string text;
    bool keepable;
    bool keptName;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true, true},
      {"0123456789ABCDEF0123456789abcdef", true, false},
      {"0123456789abcdef0123456789abcde", false, false},
      {"0123456789abcdef0123456789abcdef0", false, false},
      {"0123456789abcdef0123456789abcdeg", false, false},
      {"../../../../../../../../etc/passw", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResumeStore::Keepable(c.text), c.keepable) << c.text;
    EXPECT_EQ(ResumeStore::IsKeptName(c.text), c.keptName) << c.text;
  }
}

TEST_F(ResumeStoreTest, TidyKeepsOnlyRegularFilesUnderDigestNames) {
  const std::string kept = Md5("kept");
  Write(m_folder + kept, "kept");
  Write(m_folder + kept + ".0.part", "half");                       // an interrupted download
  Write(m_folder + "0123456789ABCDEF0123456789ABCDEF", "upper");    // not a name the store gives
  Write(m_folder + "notes.txt", "x");
  fs::create_directories(m_folder + Md5("folder") + "/inside");    // a folder under a digest name
  Write(m_root.Path() + "/outside", "must stay");
  fs::create_symlink(m_root.Path() + "/outside", m_folder + Md5("must stay"));

  EXPECT_EQ(m_store.Tidy(), 1u);
  EXPECT_EQ(Names(m_folder), std::set<std::string>{kept});
  EXPECT_EQ(Read(m_root.Path() + "/outside"), "must stay");
}

TEST_F(ResumeStoreTest, KeptBytesAreReadAndPlacedWhileTheirDigestHolds) {
  const std::string bytes = "the bytes of a packed file";
  const std::string digest = Md5(bytes);
  ASSERT_FALSE(m_store.KeepBytes(digest, bytes.data(), bytes.size()));
  EXPECT_EQ(Names(m_folder), std::set<std::string>{digest});  // no part file is left

  uint64_t size = 0;
  ASSERT_TRUE(m_store.Find(digest, size));
  EXPECT_EQ(size, bytes.size());
  std::vector<char> read;
  ASSERT_TRUE(m_store.ReadVerified(digest, read));
  EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
  EXPECT_TRUE(m_store.Verify(digest));

  // Placed over what is there, its folders made; the kept file stays for other paths.
  const std::string target = m_root.Path() + "/files/a/b.txt";
  Write(target, "old");
  ASSERT_FALSE(m_store.Place(digest, target));
  EXPECT_EQ(Read(target), bytes);
  EXPECT_TRUE(m_store.Verify(digest));
}

TEST_F(ResumeStoreTest, AKeptFileThatNoLongerMatchesIsRemovedAndNotUsed) {
  const std::string bytes = "original bytes";
  const std::string digest = Md5(bytes);
  for (const std::string& damage : {std::string("0riginal bytes"), std::string(), std::string("original")}) {
    SCOPED_TRACE(damage);
    Write(m_folder + digest, damage);  // a bit flip, a renamed file a power cut left empty, a short one
    std::vector<char> read;
    EXPECT_FALSE(m_store.ReadVerified(digest, read));
    EXPECT_FALSE(fs::exists(m_folder + digest));
    Write(m_folder + digest, damage);
    EXPECT_FALSE(m_store.Verify(digest));
    EXPECT_FALSE(fs::exists(m_folder + digest));
  }
  EXPECT_TRUE(m_store.KeepCopyOf(m_folder + "missing", digest));
  EXPECT_EQ(Names(m_folder), std::set<std::string>{});
}

// Once a tidy listed the folder, the store answers from what it holds: a name put there
// behind its back is not asked about, what it keeps is found at once, and a kept file
// that failed its check is no longer held. Bytes are kept under their name directly, and
// over a file already there through a part file.
TEST_F(ResumeStoreTest, AfterATidyTheStoreAnswersFromWhatItHolds) {
  const std::string listed = "listed bytes";
  Write(m_folder + Md5(listed), listed);
  ASSERT_EQ(m_store.Tidy(), 1u);
  uint64_t size = 0;
  EXPECT_TRUE(m_store.Find(Md5(listed), size));

  const std::string behind = "written behind the store's back";
  Write(m_folder + Md5(behind), behind);
  EXPECT_FALSE(m_store.Find(Md5(behind), size));
  ASSERT_FALSE(m_store.KeepBytes(Md5(behind), behind.data(), behind.size()));  // over it
  EXPECT_TRUE(m_store.Find(Md5(behind), size));

  const std::string fresh = "kept while running";
  ASSERT_FALSE(m_store.KeepBytes(Md5(fresh), fresh.data(), fresh.size()));
  ASSERT_TRUE(m_store.Find(Md5(fresh), size));
  EXPECT_EQ(size, fresh.size());
  EXPECT_EQ(Names(m_folder), (std::set<std::string>{Md5(listed), Md5(behind), Md5(fresh)}));  // no part file left

  Write(m_folder + Md5(listed), "damaged");
  std::vector<char> bytes;
  EXPECT_FALSE(m_store.ReadVerified(Md5(listed), bytes));
  Write(m_folder + Md5(listed), listed);
  EXPECT_FALSE(m_store.Find(Md5(listed), size));
  EXPECT_EQ(m_store.Tidy(), 3u);
  EXPECT_TRUE(m_store.Find(Md5(listed), size));
}

// Downloads below the base are kept late: noted in the journal, they serve the store
// from where they are, and KeepPending links them in, here or in the next store over the
// same folder (the switch that noted them was killed). Journal lines are outside input.
TEST_F(ResumeStoreTest, DownloadsBelowTheBaseAreNotedAndKeptLate) {
  const std::string base = m_root.Path() + "/work/";
  const std::string bytes = "a plain download";
  const std::string gone = "installed before the kill";
  Write(base + "files/a/b.txt", bytes);
  Write(base + "files/c.txt", gone);
  Write(m_root.Path() + "/outside-" + Md5(bytes), "not below the base");
  {
    ResumeStore store(m_folder, base);
    ASSERT_EQ(store.Tidy(), 0u);
    ASSERT_FALSE(store.KeepCopyOf(base + "files/a/b.txt", Md5(bytes)));
    ASSERT_FALSE(store.KeepCopyOf(base + "files/c.txt", Md5(gone)));
    EXPECT_EQ(Names(m_folder), std::set<std::string>{"pending"});
    uint64_t size = 0;
    ASSERT_TRUE(store.Find(Md5(bytes), size));
    EXPECT_EQ(size, bytes.size());
    EXPECT_TRUE(store.Verify(Md5(bytes)));
    ASSERT_FALSE(store.Place(Md5(bytes), base + "files/copy.txt"));
    EXPECT_EQ(Read(base + "files/copy.txt"), bytes);
    // Killed here: nothing but the journal is left.
  }
  fs::remove(base + "files/c.txt");
  {
    std::ofstream journal(m_folder + "pending", std::ios::app);
    journal << Md5(bytes) << " ../outside-" << Md5(bytes) << "\n"
            << Md5(bytes) << " " << base << "files/a/b.txt\n"
            << "not-a-digest files/a/b.txt\n"
            << "no separator\n";
  }
  ResumeStore next(m_folder, base);
  EXPECT_EQ(next.KeepPending(), 1u);
  EXPECT_EQ(next.Tidy(), 1u);
  EXPECT_EQ(Names(m_folder), std::set<std::string>{Md5(bytes)});
  EXPECT_EQ(Read(m_folder + Md5(bytes)), bytes);
  EXPECT_EQ(Read(m_root.Path() + "/outside-" + Md5(bytes)), "not below the base");
}

TEST_F(ResumeStoreTest, TrimRemovesTheOldestKeptFilesUntilTheRestFitTheBudget) {
  const std::vector<std::string> contents = {std::string(100, 'a'), std::string(200, 'b'), std::string(300, 'c')};
  const auto now = fs::file_time_type::clock::now();
  for (size_t i = 0; i < contents.size(); ++i) {
    Write(m_folder + Md5(contents[i]), contents[i]);
    // The first written is the oldest.
    fs::last_write_time(m_folder + Md5(contents[i]), now - std::chrono::hours(10 - i));
  }
  Write(m_folder + "notes.txt", std::string(1000, 'x'));  // not a kept file: neither counted nor removed
  EXPECT_EQ(ResumeStore::Count(m_folder).files, 3u);
  EXPECT_EQ(ResumeStore::Count(m_folder).bytes, 600u);
  ASSERT_EQ(m_store.Tidy(), 3u);
  Write(m_folder + "notes.txt", std::string(1000, 'x'));

  const struct {
    uint64_t budget;
    std::set<std::string> left;
  } steps[] = {
      {600, {Md5(contents[0]), Md5(contents[1]), Md5(contents[2])}},  // fits: nothing goes
      {550, {Md5(contents[1]), Md5(contents[2])}},                     // the oldest goes first
      {300, {Md5(contents[2])}},
      {0, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.budget);
    m_store.Trim(step.budget);
    std::set<std::string> left = Names(m_folder);
    left.erase("notes.txt");
    EXPECT_EQ(left, step.left);
  }
  uint64_t size = 0;
  EXPECT_FALSE(m_store.Find(Md5(contents[0]), size));  // the store forgets what went
  EXPECT_TRUE(fs::exists(m_folder + "notes.txt"));
  EXPECT_EQ(ResumeStore::Count(m_folder + "missing/").files, 0u);
}

TEST_F(ResumeStoreTest, ADigestNotOfTheFormIsNeverAPath) {
  Write(m_root.Path() + "/outside", "x");
  const std::string escape = "../outside";
  uint64_t size = 0;
  EXPECT_FALSE(m_store.Find(escape, size));
  EXPECT_FALSE(m_store.Verify(escape));
  std::vector<char> bytes;
  EXPECT_FALSE(m_store.ReadVerified(escape, bytes));
  EXPECT_EQ(m_store.KeepBytes(escape, "y", 1), std::errc::invalid_argument);
  EXPECT_EQ(m_store.KeepCopyOf(m_root.Path() + "/outside", escape), std::errc::invalid_argument);
  EXPECT_EQ(m_store.Place(escape, m_root.Path() + "/target"), std::errc::invalid_argument);
  EXPECT_EQ(Read(m_root.Path() + "/outside"), "x");
  EXPECT_FALSE(fs::exists(m_root.Path() + "/target"));
}

TEST(SwitchTempFolderTest, RecreationKeepsTheResumeFolderAndNothingElse) {
  standin::TempFolder root("switch-temp");
  const SwitchTempFolder temp(root.Path());
  std::error_code error;
  temp.Create(error);
  ASSERT_FALSE(error) << error.message();
  Write(temp.ResumeFolder() + Md5("x"), "x");
  Write(temp.PlainFile("Brolt/a.txt"), "plain");
  Write(temp.ListFile("list.txt"), "list");

  temp.RemoveAllButResume(error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(Names(temp.Root()), std::set<std::string>{"resume"});
  // The marker of an install that was cut off stays too; a folder in its place does not.
  Write(temp.MarkerFile(), "marker");
  temp.RemoveAllButResume(error);
  EXPECT_EQ(Names(temp.Root()), (std::set<std::string>{"installing", "resume"}));
  fs::remove(temp.MarkerFile());
  fs::create_directories(temp.MarkerFile() + "/inside");
  temp.RemoveAllButResume(error);
  EXPECT_EQ(Names(temp.Root()), std::set<std::string>{"resume"});
  temp.CheckWritable(error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(Names(temp.Root()), std::set<std::string>{"resume"});
  EXPECT_EQ(Names(root.Path()), std::set<std::string>{".tmpswitch"});  // no probe left behind
  temp.Create(error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(Names(temp.Root()), (std::set<std::string>{"files", "large", "lists", "packages", "resume"}));
  EXPECT_EQ(Read(temp.ResumeFolder() + Md5("x")), "x");

  temp.Remove(error);
  EXPECT_FALSE(fs::exists(temp.Root()));
  // A probe of a game folder without a working folder leaves none behind.
  temp.CheckWritable(error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(fs::exists(temp.Root()));
}

TEST(SwitchTempFolderTest, AWorkingOrResumeFolderThatIsALinkIsRemovedNotFollowed) {
  standin::TempFolder root("switch-temp");
  const std::string elsewhere = root.Path() + "/elsewhere";
  Write(elsewhere + "/precious", "keep me");
  fs::create_directories(root.Path() + "/game");
  const SwitchTempFolder temp(root.Path() + "/game");
  std::error_code error;

  fs::create_directory_symlink(elsewhere, root.Path() + "/game/.tmpswitch");
  temp.RemoveAllButResume(error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.Path() + "/game/.tmpswitch")));

  temp.Create(error);
  ASSERT_FALSE(error) << error.message();
  fs::remove(temp.ResumeFolder().substr(0, temp.ResumeFolder().size() - 1));
  fs::create_directory_symlink(elsewhere, temp.Root() + "resume");
  temp.RemoveAllButResume(error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.Root() + "resume")));
  EXPECT_EQ(Read(elsewhere + "/precious"), "keep me");
}

}  // namespace
}  // namespace Quovera
