// A program that starts the engine's process-wide parts as the program does, for tests
// that need a fresh process: makes its argument the working directory, writes one log
// record, asks for the configuration twice from two threads and prints what it found.
#include <iostream>
#include <thread>

#include "port/file.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/qvlog.h"

int main(int argc, char** argv) {
  if (argc != 2 || !port::SetCurrentDirectory(argv[1])) {
    std::cerr << "usage: startup_probe <working folder>\n";
    return 2;
  }
  Quovera::QVLog::Instance().Info("[StartupProbe] started");
  Quovera::ConfigurationManager* seen[2] = {nullptr, nullptr};
  std::thread other([&] { seen[1] = &Quovera::ConfigurationManager::Instance(); });
  seen[0] = &Quovera::ConfigurationManager::Instance();
  other.join();
  const Quovera::ConfigurationManager& configuration = *seen[0];
  std::cout << "same=" << (seen[0] == seen[1]) << " static=" << configuration.Static().IsLoaded()
            << " dynamic=" << configuration.Dynamic().IsLoaded()
            << " logdir=" << Quovera::QVLog::Instance().Directory() << "\n";
  return 0;
}
