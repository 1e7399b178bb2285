#include "storageclient/digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace Nimbra::HttpClient {
namespace {

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Short streams are hashed as they come; long ones on the pipeline's thread, in pieces
// of every size across its block edges. Either way the digest is the one of the bytes.
TEST(Md5PipelineTest, DigestsEqualTheWholeBuffersForShortAndLongStreams) {
  for (const size_t size : {size_t{0}, size_t{100}, size_t{4} << 20, (size_t{13} << 20) + 12345}) {
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    Md5Pipeline pipeline;
    std::mt19937 random(1);
    for (size_t at = 0; at < bytes.size();) {
      const size_t piece = std::min<size_t>(bytes.size() - at, 1 + random() % (3 << 20));
      pipeline.Update(bytes.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(pipeline.Finish(), Md5OfBuffer(bytes.data(), bytes.size())) << size;
  }
}

TEST(Md5PipelineTest, AnUnfinishedPipelineStopsItsThread) {
  const std::string bytes = RandomBytes(size_t{9} << 20, 3);
  Md5Pipeline pipeline;
  pipeline.Update(bytes.data(), bytes.size());
}  // (a failed download ends so; the test ends rather than hangs)

}  // namespace
}  // namespace Nimbra::HttpClient
