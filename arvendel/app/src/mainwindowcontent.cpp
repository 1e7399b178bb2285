/*
 * Works out the main window's content as plain values, without touching a widget. The content
 * after a detection starts from the initial one and overwrites what the result changes, so fixed
 * texts are set in one place.
 */
#include "arvendel/app/viewmodel/mainwindowcontent.h"

#include "port/text.h"
#include "quoveralib/stringtable.h"

namespace Arvendel::ViewModel {
namespace {

constexpr size_t kShortenedEnd = 14;  // characters kept at each end of a long path

}  // namespace

// Example: 40 characters become 14 + 3 + 14 = 31. Only paths above 30 get here, so the two ends
// never overlap.
std::wstring ShortenedPath(const std::wstring& path) {
  if (path.size() <= kPathShownWhole) return path;
  return path.substr(0, kShortenedEnd) + L"..." + path.substr(path.size() - kShortenedEnd);
}

MainWindowContent InitialContent(bool internalEdition) {
  MainWindowContent content;
  content.internalLayout = internalEdition;
  content.versionVisible = true;
  content.versionText = Quovera::LoadWideText(Quovera::IDS_INITIALISING);
  content.warningText = Quovera::LoadWideText(Quovera::IDS_NO_CLIENT);
  content.targetCaption = Quovera::LoadWideText(Quovera::IDS_TARGET_VERSION);
  return content;
}

MainWindowContent ContentAfterDetection(bool internalEdition, bool found, const std::string& branchName,
                                        const std::string& versionText, const std::string& gamePath,
                                        const std::vector<Quovera::BranchInfo>& targets) {
  MainWindowContent content = InitialContent(internalEdition);
  content.versionVisible = found;
  // "Live" and "1.2" give "Live v1.2".
  content.versionText = found ? port::AcpToWide(branchName + " v" + versionText) : std::wstring();
  content.warningVisible = !found;
  content.repairEnabled = found;
  // Without a branch to switch to there is nothing the button could start.
  content.switchEnabled = found && !targets.empty();
  if (internalEdition) {
    // Without a client the path is empty but still set, so the folder and browse button stay
    // visible for picking another folder.
    content.path = ShortenedPath(found ? port::AcpToWide(gamePath) : std::wstring());
    for (const Quovera::BranchInfo& target : targets) {
      // rows.empty() is evaluated before the row is added, hence true for the first row only.
      content.rows.push_back({port::AcpToWide(target.Name), port::AcpToWide(target.Id), content.rows.empty()});
    }
    content.targetsVisible = !content.rows.empty();
  } else {
    content.switchText = Quovera::LoadWideText(Quovera::IDS_SWITCH_TO);
    if (!targets.empty()) content.switchText += port::AcpToWide(targets.front().Name);
  }
  return content;
}

}  // namespace Arvendel::ViewModel
