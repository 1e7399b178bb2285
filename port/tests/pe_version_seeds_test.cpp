// The checked-in seed corpus of the executable-version fuzz target still holds every
// layout the generator makes (tools/seed_corpus writes them), and each one still reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "port/pe_version.h"
#include "seeds/pe_version_seeds.h"

namespace port {
namespace {

TEST(PeVersionSeeds, CheckedInSeedsStillRead) {
  const std::filesystem::path corpus = std::filesystem::path(PORT_FUZZ_CORPUS_DIR) / "pe_version_fuzz";
  for (const fuzzing::PeVersionSeed& seed : fuzzing::PeVersionSeeds()) {
    SCOPED_TRACE(seed.name);
    std::ifstream in(corpus / (seed.name + ".exe"), std::ios::binary);
    ASSERT_TRUE(in) << "missing from the corpus: run seed_corpus";
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    ExecutableVersion version;
    ASSERT_EQ(ParsePeVersion(image.data(), image.size(), version), PeVersionResult::kOk);
    EXPECT_EQ(version.product.ms, seed.options.product.ms);
    EXPECT_EQ(version.product.ls, seed.options.product.ls);
  }
}

}  // namespace
}  // namespace port
