// The JSON that `arvendel-cli serve` answers with: a detection's status, an operation's
// result, and the params of its progress notifications; every value a code or data.
#pragma once

#include <string>

#include "arvendel/app/applicationtypes.h"

namespace Arvendel::Cli {

std::string StatusObject(const App::Status& status);
std::string ResultObject(const App::OperationResult& result);
std::string LaunchObject(const App::LaunchResult& launch);
// The params of a "stage" notification and of a "progress" notification.
std::string StageParams(App::Operation operation, Quovera::SwitchStage stage);
std::string SwitchProgressParams(App::Operation operation, const Quovera::SwitchProgress& progress);
std::string VerifyProgressParams(App::Operation operation, const Quovera::VerifyProgress& progress);

}  // namespace Arvendel::Cli
