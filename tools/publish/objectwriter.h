// Puts objects into a bucket folder. Nothing is ever written at an object's own place:
// bytes go to a temporary file beside it that is renamed over it, so a server reading the
// folder at the same time never sees a half-written object. Tree files are staged first
// and put in place later (see branchpublisher.h), documents are put in one call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

struct ObjectResult {
  bool written = false;  // false: the object already held these bytes
  std::string md5;       // of the bytes the object now holds
  uint64_t size = 0;
};

// A file's bytes copied beside their object's place, not yet in place.
struct StagedObject {
  std::string temporary;
  std::string target;
  std::string md5;  // of the bytes copied, so it always describes the object
  uint64_t size = 0;
};

// Whether the files at source and target hold the same bytes; when they do, md5 receives
// their digest. Reads both side by side and stops at the first difference.
bool HoldSameBytes(const std::string& source, const std::string& target, std::string& md5);

// Copies the file at source into a temporary file beside target, creating target's
// missing folders (each folder it made is appended to createdFolders, outermost first).
// False with a message in error; no temporary file is left then.
bool StageFileObject(const std::string& source, const std::string& target, StagedObject& staged,
                     std::vector<std::string>& createdFolders, std::string& error);

// Renames the staged file over its target. False with a message in error.
bool CommitObject(const StagedObject& staged, std::string& error);

// An object put in place by PutInPlace, until the publish keeps or undoes it.
struct PlacedObject {
  std::string target;
  std::string previous;  // a link to the bytes the target held before; empty for a new object
};

// Puts the staged file in place at its target, keeping a link to the bytes the target held
// (no moment without an object at target). False with a message in error; nothing changed
// then.
bool PutInPlace(const StagedObject& staged, PlacedObject& placed, std::string& error);

// Gives the target its previous bytes back (or removes a new object).
void UndoPlacing(const PlacedObject& placed);

// Drops the link to the previous bytes.
void KeepPlacing(const PlacedObject& placed);

// Removes the staged file (a publish that does not go on).
void DiscardObject(const StagedObject& staged);

// Makes the file at target hold bytes, creating missing folders; an object that already
// holds them is left untouched. False with a message in error.
bool PutBytesObject(std::string_view bytes, const std::string& target, ObjectResult& result, std::string& error);

}  // namespace publish
