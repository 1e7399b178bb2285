// What the main window shows, worked out without widgets: the texts, which controls are
// visible or enabled, the game folder as shown, and the branch rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quoveralib/branchinfo.h"

namespace Arvendel::ViewModel {

// Paths longer than this many characters are shown shortened.
inline constexpr size_t kPathShownWhole = 30;

struct BranchRow {
  std::wstring name;
  std::wstring id;
  bool selected = false;  // the first row added is selected
};

struct MainWindowContent {
  bool internalLayout = false;  // the internal edition's taller window with path and rows
  bool versionVisible = true;
  std::wstring versionText;  // installed branch and version, or text 109 before a detection
  bool warningVisible = false;
  std::wstring warningText;  // text 108
  bool switchEnabled = false;
  bool repairEnabled = false;  // the repair button itself stays hidden
  // The game folder as shown; nullopt hides the folder and the browse button.
  std::optional<std::wstring> path;
  bool targetsVisible = false;  // the caption (text 105) and the rows
  std::wstring targetCaption;
  std::vector<BranchRow> rows;
  // The switch button's text in the public edition: text 121 and the first target's
  // name; empty in the internal edition (the skin's text stays).
  std::wstring switchText;
};

// The window before the first detection.
MainWindowContent InitialContent(bool internalEdition);

// The window after a detection. found: a client was found (branchName, versionText and
// gamePath describe it); targets: the branches offered, in order.
MainWindowContent ContentAfterDetection(bool internalEdition, bool found, const std::string& branchName,
                                        const std::string& versionText, const std::string& gamePath,
                                        const std::vector<Quovera::BranchInfo>& targets);

// path as shown: a path of more than kPathShownWhole characters becomes its first 14
// characters, "..." and its last 14 characters.
std::wstring ShortenedPath(const std::wstring& path);

}  // namespace Arvendel::ViewModel
