// The skin archive "res.zip": the windows' layouts and images, read by entry name.
//
// Entries are looked up by their exact stored name ('/' between folders) and only ever
// read into memory, never written out, so a name cannot reach outside the archive.
// Not thread-safe: one thread (the UI thread) reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Arvendel::View {

class SkinArchive {
 public:
  // Entries above this size are refused before anything is allocated for them.
  static constexpr uint64_t kMaxEntrySize = 16u << 20;

  // Opens the archive at path; IsOpen() tells whether that worked.
  explicit SkinArchive(const std::string& path);
  ~SkinArchive();
  SkinArchive(const SkinArchive&) = delete;
  SkinArchive& operator=(const SkinArchive&) = delete;

  bool IsOpen() const { return m_archive != nullptr; }
  const std::string& Path() const { return m_path; }

  // The bytes of the entry name; nullopt when the archive is not open or the entry is
  // missing, encrypted, larger than kMaxEntrySize, or damaged (its data does not
  // inflate to its recorded size and checksum).
  std::optional<std::string> Read(const std::string& name) const;

 private:
  std::string m_path;
  void* m_archive = nullptr;  // minizip's unzFile
};

}  // namespace Arvendel::View
