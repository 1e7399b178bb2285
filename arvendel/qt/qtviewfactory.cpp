/*
 * Builds the windows' view models and sets the application icon. The three view model makers work
 * in the same order: make the view, keep a plain pointer to it, move it into the model, then bind
 * the view back to that model.
 */
#include "qtviewfactory.h"

#include <QGuiApplication>
#include <QIcon>

#include "qtalertviewmodel.h"
#include "qtbasewnd.h"
#include "qtmainviewmodel.h"
#include "qtprogressviewmodel.h"

namespace Arvendel::View {

QtViewFactory::QtViewFactory(const SkinArchive& archive) : m_skins(archive) {
  const SkinImage icon = m_skins.Image(kIconImage);
  if (!icon.image.isNull()) QGuiApplication::setWindowIcon(QIcon(icon.image));
}

std::unique_ptr<BaseWindow> QtViewFactory::MakeBaseWindow() { return std::make_unique<QtBaseWnd>(m_skins); }

std::shared_ptr<ViewModel::MainViewModel> QtViewFactory::MakeMainViewModel() {
  auto view = std::make_unique<QtMainView>(m_skins, m_exit);
  // Taken before the move below, which leaves view empty. The pointer does not own the view, and a
  // second call would replace it.
  m_main = view.get();
  auto model = std::make_shared<QtMainViewModel>(std::move(view), m_ui);
  // Possible only now that the model exists; the view's reference back to it does not own it.
  m_main->Bind(*model);
  return model;
}

std::shared_ptr<ViewModel::ProgressViewModel> QtViewFactory::MakeProgressViewModel() {
  auto view = std::make_unique<QtProgressView>(m_skins, m_exit);
  m_progress = view.get();
  auto model = std::make_shared<QtProgressViewModel>(std::move(view), m_ui);
  m_progress->Bind(*model);
  return model;
}

std::shared_ptr<ViewModel::AlertViewModel> QtViewFactory::MakeAlertViewModel() {
  auto view = std::make_unique<QtAlertView>(m_skins, m_exit);
  m_alert = view.get();
  auto model = std::make_shared<QtAlertViewModel>(std::move(view), m_ui);
  m_alert->Bind(*model);
  return model;
}

}  // namespace Arvendel::View
