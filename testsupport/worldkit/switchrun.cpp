/*
 * Drives the engine over one detected game and records what it reports. The constructor resolves
 * and sets the game path before it reads the version and the current branch; Switch then passes a
 * static function with this object as its context. Records and thread ids are appended in pairs
 * under one lock, which the methods that read them also take.
 */
#include "switchrun.h"

#include <gtest/gtest.h>

namespace Quovera::test {

SwitchRun::SwitchRun(WorldStandin& world, const SwitchOptions& options) : m_world(world) {
  m_configuration = std::make_unique<ConfigurationManager>(world.Program().Path());
  // The engine gets a raw pointer; m_engine is declared after m_configuration, so it is destroyed
  // first.
  m_engine = std::make_unique<QVManagement>(m_configuration.get());
  m_engine->SetSwitchOptions(options);
  const EngineResult<std::string> resolved = m_engine->ResolveGamePath(world.GameFolder());
  EXPECT_TRUE(resolved) << resolved.error().message;
  m_engine->SetGamePath(resolved.value_or(""));
  EXPECT_TRUE(m_engine->LoadVersionInfo());
  EXPECT_EQ(m_engine->LoadCurrentBranchInfo(), world.World().a.id);
}

BranchInfo SwitchRun::Target() const {
  const auto& branches = m_configuration->Dynamic().VersionSwitch;
  const auto found = branches.find(m_world.World().b.id);
  return found != branches.end() ? found->second : BranchInfo();
}

bool SwitchRun::Switch(CancelCallback cancel, void* cancelContext) {
  m_caller = std::this_thread::get_id();
  return m_engine->SwitchTo(Target(), &SwitchRun::Receive, this, std::move(cancel), cancelContext).has_value();
}

void SwitchRun::Receive(const SwitchProgress& progress, void* context) {
  auto* run = static_cast<SwitchRun*>(context);
  {
    // The lock ends before the callback runs, so onRecord may call Records() or Last() without
    // blocking on its own thread.
    std::lock_guard lock(run->m_lock);
    run->m_records.push_back(progress);
    run->m_threads.push_back(std::this_thread::get_id());
  }
  if (run->m_onRecord) run->m_onRecord(progress);
}

std::vector<SwitchProgress> SwitchRun::Records() const {
  std::lock_guard lock(m_lock);
  return m_records;
}

SwitchProgress SwitchRun::Last() const {
  std::lock_guard lock(m_lock);
  return m_records.empty() ? SwitchProgress() : m_records.back();
}

bool SwitchRun::DeliveredOnCaller() const {
  std::lock_guard lock(m_lock);
  for (const std::thread::id& thread : m_threads) {
    if (thread == m_caller) return true;
  }
  return false;
}

bool SwitchRun::StagesNeverDecrease() const {
  std::lock_guard lock(m_lock);
  // Zero or one record counts as in order, and equal neighbours are allowed.
  for (size_t i = 1; i < m_records.size(); ++i) {
    if (m_records[i].stage < m_records[i - 1].stage) return false;
  }
  return true;
}

}  // namespace Quovera::test
