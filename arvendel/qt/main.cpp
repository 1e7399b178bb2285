// arvendel: the window program. Moves an installed game client to another release
// branch; its windows are skinned from "res.zip" beside the program.
#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>

#include "arvendel/app/uimanager.h"
#include "commandline.h"
#include "debugoutputlog.h"
#include "port/file.h"
#include "port/process.h"
#include "qtviewfactory.h"
#include "quoveralib/qvlog.h"
#include "skinarchive.h"

namespace {

constexpr const char* kSkinArchive = "res.zip";

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Whether windows can be opened: a display server to talk to, or a Qt platform chosen
// explicitly (such as "offscreen").
bool HasDisplay() { return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = Arvendel::View::AnswerCommandLine(argc, argv, std::cout, std::cerr)) return *code;
  if (!HasDisplay()) {
    std::cerr << "arvendel: no display to open the windows on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                 "use arvendel-cli, the terminal front end in the same folder, instead\n";
    return 1;
  }
  const std::string programFolder = port::ExecutableDirectory();
  if (programFolder.empty() || !port::SetCurrentDirectory(programFolder.c_str())) {
    std::cerr << "arvendel: cannot find the program folder\n";
    return 1;
  }
  // The log goes to "Log" in the program folder, also for the lines traced before the
  // controller starts.
  const Arvendel::View::DebugOutputToLog debugOutput(Arvendel::View::DebugOutputRequested());

  QApplication application(argc, argv);
  // Windows are hidden and shown again; only a close button ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  Quovera::QVLog::InstallFailureSignalHandler();

  const Arvendel::View::SkinArchive skins(programFolder + "/" + kSkinArchive);
  if (!skins.IsOpen()) {
    std::cerr << "arvendel: cannot open the skin archive " << skins.Path() << "\n";
    return 1;
  }
  Arvendel::View::QtViewFactory factory(skins);
  {
    Arvendel::UIManager manager(factory);
    manager.Init(programFolder);
    QApplication::exec();
  }  // the controller goes first: windows and view models, the base window, the engine
  return 0;
}
