#include "port/debug_output.h"

#include <cstdio>
#include <mutex>

namespace port {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

DebugOutputSink& Sink() {
  static DebugOutputSink sink;
  return sink;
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
