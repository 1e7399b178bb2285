// The package library's diagnostic lines while a command runs: kept back, and shown on
// standard error only when the command fails (on success they are noise: one trace line
// per file the library writes).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace demoworld {

class LibraryLines {
 public:
  // Takes the lines of the linked library and of the bridges this process loads.
  LibraryLines();
  ~LibraryLines();
  LibraryLines(const LibraryLines&) = delete;
  LibraryLines& operator=(const LibraryLines&) = delete;

  // Writes the kept lines to standard error (the last kKept of them).
  void Show();

 private:
  static constexpr size_t kKept = 200;
  void Add(std::string_view text);
  static void Receive(const char* text, void* context);

  std::mutex m_lock;
  std::vector<std::string> m_lines;  // a ring of the last kKept lines
  size_t m_next = 0;
  size_t m_dropped = 0;
};

}  // namespace demoworld
