/*
 * Gives the engine's error codes a std::error_category of their own and packs them into failures
 * for callers. A code made by make_error_code carries EngineCategory(), so its message() comes
 * from the switch in the category class. EngineFailure pairs any std::error_code with the caller's
 * text, while BranchUnavailable fixes the code and keeps the whole configuration problem beside
 * its text.
 */
#include "quoveralib/engineerror.h"

#include <utility>

namespace Quovera {
namespace {

class EngineErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "engine"; }
  std::string message(int value) const override {
    // There is no default label: a value without a case leaves the switch and gets the numbered
    // text below it.
    switch (static_cast<EngineErrc>(value)) {
      case EngineErrc::kSwitchRunning:
        return "a switch is running";
      case EngineErrc::kGameBusy:
        return "another switch or repair holds the game";
      case EngineErrc::kGameLockFailed:
        return "the game's lock cannot be made";
      case EngineErrc::kNoGame:
        return "no game folder was found";
      case EngineErrc::kNoGameFolder:
        return "no game folder";
      case EngineErrc::kNoBranch:
        return "no installed branch was found";
      case EngineErrc::kBranchUnavailable:
        return "the branch configuration cannot be had";
      case EngineErrc::kBranchRefused:
        return "the branch configuration is refused";
      case EngineErrc::kNoFeatureList:
        return "the game has no feature list";
      case EngineErrc::kNoPackageLibrary:
        return "the package library cannot be loaded";
      case EngineErrc::kCheckCancelled:
        return "the check was cancelled";
      case EngineErrc::kPreparationFailed:
        return "the switch could not be prepared";
      case EngineErrc::kSwitchFailed:
        return "the switch did not succeed";
      case EngineErrc::kKeptNotRemoved:
        return "the kept downloads cannot be removed";
    }
    return "engine error " + std::to_string(value);
  }
};

}  // namespace

const std::error_category& EngineCategory() {
  // Error codes compare equal only if their categories are the same object, so everyone must get
  // this one instance. It is built on the first call, which C++ makes thread-safe.
  static const EngineErrorCategory category;
  return category;
}

std::error_code make_error_code(EngineErrc code) { return {static_cast<int>(code), EngineCategory()}; }

Common::Failure<EngineError> EngineFailure(std::error_code code, std::string message) {
  EngineError error;
  error.code = code;
  error.message = std::move(message);
  return {std::move(error)};
}

Common::Failure<EngineError> BranchUnavailable(ConfigurationProblem problem) {
  EngineError error;
  error.code = EngineErrc::kBranchUnavailable;
  // The text is copied before problem is moved from on the next line; the other order could leave
  // the message empty.
  error.message = problem.text;
  error.branchProblem = std::move(problem);
  return {std::move(error)};
}

}  // namespace Quovera
