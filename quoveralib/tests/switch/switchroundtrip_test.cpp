// A game switched back and forth between the demo world's two branches: the space its
// replaced packed files leave is used again by the same files on the way back, so its
// packages stop growing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quoveralib/configurationmanager.h"
#include "quoveralib/qvmanagement.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;
using test::WorldStandin;

// The size of each package of the game folder, by its path in the folder.
std::map<std::string, uintmax_t> PackageSizes(const std::string& game) {
  std::map<std::string, uintmax_t> sizes;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game)) {
    if (entry.is_regular_file() && entry.path().extension() == ".vfs")
      sizes[entry.path().lexically_relative(game).string()] = entry.file_size();
  }
  return sizes;
}

// One switch from branch from to branch to, with the game detected afresh as each run of
// the program does.
void Switch(WorldStandin& world, const std::string& from, const std::string& to) {
  ConfigurationManager configuration(world.Program().Path());
  QVManagement engine(&configuration);
  const EngineResult<std::string> resolved = engine.ResolveGamePath(world.GameFolder());
  ASSERT_TRUE(resolved) << resolved.error().message;
  engine.SetGamePath(*resolved);
  ASSERT_TRUE(engine.LoadVersionInfo());
  ASSERT_EQ(engine.LoadCurrentBranchInfo(), from);
  const auto& branches = configuration.Dynamic().VersionSwitch;
  const auto target = branches.find(to);
  ASSERT_NE(target, branches.end());
  ASSERT_TRUE(engine.SwitchTo(target->second, nullptr, nullptr, nullptr, nullptr)) << from << " to " << to;
}

TEST(SwitchRoundTripTest, PackagesStopGrowingWhenTheGameSwitchesBackAndForth) {
  WorldStandin world;
  const std::string a = world.World().a.id;
  const std::string b = world.World().b.id;
  constexpr int kRoundTrips = 20;
  std::vector<std::map<std::string, uintmax_t>> sizes;  // after each round trip
  for (int trip = 1; trip <= kRoundTrips; ++trip) {
    SCOPED_TRACE("round trip " + std::to_string(trip));
    ASSERT_NO_FATAL_FAILURE(Switch(world, a, b));
    ASSERT_NO_FATAL_FAILURE(Switch(world, b, a));
    sizes.push_back(PackageSizes(world.GameFolder()));
  }
  ASSERT_FALSE(sizes.back().empty());
  // The first round trips make room for the files of B beside those of A (and settle how
  // the free blocks are cut); from the fifth on nothing is added.
  constexpr int kSettled = 5;
  for (const auto& [package, size] : sizes.back()) {
    SCOPED_TRACE(package);
    EXPECT_EQ(size, sizes[kSettled - 1].at(package));
  }
}

}  // namespace
}  // namespace Quovera
