/*
 * Checks the rules by which a switch's progress record changes: within one record the stage does
 * not fall, success can be lost and restored, a file keeps its first digest, and cancelling or
 * ending picks the final stage. The tests change the records directly, with no switch running. The
 * last test also keeps a second record in step through CatchUp and compares the two field by field
 * after each step.
 */
#include "quoveralib/switchprogress.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

namespace Quovera {
namespace {

constexpr int32_t N(SwitchStage stage) { return StageNumber(stage); }

TEST(SwitchProgressTest, ANewRecordStartsAtInitializingAndSucceeded) {
  const SwitchProgress progress;
  EXPECT_EQ(progress.stage, 0);
  EXPECT_TRUE(progress.files.empty());
  EXPECT_TRUE(progress.downloadedFiles.empty());
  EXPECT_TRUE(progress.failedFiles.empty());
  EXPECT_TRUE(progress.succeeded);
  EXPECT_EQ(progress.downloadedBytes, 0);
  EXPECT_FALSE(progress.IsFinal());
}

TEST(SwitchProgressTest, SetStageKeepsTheMaximumAndZeroRestoresSuccess) {
  struct Case {
    int32_t before;
    bool succeededBefore;
    int32_t set;
    int32_t after;
    bool succeededAfter;
  };
  // Setting 3 on stage 5 leaves 5, and setting 6 on a failed 5 gives 6 but stays failed. Setting 0
  // never wins as a maximum over 5, so its one effect there is to turn success back on.
  const Case cases[] = {
      {0, true, 2, 2, true},   {5, true, 3, 5, true},   {5, false, 6, 6, false},
      {5, false, 0, 5, true},  {9, true, 4, 9, true},   {2, true, 2, 2, true},
  };
  for (const Case& c : cases) {
    SwitchProgress progress;
    // The fields are set directly, because SetStage alone could not bring a record to the failed
    // state some cases start from.
    progress.stage = c.before;
    progress.succeeded = c.succeededBefore;
    progress.SetStage(c.set);
    EXPECT_EQ(progress.stage, c.after) << c.before << " then " << c.set;
    EXPECT_EQ(progress.succeeded, c.succeededAfter) << c.before << " then " << c.set;
  }
}

TEST(SwitchProgressTest, FileResultsRaiseToDownloadingAndKeepCompletionOrder) {
  SwitchProgress progress;
  progress.SetStage(N(SwitchStage::kCompared));
  progress.AddFileResult("Data/a.bin", "", 100);
  progress.AddFileResult("", "Data/b.bin", 0);
  progress.AddFileResult("Data/b.bin", "", 50);  // the retry pass: in both lists
  EXPECT_EQ(progress.stage, N(SwitchStage::kDownloading));
  EXPECT_EQ(progress.downloadedFiles, (std::vector<std::string>{"Data/a.bin", "Data/b.bin"}));
  EXPECT_EQ(progress.failedFiles, (std::vector<std::string>{"Data/b.bin"}));
  // 100 for a.bin, 0 for the failed attempt and 50 for the retry of b.bin.
  EXPECT_EQ(progress.downloadedBytes, 150);

  progress.SetStage(N(SwitchStage::kInstalling));
  progress.AddFileResult("late.bin", "", 1);
  EXPECT_EQ(progress.stage, N(SwitchStage::kInstalling));
}

TEST(SwitchProgressTest, AFileKeepsItsFirstDigest) {
  SwitchProgress progress;
  progress.AddFile("Data/a.bin", "0A1B");
  progress.AddFile("version.txt", "");
  // A later digest for a known path is ignored, so the size below stays at two and 0A1B stands.
  progress.AddFile("Data/a.bin", "FFFF");
  EXPECT_EQ(progress.files.size(), 2u);
  EXPECT_EQ(progress.files.at("Data/a.bin"), "0A1B");
}

TEST(SwitchProgressTest, CancellationAndTheEndChooseTheFinalStage) {
  SwitchProgress finished;
  finished.SetStage(N(SwitchStage::kCompleted));
  finished.End(true);
  EXPECT_EQ(finished.stage, N(SwitchStage::kFinished));
  EXPECT_TRUE(finished.succeeded);
  EXPECT_TRUE(finished.IsFinal());

  SwitchProgress cancelled;
  cancelled.SetStage(N(SwitchStage::kDownloading));
  cancelled.RequestCancel();
  EXPECT_EQ(cancelled.stage, N(SwitchStage::kCancelling));
  cancelled.SetStage(N(SwitchStage::kInstalled));  // later stages no longer show
  EXPECT_EQ(cancelled.stage, N(SwitchStage::kCancelling));
  // The same End(false) gives kCancelled here and kFinished for the failed record below; the
  // earlier RequestCancel makes the difference.
  cancelled.End(false);
  EXPECT_EQ(cancelled.stage, N(SwitchStage::kCancelled));
  EXPECT_FALSE(cancelled.succeeded);

  SwitchProgress failed;
  failed.SetStage(N(SwitchStage::kComparing));
  failed.End(false);
  EXPECT_EQ(failed.stage, N(SwitchStage::kFinished));
  EXPECT_FALSE(failed.succeeded);
}

void ExpectSame(const SwitchProgress& copy, const SwitchProgress& record) {
  EXPECT_EQ(copy.stage, record.stage);
  EXPECT_EQ(copy.succeeded, record.succeeded);
  EXPECT_EQ(copy.downloadedBytes, record.downloadedBytes);
  EXPECT_EQ(copy.files, record.files);
  EXPECT_EQ(copy.downloadedFiles, record.downloadedFiles);
  EXPECT_EQ(copy.failedFiles, record.failedFiles);
}

// A copy caught up after every change equals the record; a later switch's record (its
// stage back at the start) replaces it whole.
TEST(SwitchProgressTest, ACopyCaughtUpAfterEachChangeEqualsTheRecord) {
  SwitchProgress record;
  SwitchProgress copy;
  // Some steps make two changes at once, so CatchUp has to take over several new entries in one
  // call. version.txt joins the files after the first result has arrived.
  const std::function<void(SwitchProgress&)> changes[] = {
      [](SwitchProgress& p) { p.SetStage(N(SwitchStage::kComparing)); },
      [](SwitchProgress& p) { p.AddFile("Data/a.bin", "0A"), p.AddFile("Data/b.bin", "0B"); },
      [](SwitchProgress& p) { p.AddFileResult("Data/a.bin", "", 10); },
      [](SwitchProgress& p) { p.AddFile("version.txt", ""); },
      [](SwitchProgress& p) { p.AddFileResult("", "Data/b.bin", 0), p.AddFileResult("version.txt", "", 3); },
      [](SwitchProgress& p) { p.SetStage(N(SwitchStage::kInstalled)); },
      [](SwitchProgress& p) { p.End(false); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    changes[i](record);
    CatchUp(copy, record);
    ExpectSame(copy, record);
  }

  // This record has three files, just as many as the copy holds by now, so comparing counts would
  // not reveal the change. The copy's old results must go too, since this record has none.
  SwitchProgress next;
  next.AddFile("Maps/m.bin", "0C");
  next.AddFile("Maps/n.bin", "0D");
  next.AddFile("Maps/o.bin", "0E");
  next.SetStage(N(SwitchStage::kDownloading));
  CatchUp(copy, next);
  ExpectSame(copy, next);
}

}  // namespace
}  // namespace Quovera
