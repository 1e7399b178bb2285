#include "port/debug_output.h"

#include <cstdio>
#include <mutex>
#include <new>

namespace port {
namespace {

// Never destroyed: objects that are themselves destroyed at exit (a library instance a
// caller keeps in a static) may still write a line after every static made later is gone.
std::mutex& SinkMutex() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* mutex = new (storage) std::mutex;
  return *mutex;
}

DebugOutputSink& Sink() {
  alignas(DebugOutputSink) static unsigned char storage[sizeof(DebugOutputSink)];
  static DebugOutputSink* sink = new (storage) DebugOutputSink;
  return *sink;
}

}  // namespace

void OutputDebugText(std::string_view text) {
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    Sink()(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard lock(SinkMutex());
  DebugOutputSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace port
