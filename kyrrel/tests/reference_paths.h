// Test-only path rules of packages, written apart from the library (as the reference
// codecs are), so that fixtures lay packages out without the code under test: a
// package's paths start with '\', use '\' between components, and sort with ASCII
// letters folded and '\' before every other byte.
#pragma once

#include <string>
#include <string_view>

namespace kyrrel::testing {

// The FDT order of the format.
bool PathLess(std::string_view a, std::string_view b);
// Equal ignoring ASCII case.
bool SamePath(std::string_view a, std::string_view b);
// Everything before the last '\' ("\" for "\a", "" for "a" or "\").
std::string ParentOf(std::string_view path);
// Everything after the last '\'.
std::string LastComponent(std::string_view path);

}  // namespace kyrrel::testing
