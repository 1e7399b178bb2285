// Clears the read-only state of what a switch is about to replace in the game folder:
// the files at the given places and the folders on the way to them (a read-only folder
// would refuse the new file). Nothing else in the game folder is touched, so a player's
// own read-only files keep their state; symbolic links are never followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quovera {

// relativePaths: '/'-separated, below gameFolder. Returns a result in the form of a
// Windows program start (port::kClearReadOnlyDone when every entry that needed it was
// changed, kClearReadOnlyAccessDenied when one could not be, kClearReadOnlyPathNotFound
// without a game folder); changed counts the entries that were changed.
uint32_t ClearReadOnlyOfTargets(const std::string& gameFolder, const std::vector<std::string>& relativePaths,
                                size_t& changed);

}  // namespace Quovera
