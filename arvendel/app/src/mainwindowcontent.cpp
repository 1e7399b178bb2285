/*
 * Works out the main window's content as plain values. ContentAfterDetection starts from
 * InitialContent and overrides what the detection decides, so the warning and caption texts are
 * set even while hidden.
 */
#include "arvendel/app/viewmodel/mainwindowcontent.h"

#include <string_view>

#include "arvendel/app/stringtable.h"

namespace Arvendel::ViewModel {
namespace {

constexpr size_t kShortenedEnd = 14;  // characters kept at each end of a long path

// The byte length of the character at text[at]: a whole UTF-8 sequence, else 1.
size_t CharacterLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The high bits of the lead byte give the length: 0xC3 gives 2 and 0xE2 gives 3, while a stray
  // continuation byte such as 0x80 matches no pattern and counts as 1.
  const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
  // A sequence cut off by the end of the text; the loop below would read past it.
  if (at + length > text.size()) return 1;
  for (size_t i = at + 1; i < at + length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

std::string ShortenedPath(const std::string& path) {
  std::vector<size_t> starts;  // the byte offset of each character
  for (size_t at = 0; at < path.size(); at += CharacterLength(path, at)) starts.push_back(at);
  if (starts.size() <= kPathShownWhole) return path;
  // With 40 characters the head ends before starts[14] and the tail begins at starts[26], which
  // makes 14 + 3 + 14 = 31.
  return path.substr(0, starts[kShortenedEnd]) + "..." + path.substr(starts[starts.size() - kShortenedEnd]);
}

MainWindowContent InitialContent(bool internalEdition) {
  MainWindowContent content;
  content.internalLayout = internalEdition;
  content.versionVisible = true;
  content.versionText = LoadText(IDS_INITIALISING);
  content.warningText = LoadText(IDS_NO_CLIENT);
  content.targetCaption = LoadText(IDS_TARGET_VERSION);
  return content;
}

MainWindowContent ContentAfterDetection(bool internalEdition, bool found, const std::string& branchName,
                                        const std::string& versionText, const std::string& gamePath,
                                        const std::vector<Quovera::BranchInfo>& targets) {
  MainWindowContent content = InitialContent(internalEdition);
  content.versionVisible = found;
  content.versionText = found ? branchName + " v" + versionText : std::string();
  content.warningVisible = !found;
  content.repairEnabled = found;
  // Without a branch to switch to there is nothing the button could start.
  content.switchEnabled = found && !targets.empty();
  if (internalEdition) {
    // Without a client the path is empty but set, since nullopt would hide the folder and the
    // browse button.
    content.path = ShortenedPath(found ? gamePath : std::string());
    for (const Quovera::BranchInfo& target : targets) {
      // Evaluated before the row is added, so it is true for the first row only.
      content.rows.push_back({target.Name, target.Id, content.rows.empty()});
    }
    content.targetsVisible = !content.rows.empty();
  } else {
    content.switchText = LoadText(IDS_SWITCH_TO);
    if (!targets.empty()) content.switchText += targets.front().Name;
  }
  return content;
}

}  // namespace Arvendel::ViewModel
