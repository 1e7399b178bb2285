// Package identifiers: random (version-4) UUIDs from the system's random source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace port {

// A UUID in GUID memory order: Data1 (32 bits), Data2 and Data3 (16 bits each), all
// little-endian, then the 8 bytes of Data4.
using Uuid = std::array<uint8_t, 16>;

// A new version-4 UUID (version in the high nibble of Data3, RFC 4122 variant in
// Data4[0]); nullopt when the random source fails. Thread-safe.
std::optional<Uuid> CreateUuid();

// Fills size bytes with random data or reports failure.
using RandomSource = bool (*)(void* buffer, size_t size);

// Replaces the random source (null restores getrandom) and returns the previous one.
// For tests; not safe while other threads create UUIDs.
RandomSource SetRandomSource(RandomSource source);

}  // namespace port
