/*
 * Checks a batch MD5 calculator against published digests and against a second implementation that
 * hashes one buffer at a time. Messages are written straight into the batch's memory, closed one
 * after the other, and hashed together when the digests are asked for; the digests come back in
 * the order of closing. Each test runs once with the best engine and once with the scalar one, so
 * both must give the same answers.
 */
#include "md5batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "storageclient/digest.h"

namespace Quovera {
namespace {

std::string Expected(const std::string& message) {
  std::string digest = Nimbra::HttpClient::Md5OfBuffer(message.data(), message.size());
  // The batch gives lower-case digits, so the reference digest is folded before comparing. The
  // cast to unsigned char is needed because tolower is undefined for negative values.
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return digest;
}

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Writes one whole message and returns its index in the batch. An empty message skips Extend but
// is still closed, so it gets an index and a digest of its own.
size_t Add(Md5Batch& batch, const std::string& message) {
  if (!message.empty()) std::memcpy(batch.Extend(message.size()), message.data(), message.size());
  return batch.EndMessage();
}

class Md5BatchTest : public ::testing::TestWithParam<Md5Batch::Engine> {};

TEST_P(Md5BatchTest, KnownDigests) {
  Md5Batch batch(GetParam());
  Add(batch, "");
  Add(batch, "abc");
  Add(batch, "The quick brown fox jumps over the lazy dog");
  EXPECT_EQ(batch.Digests(), (std::vector<std::string>{"d41d8cd98f00b204e9800998ecf8427e",
                                                       "900150983cd24fb0d6963f7d28e17f72",
                                                       "9e107d9d372bb6826bd81d3542a419d6"}));
}

// Every length around the padding boundaries, and a mix of short and long messages so
// that lanes end and are refilled at different blocks.
TEST_P(Md5BatchTest, MatchesOneByOneForEveryLengthAndMix) {
  // The fixed seed gives the same messages in every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::string> messages;
  // MD5 works on 64-byte blocks and adds at least 9 bytes of padding: 55 bytes still fit in one
  // block, 56 need a second. Going up to 200 crosses this edge several times.
  for (size_t size = 0; size <= 200; ++size) messages.push_back(RandomBytes(random, size));
  for (const size_t size : {4095, 4096, 4097, 65536 + 7, 300000}) messages.push_back(RandomBytes(random, size));
  for (int i = 0; i < 100; ++i) messages.push_back(RandomBytes(random, random() % 70000));
  // Mixing the sizes puts short messages beside long ones, and the indexes checked below must
  // still follow the order of adding.
  std::shuffle(messages.begin(), messages.end(), random);

  Md5Batch batch(GetParam());
  for (size_t i = 0; i < messages.size(); ++i) ASSERT_EQ(Add(batch, messages[i]), i);
  const std::vector<std::string> digests = batch.Digests();
  ASSERT_EQ(digests.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(digests[i], Expected(messages[i])) << messages[i].size();

  // Fewer messages than lanes.
  batch.Clear();
  Add(batch, messages[0]);
  Add(batch, messages[1]);
  EXPECT_EQ(batch.Digests(), (std::vector<std::string>{Expected(messages[0]), Expected(messages[1])}));
}

// A message written in pieces, with a short read given back and one message dropped,
// and one that outgrows the memory while it is written.
TEST_P(Md5BatchTest, MessagesBuiltInPieces) {
  std::mt19937 random(11);
  const std::string first = RandomBytes(random, 5000);
  const std::string big = RandomBytes(random, 3 << 20);
  Md5Batch batch(GetParam());

  char* room = batch.Extend(4000);
  std::memcpy(room, first.data(), 4000);
  // The pointer is taken anew after every Extend, as the memory may have moved when it grew.
  room = batch.Extend(3000);
  std::memcpy(room, first.data() + 4000, 1000);
  // Of the 3000 bytes asked for only 1000 were filled, so 2000 are given back: 4000 + 3000 - 2000
  // = 5000, the size of the first message.
  batch.Trim(2000);
  EXPECT_EQ(batch.CurrentSize(), first.size());
  EXPECT_EQ(std::string(batch.CurrentData(), batch.CurrentSize()), first);
  EXPECT_EQ(batch.EndMessage(), 0u);

  std::memcpy(batch.Extend(10), "dropped!!!", 10);
  batch.DiscardMessage();

  // 3 MiB arrive in 48 pieces of 65536 bytes, and what was written before must survive each growth
  // of the memory.
  for (size_t at = 0; at < big.size(); at += 65536) {
    const size_t piece = std::min<size_t>(65536, big.size() - at);
    std::memcpy(batch.Extend(piece), big.data() + at, piece);
  }
  // Index 1 and not 2: the discarded message used up no index and leaves no digest.
  EXPECT_EQ(batch.EndMessage(), 1u);
  EXPECT_EQ(batch.Digests(), (std::vector<std::string>{Expected(first), Expected(big)}));
}

INSTANTIATE_TEST_SUITE_P(Engines, Md5BatchTest,
                         ::testing::Values(Md5Batch::Engine::kBest, Md5Batch::Engine::kScalar),
                         [](const auto& info) {
                           // The name tells which code really ran: where the processor offers no
                           // vector lanes, the best engine is reported as "BestIsScalar".
                           return info.param == Md5Batch::Engine::kScalar ? std::string("Scalar")
                                  : Md5Batch::VectorLanesAvailable()      ? std::string("VectorLanes")
                                                                          : std::string("BestIsScalar");
                         });

}  // namespace
}  // namespace Quovera
