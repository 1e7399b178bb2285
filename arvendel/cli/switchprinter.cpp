/*
 * Shows an operation in two phases: check records go to a view made when the first one arrives,
 * switch records to m_view with the text and percentage StepForProgress picks. The first switch
 * record drops the check's view, and the first final step stops further drawing.
 */
#include "switchprinter.h"

#include "arvendel/app/stringtable.h"
#include "arvendel/app/switchprogressstep.h"

namespace Arvendel::Cli {

SwitchPrinter::SwitchPrinter(std::ostream& out, ProgressDisplay display)
    : m_out(out), m_display(display), m_view(out, display) {}

void SwitchPrinter::OnVerifyProgress(App::Operation, const Quovera::VerifyProgress& progress) {
  if (!m_check) m_check.emplace(m_out, m_display);
  m_check->Record(progress);
}

void SwitchPrinter::OnSwitchProgress(App::Operation, const Quovera::SwitchProgress& progress) {
  m_check.reset();
  // Comes before the early return and the drawing: JSON mode thus writes a repeated final record
  // too, and the line modes draw with this record's figures.
  m_view.Record(progress);
  // The reporter may deliver the final record twice: the first ends the display.
  if (m_finalApplied) return;
  const ProgressStep step = StepForProgress(progress);
  if (IsFinalStep(step)) m_finalApplied = true;
  const std::string prefix = std::string(LoadText(IDS_SWITCHING_TO)) + m_targetName + ": ";
  switch (step.kind) {
    case ProgressStep::Kind::kUpdate:
      m_view.Update(prefix + std::string(LoadText(step.textId)), step.percent);
      break;
    case ProgressStep::Kind::kStatus:
      m_view.ShowStatus(prefix + std::string(LoadText(step.textId)));
      break;
    case ProgressStep::Kind::kFinish:
      // Deliveries may skip the stage that shows 100 %.
      if (step.ok) m_view.Update(prefix + std::string(LoadText(IDS_STAGE_INSTALLED)), 100);
      m_view.Hide();
      break;
    case ProgressStep::Kind::kCancelled:
      m_view.Hide();
      break;
    case ProgressStep::Kind::kNothing:
      break;
  }
}

}  // namespace Arvendel::Cli
