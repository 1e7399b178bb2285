#include "contentgenerator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "random.h"

namespace demoworld {
namespace {

// Text that compresses about as well as game scripts and settings do.
std::string TextContent(Random& random, uint64_t size) {
  static const char* const kWords[] = {
      "local", "function", "end",    "return", "if",     "then", "else",    "for",    "in",    "pairs", "quest", "npc",
      "item",  "reward",   "level",  "skill",  "damage", "= 0",  "= 1",     "true",   "false", "nil",   "<Node", "/>",
      "id=",   "name=",    "value=", "x",      "y",      "z",    "Vortana", "region", "spawn", "timer", "--",    "{",
      "}",     "(",        ")",      ",",      ";",      "\n",   "\t",      "传送",   "任务",  "奖励"};
  constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
  std::string text;
  text.reserve(size + 16);
  // A round adds at most 14 bytes (an 8-byte word, a separator, five digits), so the text ends at
  // most 13 bytes past size and the 16 reserved suffice.
  while (text.size() < size) {
    text += kWords[random.Below(kWordCount)];
    text += random.Below(8) == 0 ? '\n' : ' ';
    if (random.Below(16) == 0) text += std::to_string(random.Below(100000));
  }
  text.resize(size);
  return text;
}

// Mostly random bytes, with runs of repeated short patterns here and there: a little
// compressible, like textures and models are.
std::string BinaryContent(Random& random, uint64_t size) {
  std::string bytes(size, '\0');
  constexpr size_t kBlock = 256;
  for (size_t at = 0; at < size; at += kBlock) {
    const size_t count = std::min<size_t>(kBlock, size - at);
    if (random.Below(4) == 0) {
      const uint64_t pattern = random.Next();
      for (size_t i = 0; i < count; ++i) bytes[at + i] = static_cast<char>(pattern >> (8 * (i % 8)));
      continue;
    }
    // The last word may be cut: for 300 bytes the second block holds 44, and its sixth word gives
    // only 4.
    for (size_t i = 0; i < count; i += 8) {
      const uint64_t word = random.Next();
      std::memcpy(&bytes[at + i], &word, std::min<size_t>(8, count - i));
    }
  }
  return bytes;
}

// The bytes with edits of 1 KiB, half of them inserted, half written over what is there,
// at places spread over the whole file.
std::string Edited(std::string bytes, Random& random, uint32_t edits) {
  constexpr size_t kEdit = 1024;
  std::vector<uint64_t> places;
  for (uint32_t i = 0; i < edits; ++i) places.push_back(random.Below(bytes.size() > kEdit ? bytes.size() - kEdit : 1));
  std::sort(places.rbegin(), places.rend());  // from the end, so that earlier places stay
  for (size_t i = 0; i < places.size(); ++i) {
    std::string piece(kEdit, '\0');
    for (char& c : piece) c = static_cast<char>(random.Next());
    if (i % 2 == 0) {
      bytes.insert(static_cast<size_t>(places[i]), piece);
    } else {
      bytes.replace(static_cast<size_t>(places[i]), std::min(kEdit, bytes.size() - places[i]), piece);
    }
  }
  return bytes;
}

}  // namespace

std::string FileContent(uint64_t seed, const PlannedFile& file) {
  if (file.kind == ContentKind::kFixed) return file.fixed;
  if (file.edits != 0) {
    PlannedFile original = file;
    original.edits = 0;
    Random random(DeriveSeed(seed, "edits:" + file.path, file.edits));
    return Edited(FileContent(seed, original), random, file.edits);
  }
  Random random(DeriveSeed(seed, "content:" + file.path, file.revision));
  return file.kind == ContentKind::kText ? TextContent(random, file.size) : BinaryContent(random, file.size);
}

}  // namespace demoworld
