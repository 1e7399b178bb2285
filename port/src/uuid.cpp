#include "port/uuid.h"

#include <sys/random.h>

#include <cerrno>

namespace port {
namespace {

bool SystemRandom(void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t filled = 0;
  while (filled < size) {
    const ssize_t n = getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  return true;
}

RandomSource gSource = SystemRandom;

}  // namespace

std::optional<Uuid> CreateUuid() {
  Uuid uuid{};
  if (!gSource(uuid.data(), uuid.size())) return std::nullopt;
  // Data3 is stored little-endian, so its high nibble (the version) lives in byte 7.
  uuid[7] = static_cast<uint8_t>((uuid[7] & 0x0F) | 0x40);
  // Data4[0] carries the variant: binary 10xxxxxx.
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

RandomSource SetRandomSource(RandomSource source) {
  RandomSource previous = gSource;
  gSource = source != nullptr ? source : SystemRandom;
  return previous;
}

}  // namespace port
