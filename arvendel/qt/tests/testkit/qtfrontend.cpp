/*
 * Starts the controller over the skinned windows and destroys it before them, draining queued
 * events after each step so that pending window work is done.
 */
#include "qtfrontend.h"

#include "windowtesting.h"

namespace Arvendel::test {

QtFrontEnd::QtFrontEnd(Quovera::test::ProgramFolder& program)
    : m_archive(BuiltSkinArchive()),
      m_factory(m_archive),
      m_configuration(std::make_unique<Quovera::ConfigurationManager>(program.Path())),
      m_manager(std::make_unique<UIManager>(m_factory, m_configuration.get())) {
  m_manager->Init(program.Path());
  ProcessQueuedEvents();
}

QtFrontEnd::~QtFrontEnd() {
  m_manager.reset();
  ProcessQueuedEvents();
}

}  // namespace Arvendel::test
