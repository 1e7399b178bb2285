#include "terminalviews.h"

#include <ostream>

#include "port/text.h"

namespace Arvendel::Cli {
namespace {

class TerminalBaseWindow : public View::BaseWindow {
 public:
  bool Create() override { return true; }
};

}  // namespace

void TerminalAlertView::SetTexts(const std::wstring& title, const std::wstring& desc,
                                 const std::optional<std::wstring>& desc1) {
  m_texts.title = title;
  m_texts.desc = desc;
  m_texts.desc1 = desc1;
}

void TerminalProgressView::Reset() { m_percent = 0; }

void TerminalProgressView::Update(const std::wstring& text, int percent) {
  m_percent = percent;
  m_out << port::WideToAcp(text) << " " << percent << "%\n" << std::flush;
}

void TerminalProgressView::ShowStatus(const std::wstring& text) {
  m_out << port::WideToAcp(text) << " " << m_percent << "%\n" << std::flush;
}

std::unique_ptr<View::BaseWindow> TerminalViewFactory::MakeBaseWindow() {
  return std::make_unique<TerminalBaseWindow>();
}

std::shared_ptr<ViewModel::MainViewModel> TerminalViewFactory::MakeMainViewModel() {
  return std::make_shared<ViewModel::MainViewModel>(std::make_unique<TerminalMainView>());
}

std::shared_ptr<ViewModel::ProgressViewModel> TerminalViewFactory::MakeProgressViewModel() {
  return std::make_shared<ViewModel::ProgressViewModel>(std::make_unique<TerminalProgressView>(m_out));
}

std::shared_ptr<ViewModel::AlertViewModel> TerminalViewFactory::MakeAlertViewModel() {
  auto view = std::make_unique<TerminalAlertView>();
  m_alert = view.get();
  return std::make_shared<ViewModel::AlertViewModel>(std::move(view));
}

}  // namespace Arvendel::Cli
