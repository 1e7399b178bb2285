// The engine over a demo world: configuration from the world's program folder, the game
// detected in its game folder (branch A), switches to branch B with every progress
// record kept.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "quoveralib/configurationmanager.h"
#include "quoveralib/qvmanagement.h"
#include "worldstandin.h"

namespace Quovera::test {

class SwitchRun {
 public:
  // Fails the current test when the game is not detected as branch A.
  explicit SwitchRun(WorldStandin& world, const SwitchOptions& options = {});

  QVManagement& Engine() { return *m_engine; }
  // The VersionSwitch entry of branch B.
  BranchInfo Target() const;

  // Switches to B; each record is kept and then handed to onRecord (on the reporter
  // thread) when one is set. cancel (may be empty) is the switch's cancel callback.
  bool Switch(CancelCallback cancel = nullptr, void* cancelContext = nullptr);
  void OnRecord(std::function<void(const SwitchProgress&)> onRecord) { m_onRecord = std::move(onRecord); }

  std::vector<SwitchProgress> Records() const;
  // The last record (a new record before any).
  SwitchProgress Last() const;
  // Whether any record arrived on the thread that called Switch.
  bool DeliveredOnCaller() const;
  // Whether the stages of the records never went down.
  bool StagesNeverDecrease() const;

 private:
  static void Receive(const SwitchProgress& progress, void* context);

  WorldStandin& m_world;
  std::unique_ptr<ConfigurationManager> m_configuration;
  std::unique_ptr<QVManagement> m_engine;
  std::function<void(const SwitchProgress&)> m_onRecord;
  mutable std::mutex m_lock;
  std::vector<SwitchProgress> m_records;
  std::vector<std::thread::id> m_threads;
  std::thread::id m_caller;
};

}  // namespace Quovera::test
