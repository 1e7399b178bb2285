// The terminal front end's windows: the main window keeps what it would show, the alert
// keeps its last texts, and the progress window writes its status lines. Each keeps
// what the command reports at its end.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "arvendel/app/viewfactory.h"

namespace Arvendel::Cli {

struct AlertTexts {
  std::wstring title;
  std::wstring desc;
  std::optional<std::wstring> desc1;
  bool visible = false;
};

class TerminalMainView : public View::MainView {
 public:
  bool Create(View::BaseWindow&) override { return true; }
  void Show(bool) override {}
  void Render(const ViewModel::MainWindowContent&) override {}
};

class TerminalAlertView : public View::AlertView {
 public:
  bool Create(View::BaseWindow&) override { return true; }
  void Show(bool visible) override { m_texts.visible = visible; }
  void SetTexts(const std::wstring& title, const std::wstring& desc, const std::optional<std::wstring>& desc1) override;
  const AlertTexts& Texts() const { return m_texts; }

 private:
  AlertTexts m_texts;
};

// Writes one line per status change: "<status text> <percent>%".
class TerminalProgressView : public View::ProgressView {
 public:
  explicit TerminalProgressView(std::ostream& out) : m_out(out) {}
  bool Create(View::BaseWindow&) override { return true; }
  void Show(bool) override {}
  void Reset() override;
  void Update(const std::wstring& text, int percent) override;
  void ShowStatus(const std::wstring& text) override;

 private:
  std::ostream& m_out;
  int m_percent = 0;
};

class TerminalViewFactory : public ViewFactory {
 public:
  // Progress lines go to out.
  explicit TerminalViewFactory(std::ostream& out) : m_out(out) {}

  std::unique_ptr<View::BaseWindow> MakeBaseWindow() override;
  std::shared_ptr<ViewModel::MainViewModel> MakeMainViewModel() override;
  std::shared_ptr<ViewModel::ProgressViewModel> MakeProgressViewModel() override;
  std::shared_ptr<ViewModel::AlertViewModel> MakeAlertViewModel() override;

  // The alert made by this factory (null before MakeAlertViewModel).
  const TerminalAlertView* Alert() const { return m_alert; }

 private:
  std::ostream& m_out;
  TerminalAlertView* m_alert = nullptr;  // owned by its view model
};

}  // namespace Arvendel::Cli
