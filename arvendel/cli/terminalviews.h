// The terminal front end's windows: the main window keeps what it would show, the alert
// keeps its last texts, and the progress window writes the switch's progress to the
// terminal. Each keeps what the command reports at its end. The views are called from the
// switch's threads and take a lock of their own.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "arvendel/app/viewfactory.h"
#include "progressline.h"

namespace Arvendel::Cli {

struct AlertTexts {
  std::wstring title;
  std::wstring desc;
  std::optional<std::wstring> desc1;
  bool visible = false;
  bool shown = false;  // shown at least once since ClearTexts
};

// How the progress of a switch is written.
enum class ProgressDisplay {
  kLine,   // one line redrawn in place (standard output is a terminal)
  kLines,  // a plain line whenever the status text or the percentage changes
  kJson,   // one JSON object per delivered progress record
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
  void Show(bool visible) override;
  void SetTexts(const std::wstring& title, const std::wstring& desc, const std::optional<std::wstring>& desc1) override;
  AlertTexts Texts() const;
  void ClearTexts();

 private:
  mutable std::mutex m_lock;
  AlertTexts m_texts;
};

class TerminalProgressView : public View::ProgressView {
 public:
  TerminalProgressView(std::ostream& out, ProgressDisplay display) : m_out(out), m_display(display) {}
  bool Create(View::BaseWindow&) override { return true; }
  // Hiding the window ends a redrawn line.
  void Show(bool visible) override;
  void Reset() override;
  void Update(const std::wstring& text, int percent) override;
  void ShowStatus(const std::wstring& text) override;
  // A progress record of the switch, before the window shows it.
  void Record(const Quovera::SwitchProgress& progress);

 private:
  void Draw(const std::string& status);  // REQUIRES: m_lock held

  std::ostream& m_out;
  const ProgressDisplay m_display;
  std::mutex m_lock;
  int m_percent = 0;
  std::string m_lastLine;  // kLines: what was written last (without the figures)
  bool m_lineOpen = false;  // kLine: a line is drawn and not ended
  std::optional<DownloadFigures> m_figures;
  std::optional<std::chrono::steady_clock::time_point> m_downloadStart;
};

// The progress window's view model, which hands the records to its view.
class TerminalProgressViewModel : public ViewModel::ProgressViewModel {
 public:
  // view: the view, also given as owned.
  TerminalProgressViewModel(std::unique_ptr<View::ProgressView> owned, TerminalProgressView& view);
  void OnProgressRecord(const Quovera::SwitchProgress& progress) override;
  // A success draws the line at 100 % first: deliveries may skip the stage that shows it.
  void Finish(bool ok) override;
  // The last record delivered (a new record before any).
  Quovera::SwitchProgress LastRecord() const;

 private:
  TerminalProgressView& m_view;  // owned by the base
  mutable std::mutex m_lock;
  Quovera::SwitchProgress m_last;
};

class TerminalViewFactory : public ViewFactory {
 public:
  // Progress goes to out, written as display says.
  explicit TerminalViewFactory(std::ostream& out, ProgressDisplay display = ProgressDisplay::kLines)
      : m_out(out), m_display(display) {}

  std::unique_ptr<View::BaseWindow> MakeBaseWindow() override;
  std::shared_ptr<ViewModel::MainViewModel> MakeMainViewModel() override;
  std::shared_ptr<ViewModel::ProgressViewModel> MakeProgressViewModel() override;
  std::shared_ptr<ViewModel::AlertViewModel> MakeAlertViewModel() override;

  // The alert and the progress window made by this factory (null before they are made).
  TerminalAlertView* Alert() const { return m_alert; }
  const TerminalProgressViewModel* Progress() const { return m_progress; }

 private:
  std::ostream& m_out;
  const ProgressDisplay m_display;
  TerminalAlertView* m_alert = nullptr;             // owned by its view model
  TerminalProgressViewModel* m_progress = nullptr;  // owned by the controller
};

}  // namespace Arvendel::Cli
