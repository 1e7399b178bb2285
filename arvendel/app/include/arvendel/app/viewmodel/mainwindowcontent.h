// What the main window shows, worked out without widgets: the texts (UTF-8), which
// controls are visible or enabled, the game folder as shown, and the branch rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quoveralib/branchinfo.h"

namespace Arvendel::ViewModel {

// Paths longer than this many characters (code points) are shown shortened.
inline constexpr size_t kPathShownWhole = 30;

struct BranchRow {
  std::string name;
  std::string id;
  bool selected = false;  // the first row added is selected
};

struct MainWindowContent {
  bool internalLayout = false;  // the internal edition's taller window with path and rows
  bool versionVisible = true;
  std::string versionText;  // installed branch and version, or text 109 before a detection
  bool warningVisible = false;
  std::string warningText;  // text 108
  bool switchEnabled = false;
  bool repairEnabled = false;  // the repair button itself stays hidden
  // The game folder as shown; nullopt hides the folder and the browse button.
  std::optional<std::string> path;
  bool targetsVisible = false;  // the caption (text 105) and the rows
  std::string targetCaption;
  std::vector<BranchRow> rows;
  // The switch button's text in the public edition: text 121 and the first target's
  // name; empty in the internal edition (the skin's text stays).
  std::string switchText;
};

// The window before the first detection.
MainWindowContent InitialContent(bool internalEdition);

// The window after a detection. found: a client was found (branchName, versionText and
// gamePath describe it); targets: the branches offered, in order.
MainWindowContent ContentAfterDetection(bool internalEdition, bool found, const std::string& branchName,
                                        const std::string& versionText, const std::string& gamePath,
                                        const std::vector<Quovera::BranchInfo>& targets);

// path as shown: a path of more than kPathShownWhole characters becomes its first 14
// characters, "..." and its last 14 characters. Characters are UTF-8 code points; a byte
// that is not part of one counts as a character of its own.
std::string ShortenedPath(const std::string& path);

}  // namespace Arvendel::ViewModel
