/*
 * Runs hand-made progress records through StepForProgress and IsFinalStep and compares each field
 * of the step. One table holds all cases: the stages in order, the download percentages with their
 * edge cases, stage numbers outside the enumeration and failed records.
 */
#include "arvendel/app/switchprogressstep.h"

#include <gtest/gtest.h>

#include <string>

#include "progressrecord.h"

namespace Arvendel {
namespace {

using Kind = ProgressStep::Kind;

using test::ProgressRecord;

TEST(SwitchProgressStepTest, EachStageHasItsTextAndPercentage) {
  // Text ids are written as numbers, so renumbering the string table shows up here. Stages 6 and 7
  // share text 120 and differ in percentage alone. Unused fields are expected to be 0, which keeps
  // stray values out of steps such as kFinish.
  const struct {
    Quovera::SwitchProgress record;
    Kind kind;
    int textId;
    int percent;
    bool ok;
  } cases[] = {
      {ProgressRecord(0), Kind::kUpdate, 114, 1, false},
      {ProgressRecord(1), Kind::kUpdate, 115, 10, false},
      {ProgressRecord(2), Kind::kUpdate, 116, 20, false},
      {ProgressRecord(3, 200, 0), Kind::kUpdate, 117, 20, false},
      {ProgressRecord(3, 200, 100), Kind::kUpdate, 117, 50, false},
      {ProgressRecord(3, 200, 200), Kind::kUpdate, 117, 80, false},
      {ProgressRecord(3, 3, 1), Kind::kUpdate, 117, 40, false},  // 1/3 × 60 + 20 = 40.0 in single precision
      {ProgressRecord(3, 7, 1), Kind::kUpdate, 117, 28, false},  // 28.57 truncated
      {ProgressRecord(3, 0, 0), Kind::kUpdate, 117, 20, false},  // no files: the stage's floor
      {ProgressRecord(3, 2, 3), Kind::kUpdate, 117, 80, false},  // a retried file counted twice
      {ProgressRecord(4), Kind::kUpdate, 118, 80, false},
      {ProgressRecord(5), Kind::kUpdate, 119, 85, false},
      {ProgressRecord(6), Kind::kUpdate, 120, 90, false},
      {ProgressRecord(7), Kind::kUpdate, 120, 100, false},
      {ProgressRecord(8), Kind::kFinish, 0, 0, true},
      {ProgressRecord(9), Kind::kStatus, 124, 0, false},
      {ProgressRecord(10), Kind::kCancelled, 0, 0, false},
      {ProgressRecord(11), Kind::kNothing, 0, 0, false},
      {ProgressRecord(-1), Kind::kNothing, 0, 0, false},
      {ProgressRecord(3, 10, 5, false), Kind::kFinish, 0, 0, false},  // a failure ends it at any stage
      {ProgressRecord(10, 0, 0, false), Kind::kFinish, 0, 0, false},
  };
  for (const auto& c : cases) {
    // Names the failing row, for example "stage 3 100/200". The succeeded flag is not part of it,
    // so both rows for stage 10 read "stage 10 0/0".
    SCOPED_TRACE("stage " + std::to_string(c.record.stage) + " " + std::to_string(c.record.downloadedFiles.size()) +
                 "/" + std::to_string(c.record.files.size()));
    const ProgressStep step = StepForProgress(c.record);
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.textId, c.textId);
    EXPECT_EQ(step.percent, c.percent);
    EXPECT_EQ(step.ok, c.ok);
    // Finality follows from the kind alone: stage 7 shows 100 percent but does not end the switch,
    // and neither does the cancelling status.
    EXPECT_EQ(IsFinalStep(step), c.kind == Kind::kFinish || c.kind == Kind::kCancelled);
  }
}

}  // namespace
}  // namespace Arvendel
