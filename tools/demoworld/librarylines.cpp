/*
 * Gathers debug text from two sources, the package library's callback and the port layer's sink,
 * into one bounded ring under a lock. Both sources hold this object's address, so the destructor
 * has to detach them before the ring goes.
 */
#include "librarylines.h"

#include <cstdio>

#include "kyrrel/vfs.h"
#include "port/debug_output.h"

namespace demoworld {

LibraryLines::LibraryLines() {
  KyrrelSetDebugOutput(&LibraryLines::Receive, this);
  port::SetDebugOutputSink([this](std::string_view text) { Add(text); });
}

LibraryLines::~LibraryLines() {
  KyrrelSetDebugOutput(nullptr, nullptr);
  port::SetDebugOutputSink(nullptr);
}

void LibraryLines::Receive(const char* text, void* context) { static_cast<LibraryLines*>(context)->Add(text); }

void LibraryLines::Add(std::string_view text) {
  std::lock_guard lock(m_lock);
  if (m_lines.size() < kKept) {
    m_lines.emplace_back(text);
    return;
  }
  // Once the ring is full, m_next is the slot of the oldest line.
  m_lines[m_next] = text;
  m_next = (m_next + 1) % kKept;
  ++m_dropped;
}

void LibraryLines::Show() {
  std::lock_guard lock(m_lock);
  if (m_dropped > 0) std::fprintf(stderr, "(%zu earlier lines of the package library left out)\n", m_dropped);
  // After 205 lines m_next is 5, so slots 5 to 199 print before 0 to 4; until the ring fills,
  // m_next stays 0.
  for (size_t i = 0; i < m_lines.size(); ++i) std::fputs(m_lines[(m_next + i) % m_lines.size()].c_str(), stderr);
}

}  // namespace demoworld
