// Recording view models for tests: each records every call of the window-layer contract
// with its arguments and thread, then does what the shared view-model logic does, over
// views that only record what they were told to show.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arvendel/app/viewfactory.h"

namespace Arvendel::test {

struct Call {
  std::string name;  // "<view model>.<operation>", e.g. "progress.Update"
  std::string args;  // arguments as text joined by "|"
  std::thread::id thread;
};

// Thread-safe.
class CallLog {
 public:
  void Add(std::string name, std::string args = "");
  std::vector<Call> Calls() const;
  // The calls named name, in order.
  std::vector<Call> Calls(const std::string& name) const;
  size_t Count(const std::string& name) const;
  void Clear();
  // Called after each call is recorded, on the calling thread and before the view model
  // acts on the call (a click while a window is being shown). Set it before the calls.
  void OnCall(std::function<void(const Call&)> onCall) { m_onCall = std::move(onCall); }

 private:
  mutable std::mutex m_lock;
  std::vector<Call> m_calls;
  std::function<void(const Call&)> m_onCall;
};

// Makes recording view models over recording views; every call lands in one log.
class RecordingViewFactory : public ViewFactory {
 public:
  explicit RecordingViewFactory(CallLog& log) : m_log(log) {}

  std::unique_ptr<View::BaseWindow> MakeBaseWindow() override;
  std::shared_ptr<ViewModel::MainViewModel> MakeMainViewModel() override;
  std::shared_ptr<ViewModel::ProgressViewModel> MakeProgressViewModel() override;
  std::shared_ptr<ViewModel::AlertViewModel> MakeAlertViewModel() override;

 private:
  CallLog& m_log;
};

}  // namespace Arvendel::test
