// Reads the files of one game package, mounted read-only on a library instance of its
// own so that several readers (of one package or of several) work side by side.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qvpacker.h"

namespace Quovera {

// A file of a package: its path inside the package ('/'-separated, no leading '/').
struct PackedEntry {
  std::string path;
  uint32_t size = 0;
};

class PackageReader {
 public:
  // Mounts the package file at packagePath read-only on a new instance of bridge's
  // library (bridge must outlive the reader). Ok() tells whether it worked; when not,
  // ErrorCode() is the library's code (0 when no instance could be made).
  PackageReader(const QVPacker& bridge, const std::string& packagePath);
  ~PackageReader();
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  bool Ok() const { return m_root != 0; }
  uint32_t ErrorCode() const { return m_error; }

  // Every file of the package, in the package's path order.
  std::vector<PackedEntry> List();
  // Reads the file at path in pieces of at most chunkSize bytes and hands each to sink
  // (which returns false to stop early). False with the library's code in code when the
  // file cannot be opened or read to its end; true when sink stopped it.
  bool Read(std::string_view path, size_t chunkSize, const std::function<bool(const char*, size_t)>& sink,
            uint32_t& code);

 private:
  void Walk(const std::string& inner, std::vector<PackedEntry>& entries);

  const QVPacker& m_bridge;
  VFS* m_vfs = nullptr;
  uint32_t m_root = 0;
  uint32_t m_error = 0;
  std::vector<char> m_buffer;
};

}  // namespace Quovera
