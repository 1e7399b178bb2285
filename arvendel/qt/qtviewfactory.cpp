#include "qtviewfactory.h"

#include <QGuiApplication>
#include <QIcon>

#include "qtbasewnd.h"

namespace Arvendel::View {

QtViewFactory::QtViewFactory(const SkinArchive& archive) : m_skins(archive) {
  const SkinImage icon = m_skins.Image(kIconImage);
  if (!icon.image.isNull()) QGuiApplication::setWindowIcon(QIcon(icon.image));
}

std::unique_ptr<BaseWindow> QtViewFactory::MakeBaseWindow() { return std::make_unique<QtBaseWnd>(m_skins); }

std::shared_ptr<ViewModel::MainViewModel> QtViewFactory::MakeMainViewModel() {
  auto view = std::make_unique<QtMainView>(m_skins, m_exit);
  m_main = view.get();
  auto model = std::make_shared<ViewModel::MainViewModel>(std::move(view), UiExecutor());
  m_main->Bind(*model);
  return model;
}

std::shared_ptr<ViewModel::ProgressViewModel> QtViewFactory::MakeProgressViewModel() {
  auto view = std::make_unique<QtProgressView>(m_skins, m_exit);
  m_progress = view.get();
  auto model = std::make_shared<ViewModel::ProgressViewModel>(std::move(view), UiExecutor());
  m_progress->Bind(*model);
  return model;
}

std::shared_ptr<ViewModel::AlertViewModel> QtViewFactory::MakeAlertViewModel() {
  auto view = std::make_unique<QtAlertView>(m_skins, m_exit);
  m_alert = view.get();
  auto model = std::make_shared<ViewModel::AlertViewModel>(std::move(view), UiExecutor());
  m_alert->Bind(*model);
  return model;
}

App::Executor QtViewFactory::UiExecutor() {
  return [this](std::function<void()> task) { m_ui.Run(std::move(task)); };
}

}  // namespace Arvendel::View
