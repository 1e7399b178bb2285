// Colour for people at a terminal: only when the stream is a terminal and NO_COLOR is
// unset or empty (https://no-color.org); the text as it is otherwise.
#pragma once

#include <string>

namespace kyrrel_tool {

// Red, for standard error.
std::string ErrorStyle(const std::string& text);
// Green and red for verdicts on standard output.
std::string GoodStyle(const std::string& text);
std::string BadStyle(const std::string& text);

}  // namespace kyrrel_tool
