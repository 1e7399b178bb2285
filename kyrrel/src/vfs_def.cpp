#include "vfs_def.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "port/debug_output.h"

namespace kyrrel {
namespace {

std::atomic<uint32_t> gLastError{0};
// Set inside a QuietThreadScope: the thread's own last error, and no diagnostics.
thread_local bool tQuiet = false;
thread_local uint32_t tQuietError = 0;

constexpr size_t kLogBufferSize = 1024;

// Length of the longest prefix of text[0, length) that does not end inside a UTF-8
// sequence, so that a cut message stays valid text.
size_t Utf8Boundary(const char* text, size_t length) {
  size_t end = length;
  size_t back = 0;
  while (end > 0 && back < 4 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) {
    --end;
    ++back;
  }
  if (end == 0) return length;
  const auto lead = static_cast<unsigned char>(text[end - 1]);
  size_t need = 1;
  if (lead >= 0xF0) need = 4;
  else if (lead >= 0xE0) need = 3;
  else if (lead >= 0xC0) need = 2;
  return (lead >= 0xC0 && back + 1 < need) ? end - 1 : length;
}

void EmitLine(const char* prefix, const char* format, va_list args) {
  if (tQuiet) return;
  char message[kLogBufferSize];
  int written = std::vsnprintf(message, sizeof message, format, args);
  if (written < 0) message[0] = '\0';
  size_t messageLength = std::strlen(message);
  if (written >= static_cast<int>(sizeof message)) messageLength = Utf8Boundary(message, messageLength);

  // The line keeps its prefix and its newline; the message gives way when it is too long.
  char line[kLogBufferSize];
  const size_t prefixLength = std::strlen(prefix);
  const size_t room = sizeof line - prefixLength - 2;  // newline and terminator
  if (messageLength > room) messageLength = Utf8Boundary(message, room);
  std::memcpy(line, prefix, prefixLength);
  std::memcpy(line + prefixLength, message, messageLength);
  line[prefixLength + messageLength] = '\n';
  line[prefixLength + messageLength + 1] = '\0';
  port::OutputDebugText(std::string_view(line, prefixLength + messageLength + 1));
}

}  // namespace

uint32_t GetLastError() { return tQuiet ? tQuietError : gLastError.load(std::memory_order_relaxed); }

void SetLastError(uint32_t code) {
  if (tQuiet)
    tQuietError = code;
  else
    gLastError.store(code, std::memory_order_relaxed);
}

QuietThreadScope::QuietThreadScope() : m_wasQuiet(tQuiet), m_savedError(tQuietError) { tQuiet = true; }

QuietThreadScope::~QuietThreadScope() {
  tQuiet = m_wasQuiet;
  tQuietError = m_savedError;
}

}  // namespace kyrrel

void VFSLogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kyrrel::EmitLine("[VFS][ERROR]", format, args);
  va_end(args);
}

void VFSLogTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  kyrrel::EmitLine("[VFS][TRACE]", format, args);
  va_end(args);
}
