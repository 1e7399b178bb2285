#include "objectwriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "filedigest.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunkSize = 1 << 20;

// Bytes of one object, read in chunks: a file on disk or bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Starts again from the first byte. False when the source cannot be opened.
  virtual bool Rewind() = 0;
  // Up to size bytes into buffer; 0 at the end (or after a read error, which Failed() tells).
  virtual size_t Read(char* buffer, size_t size) = 0;
  virtual bool Failed() const = 0;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(std::string path) : m_path(std::move(path)) {}
  bool Rewind() override {
    m_in.close();
    m_in.clear();
    m_in.open(m_path, std::ios::binary);
    return static_cast<bool>(m_in);
  }
  size_t Read(char* buffer, size_t size) override {
    m_in.read(buffer, static_cast<std::streamsize>(size));
    return static_cast<size_t>(m_in.gcount());
  }
  bool Failed() const override { return m_in.bad(); }

 private:
  std::string m_path;
  std::ifstream m_in;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : m_bytes(bytes) {}
  bool Rewind() override {
    m_offset = 0;
    return true;
  }
  size_t Read(char* buffer, size_t size) override {
    const size_t count = std::min(size, m_bytes.size() - m_offset);
    std::memcpy(buffer, m_bytes.data() + m_offset, count);
    m_offset += count;
    return count;
  }
  bool Failed() const override { return false; }

 private:
  std::string_view m_bytes;
  size_t m_offset = 0;
};

// ".<random>.publishing", the same for the whole process: no object of a tree is named
// like that, so a temporary file never meets another object written at the same time.
const std::string& TemporarySuffix() {
  static const std::string suffix = [] {
    std::random_device device;
    char text[40];
    std::snprintf(text, sizeof(text), ".%08x%08x.publishing", device(), device());
    return std::string(text);
  }();
  return suffix;
}

// Reads as many bytes as are available up to size (a short read only at the end).
size_t ReadFully(std::istream& in, char* buffer, size_t size) {
  in.read(buffer, static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount());
}

// Whether target holds exactly the bytes of source; fills result when it does.
bool HoldsSameBytes(ByteSource& source, const std::string& target, ObjectResult& result) {
  std::ifstream existing(target, std::ios::binary);
  if (!existing || !source.Rewind()) return false;
  std::vector<char> ours(kChunkSize), theirs(kChunkSize);
  Md5 md5;
  uint64_t size = 0;
  while (true) {
    size_t got = 0;
    // Fill the chunk completely unless the source ends, so both sides line up.
    while (got < kChunkSize) {
      const size_t part = source.Read(ours.data() + got, kChunkSize - got);
      if (part == 0) break;
      got += part;
    }
    if (source.Failed()) return false;
    const size_t other = ReadFully(existing, theirs.data(), kChunkSize);
    if (other != got || std::memcmp(ours.data(), theirs.data(), got) != 0) return false;
    md5.Update(ours.data(), got);
    size += got;
    if (got < kChunkSize) break;
  }
  result.written = false;
  result.md5 = md5.FinishHex();
  result.size = size;
  return true;
}

bool WriteObject(ByteSource& source, const std::string& sourceName, const std::string& target, ObjectResult& result,
                 std::string& error) {
  const fs::path targetPath(target);
  std::error_code code;
  fs::create_directories(targetPath.parent_path(), code);
  if (code) {
    error = "cannot create the folder of " + target + ": " + code.message();
    return false;
  }
  if (!source.Rewind()) {
    error = "cannot open " + sourceName + ": " + std::strerror(errno);
    return false;
  }
  const fs::path temporary = targetPath.parent_path() / ("." + targetPath.filename().string() + TemporarySuffix());
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> chunk(kChunkSize);
  Md5 md5;
  uint64_t size = 0;
  while (const size_t got = source.Read(chunk.data(), chunk.size())) {
    md5.Update(chunk.data(), got);
    out.write(chunk.data(), static_cast<std::streamsize>(got));
    size += got;
  }
  out.close();
  if (source.Failed() || !out) {
    fs::remove(temporary, code);
    error = source.Failed() ? "cannot read " + sourceName : "cannot write " + temporary.string();
    return false;
  }
  fs::rename(temporary, targetPath, code);
  if (code) {
    fs::remove(temporary, code);
    error = "cannot put the object in place at " + target + ": " + code.message();
    return false;
  }
  result.written = true;
  result.md5 = md5.FinishHex();
  result.size = size;
  return true;
}

bool Put(ByteSource& source, const std::string& sourceName, const std::string& target, ObjectResult& result,
         std::string& error) {
  std::error_code code;
  if (fs::is_regular_file(fs::symlink_status(target, code)) && HoldsSameBytes(source, target, result)) return true;
  return WriteObject(source, sourceName, target, result, error);
}

}  // namespace

bool PutFileObject(const std::string& source, const std::string& target, ObjectResult& result, std::string& error) {
  FileSource bytes(source);
  return Put(bytes, source, target, result, error);
}

bool PutBytesObject(std::string_view bytes, const std::string& target, ObjectResult& result, std::string& error) {
  MemorySource memory(bytes);
  return Put(memory, "the generated text", target, result, error);
}

}  // namespace publish
