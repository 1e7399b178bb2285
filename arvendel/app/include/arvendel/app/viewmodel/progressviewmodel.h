// The progress window of a switch.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "arvendel/app/lifecycletrace.h"
#include "arvendel/app/view/progressview.h"
#include "arvendel/app/viewmodel/arvendelviewmodel.h"
#include "quoveralib/branchinfo.h"

namespace Arvendel::ViewModel {

class ProgressViewModel : public ArvendelViewModel {
 public:
  static constexpr const char* kName = "progress_view";

  explicit ProgressViewModel(std::unique_ptr<View::ProgressView> view, App::Executor ui = App::InlineExecutor());

  bool Create(View::BaseWindow& owner) override;
  void Show(bool visible) override;
  // Resets the bar and texts, whatever the result.
  void Refresh(bool gameFound) override;
  std::string GetName() const override { return kName; }

  // Remembers the target of the switch that starts (at once, on the calling thread).
  virtual void SetTarget(const Quovera::BranchInfo& target);
  // Text 132 "正在转换为", the target's name and ": ".
  virtual std::string GetTitlePrefix() const;
  virtual void Update(const std::string& text, int percent);
  virtual void ShowStatus(const std::string& text);
  // Hides the progress window and shows the success or the failure alert.
  virtual void Finish(bool ok);
  // The cancel button: asks the controller to cancel the switch.
  virtual void OnCancel();

  // The final record of a switch is applied once, also when the reporter delivers it
  // twice: true for the first claim since SetTarget, false after.
  bool ClaimFinalRecord();
  // Whether the switch since SetTarget has ended in the window.
  bool FinalRecordApplied() const { return m_finalApplied.load(); }

 private:
  std::unique_ptr<View::ProgressView> m_view;
  Quovera::BranchInfo m_target;
  std::atomic<bool> m_finalApplied{false};
  LifecycleTrace m_trace{"ProgressViewModel"};
};

}  // namespace Arvendel::ViewModel
