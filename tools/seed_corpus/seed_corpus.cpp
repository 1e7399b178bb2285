// seed_corpus: writes the seed corpora of the fuzz targets into a source tree.
//
//   seed_corpus <source folder>
//
// Each seed is made with the test fixtures (byte-exact package and executable
// builders) and written under <source folder>/<module>/fuzz/corpus/<target>/, replacing
// a file of the same name; other files there (findings kept as regressions) stay. The
// unit tests check that the checked-in seeds still reach the paths they are made for.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "seeds/package_load_seeds.h"
#include "seeds/pe_version_seeds.h"
#include "seeds/upgrade_seeds.h"

namespace {

constexpr const char* kUsage =
    "usage: seed_corpus <source folder>\n"
    "Writes the seed corpora of the fuzz targets (package load, upgrade, executable\n"
    "version) under <source folder>/kyrrel/fuzz/corpus and <source folder>/port/fuzz/corpus.\n";

bool Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "seed_corpus: cannot write %s\n", path.string().c_str());
    return false;
  }
  std::printf("%s\n", path.string().c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  if (!std::filesystem::is_directory(root / "kyrrel") || !std::filesystem::is_directory(root / "port")) {
    std::fprintf(stderr, "seed_corpus: %s is not the project's source folder\n", argv[1]);
    return 2;
  }
  bool ok = true;
  const std::filesystem::path kyrrel = root / "kyrrel" / "fuzz" / "corpus";
  for (const fuzzing::PackageLoadSeed& seed : fuzzing::PackageLoadSeeds())
    ok = Write(kyrrel / "package_load_fuzz" / seed.name, seed.input) && ok;
  for (const fuzzing::UpgradeSeed& seed : fuzzing::UpgradeSeeds())
    ok = Write(kyrrel / "upgrade_fuzz" / seed.name, seed.input) && ok;
  for (const fuzzing::PeVersionSeed& seed : fuzzing::PeVersionSeeds())
    ok = Write(root / "port" / "fuzz" / "corpus" / "pe_version_fuzz" / (seed.name + ".exe"), seed.image) && ok;
  return ok ? 0 : 1;
}
