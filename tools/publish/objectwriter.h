// Puts objects into a bucket folder so that a second run with equal content writes
// nothing: an object whose file already holds the same bytes is left untouched, any other
// is written next to its place and renamed over it, so a server reading the folder at the
// same time never sees a half-written object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace publish {

struct ObjectResult {
  bool written = false;  // false: the object already held these bytes
  std::string md5;       // of the bytes the object now holds
  uint64_t size = 0;
};

// Makes the file at target hold the bytes of the file at source, creating missing
// folders. The digest is taken from the bytes that were compared or written, so it always
// describes the object. False with a message in error on failure.
bool PutFileObject(const std::string& source, const std::string& target, ObjectResult& result, std::string& error);

// The same with the object's bytes given.
bool PutBytesObject(std::string_view bytes, const std::string& target, ObjectResult& result, std::string& error);

}  // namespace publish
