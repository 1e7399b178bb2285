/*
 * Wraps text in a terminal colour code and a reset, or hands it back unchanged. Each style names
 * the stream its text is meant for, so errors can stay red while standard output goes to a file.
 */
#include "style.h"

#include <cstdlib>

#include "port/terminal.h"

namespace kyrrel_tool {
namespace {

bool ColourOn(port::StandardStream stream) {
  const char* noColor = std::getenv("NO_COLOR");
  return (noColor == nullptr || noColor[0] == '\0') && port::IsTerminal(stream);
}

std::string Paint(const char* colour, const std::string& text, port::StandardStream stream) {
  return ColourOn(stream) ? std::string("\033[") + colour + "m" + text + "\033[0m" : text;
}

}  // namespace

std::string ErrorStyle(const std::string& text) { return Paint("31", text, port::StandardStream::kError); }
std::string GoodStyle(const std::string& text) { return Paint("32", text, port::StandardStream::kOutput); }
std::string BadStyle(const std::string& text) { return Paint("31", text, port::StandardStream::kOutput); }

}  // namespace kyrrel_tool
