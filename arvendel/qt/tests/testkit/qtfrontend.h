// The Qt front end as the program runs it: the real controller over the skinned windows,
// started from a program folder against the storage stand-in on 127.0.0.1.
#pragma once

#include <memory>
#include <string>

#include "arvendel/app/uimanager.h"
#include "programfolder.h"
#include "qtviewfactory.h"
#include "skinarchive.h"
#include "standinbucket.h"

namespace Arvendel::test {

class QtFrontEnd {
 public:
  // Starts the controller over the configuration in program (a "QVC" there, or none):
  // the windows are made, the main window shown and the first detection run from
  // program's folder.
  explicit QtFrontEnd(Quovera::test::ProgramFolder& program);
  ~QtFrontEnd();
  QtFrontEnd(const QtFrontEnd&) = delete;
  QtFrontEnd& operator=(const QtFrontEnd&) = delete;

  UIManager& Manager() { return *m_manager; }
  View::QtViewFactory& Factory() { return m_factory; }
  const View::SkinnedWindow& MainWindow() { return m_factory.Main()->Window(); }
  const View::SkinnedWindow& ProgressWindow() { return m_factory.Progress()->Window(); }
  const View::SkinnedWindow& AlertWindow() { return m_factory.Alert()->Window(); }

 private:
  View::SkinArchive m_archive;
  View::QtViewFactory m_factory;
  std::unique_ptr<Quovera::ConfigurationManager> m_configuration;
  std::unique_ptr<UIManager> m_manager;  // goes before the windows' factory
};

}  // namespace Arvendel::test
