// The reporter: every change reaches the callback (several may arrive together), off the
// thread that changes the record, and the last delivery is the final record.
#include "progressreporter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace Quovera {
namespace {

// Entry i of records and entry i of threads come from the same delivery, as both are added under
// one hold of the lock.
struct Deliveries {
  std::mutex lock;
  std::vector<SwitchProgress> records;
  std::vector<std::thread::id> threads;
};

// The context pointer is the Deliveries of the current round, which therefore has to outlive the
// reporter.
void Record(const SwitchProgress& progress, void* context) {
  auto* deliveries = static_cast<Deliveries*>(context);
  std::lock_guard lock(deliveries->lock);
  deliveries->records.push_back(progress);
  deliveries->threads.push_back(std::this_thread::get_id());
}

TEST(ProgressReporterTest, DeliversOffTheCallingThreadNeverLosesTheLastChangeAndEndsWithTheFinalRecord) {
  for (const auto interval : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
    Deliveries deliveries;
    {
      // The reporter lives in an inner block, so it is gone before the checks read the deliveries
      // without taking the lock.
      ProgressReporter reporter(interval);
      reporter.Start(&Record, &deliveries);
      std::vector<std::thread> workers;
      for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&reporter, t] {
          for (int i = 0; i < 500; ++i) {
            reporter.Update([&](SwitchProgress& p) {
              // i * 4 + t runs from 0 to 1999, so the stage goes from 3 to 5. The workers do not
              // run in step: one may still set 3 after another has set 4, and the delivered stage
              // must not fall even then.
              p.SetStage(3 + (i * 4 + t) / 700);
              // Four workers add 500 results of 2 bytes each, which gives the 2000 files and 4000
              // bytes expected at the end.
              p.AddFileResult("f", "", 2);
            });
          }
        });
      }
      // All changes must be in before End, since the final record is checked for every file.
      for (std::thread& worker : workers) worker.join();
      reporter.Update([](SwitchProgress& p) { p.RequestCancel(); });
      // Ending with success after a cancel request is expected to give the cancelled stage with
      // succeeded still true.
      reporter.End(true);
    }
    ASSERT_FALSE(deliveries.records.empty());
    int32_t stage = 0;
    for (size_t i = 0; i < deliveries.records.size(); ++i) {
      EXPECT_GE(deliveries.records[i].stage, stage);
      stage = deliveries.records[i].stage;
      EXPECT_NE(deliveries.threads[i], std::this_thread::get_id());
    }
    const SwitchProgress& last = deliveries.records.back();
    EXPECT_EQ(last.stage, StageNumber(SwitchStage::kCancelled));
    EXPECT_TRUE(last.succeeded);
    EXPECT_EQ(last.downloadedFiles.size(), 2000u);
    EXPECT_EQ(last.downloadedBytes, 4000);
    // The final record is delivered at most twice.
    EXPECT_LE(std::count_if(deliveries.records.begin(), deliveries.records.end(),
                            [](const SwitchProgress& p) { return p.IsFinal(); }),
              2);
  }
}

}  // namespace
}  // namespace Quovera
