// How `arvendel-cli switch` and `repair` show an operation of the application API: the
// check's progress as verify shows it, then each switch record as the progress window
// would, with its texts and percentage (the window's steps, see switchprogressstep.h).
// Called on the engine's threads, one call at a time.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "arvendel/app/application.h"
#include "switchprogressview.h"
#include "verifyprogressview.h"

namespace Arvendel::Cli {

class SwitchPrinter : public App::Observer {
 public:
  // targetName: the branch the progress window names in its texts.
  SwitchPrinter(std::ostream& out, ProgressDisplay display);
  void SetTargetName(const std::string& name) { m_targetName = name; }

  void OnSwitchProgress(App::Operation operation, const Quovera::SwitchProgress& progress) override;
  void OnVerifyProgress(App::Operation operation, const Quovera::VerifyProgress& progress) override;
  // Ends a redrawn check line.
  void EndCheck() { m_check.reset(); }

 private:
  std::ostream& m_out;
  const ProgressDisplay m_display;
  std::optional<VerifyProgressView> m_check;
  SwitchProgressView m_view;
  std::string m_targetName;
  bool m_finalApplied = false;
};

}  // namespace Arvendel::Cli
