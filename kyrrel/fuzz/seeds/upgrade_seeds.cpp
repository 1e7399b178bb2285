/*
 * Builds version-1 packages around one small tree, in each FDT coding with narrow and wide names,
 * then adds special cases and two damaged packages. Every package passes through a helper that
 * stores the name width in the header byte the target reads it from.
 */
#include "upgrade_seeds.h"

#include <utility>

#include "package_builder.h"
#include "upgrade_input.h"

namespace fuzzing {
namespace {

using kyrrel::testing::BlockId;
using kyrrel::testing::Bytes;
using kyrrel::testing::EntryId;
using kyrrel::testing::PackageV1Builder;
using kyrrel::testing::ToBytes;
using kyrrel::testing::V1FdtCoding;

// The damaged seeds pick entries and blocks by number, so the order of these calls matters: \d\f
// comes first among the files and has two blocks.
void Tree(PackageV1Builder& builder) {
  builder.Head().sectorSize = 512;
  builder.AddDirectory("\\d");
  builder.AddFile("\\d\\f", ToBytes("some file content, some file content"), {1, 1});
  builder.AddFile("\\g", ToBytes("g"));
  builder.AddFreeBlock(1);
}

}  // namespace

std::vector<UpgradeSeed> UpgradeSeeds() {
  std::vector<UpgradeSeed> seeds;
  const auto add = [&](const std::string& name, Bytes bytes, bool wideNames, bool upgrades = true) {
    // This must match the width the names were built with. at() throws on a package too short to
    // hold the byte.
    bytes.at(kWideNamesByte) = wideNames ? 1 : 0;
    seeds.push_back({name, std::move(bytes), upgrades});
  };
  for (const auto& [name, coding] :
       {std::pair{"plain", V1FdtCoding::kPlain}, std::pair{"aes", V1FdtCoding::kAes},
        std::pair{"coder_narrow", V1FdtCoding::kCoderNarrow}, std::pair{"coder_wide", V1FdtCoding::kCoderWide}}) {
    for (const bool wide : {false, true}) {
      PackageV1Builder builder;
      builder.SetFdtCoding(coding);
      builder.SetKey(kUpgradeKey);
      builder.SetWideNames(wide);
      Tree(builder);
      add(std::string(name) + (wide ? "_wide_names" : ""), builder.Build(), wide);
    }
  }
  PackageV1Builder legacy;
  legacy.Head().legacyCodec = 2;
  Tree(legacy);
  add("legacy_codec", legacy.Build(), false);
  PackageV1Builder empty;
  add("empty_fdt", empty.Build(), false);
  PackageV1Builder none;
  none.SetNoFdt();
  none.Head().sectorSize = 512;
  none.AddFreeBlock(1);
  add("no_fdt", none.Build(), false);
  PackageV1Builder cycle;
  Tree(cycle);
  // The first build gives the layout its offsets, and the second writes the damage. The first
  // entry gets the second as its parent, which closes a circle.
  cycle.Build();
  cycle.DamageEntry(EntryId{0}).parentOffset = cycle.GetLayout().logicalOffsets[1];
  add("parent_cycle", cycle.Build(), false, false);
  PackageV1Builder loop;
  Tree(loop);
  loop.Build();
  // The second block points back to the first, so following the chain never reaches an end.
  loop.DamageBlock(BlockId{1}).nextOffset = loop.GetLayout().blockOffsets[0];
  add("chain_loop", loop.Build(), false, false);
  return seeds;
}

}  // namespace fuzzing
