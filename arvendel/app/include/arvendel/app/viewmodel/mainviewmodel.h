// The main window: installed version, branch choices, switch button, game folder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arvendel/app/lifecycletrace.h"
#include "arvendel/app/view/mainview.h"
#include "arvendel/app/viewmodel/arvendelviewmodel.h"
#include "arvendel/app/viewmodel/mainwindowcontent.h"

namespace Arvendel::ViewModel {

class MainViewModel : public ArvendelViewModel {
 public:
  static constexpr const char* kName = "main_view";

  explicit MainViewModel(std::unique_ptr<View::MainView> view, App::Executor ui = App::InlineExecutor());

  // Asks the controller for the edition first, then creates the window showing text 109.
  bool Create(View::BaseWindow& owner) override;
  void Show(bool visible) override;
  // Fills the window from the controller's latest detection and its branches offered.
  void Refresh(bool gameFound) override;
  std::string GetName() const override { return kName; }

  // The switch button: the selected branch id, or nullopt when none is selected (the
  // first branch offered is taken). Starts the switch as a task of the controller.
  virtual void OnSwitch(const std::optional<std::string>& selected);

  bool IsInternal() const { return m_isInternal; }
  const std::string& TargetBranchId() const { return m_targetBranchId; }
  // What the window shows now.
  const MainWindowContent& Content() const { return m_content; }

 private:
  void Render(MainWindowContent content);

  std::unique_ptr<View::MainView> m_view;
  bool m_isInternal = false;
  std::string m_targetBranchId;
  MainWindowContent m_content;
  LifecycleTrace m_trace{"MainViewModel"};
};

}  // namespace Arvendel::ViewModel
