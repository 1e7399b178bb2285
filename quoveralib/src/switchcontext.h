// What a stage of a switch works with, as narrow arguments: the game folder and the
// switch's working folder, the target branch and its configuration, the branch's packer
// kinds, the switch's options, the transfers, the package bridge, the kept downloads, the
// stop token and the progress sink. The switcher fills it for each stage and keeps
// everything it refers to alive while the stage runs; a stage keeps nothing of the
// switch beyond the values it returns.
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "objectdownloader.h"
#include "packerkinds.h"
#include "quoveralib/branchconfiguration.h"
#include "quoveralib/gamelayout.h"
#include "quoveralib/installmarker.h"
#include "quoveralib/resumestore.h"
#include "quoveralib/versionswitcher.h"
#include "qvpacker.h"
#include "stageprogress.h"
#include "switchtempfolder.h"

namespace Quovera {

struct SwitchContext {
  const GameLayout& game;        // the game folder, its executable and launcher
  const SwitchTempFolder& temp;  // the switch's working folder in it
  const std::string& targetId;   // the branch switched to
  const BranchConfiguration& branch;
  const PackerKinds& kinds;  // of branch
  // The dynamic configuration's VersionMap: how the game as it will be is detected.
  const std::map<std::string, std::string>& versionMap;
  const SwitchOptions& options;
  // The marker of an install an earlier switch began and did not end, as it was when
  // this switch was made; nullopt when there was none.
  const std::optional<InstallMarker>& interrupted;
  ObjectDownloader& downloader;
  QVPacker& bridge;
  ResumeStore& resume;  // downloads kept for another switch
  std::stop_token token;
  StageProgress& progress;
};

}  // namespace Quovera
