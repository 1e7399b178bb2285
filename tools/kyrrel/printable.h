// Names from a package as text for a terminal: a stored name may hold any byte, and a
// NUL or a control byte printed as it is would cut the line short or move the cursor.
#pragma once

#include <string>
#include <string_view>

namespace kyrrel_tool {

// The name with every control byte (below 0x20, and 0x7F) written as \xNN.
std::string Printable(std::string_view name);

}  // namespace kyrrel_tool
