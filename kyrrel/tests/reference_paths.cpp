/*
 * Orders, compares and splits package paths byte by byte, with one folding helper behind both the
 * ordering and the equality so that the two agree.
 */
#include "reference_paths.h"

#include <algorithm>

namespace kyrrel::testing {
namespace {

unsigned char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

bool PathLess(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = Fold(a[i]);
    const unsigned char y = Fold(b[i]);
    if (x == y) continue;
    // A '\' that meets another byte decides at once, so "\a\b" sorts before "\a.txt" although '.'
    // is the smaller byte.
    if (x == '\\') return true;
    if (y == '\\') return false;
    return x < y;
  }
  return a.size() < b.size();
}

bool SamePath(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Fold(x) == Fold(y);
         });
}

std::string ParentOf(std::string_view path) {
  const size_t last = path.rfind('\\');
  // The size test gives "\" no parent; without it the last branch would name "\" as its own
  // parent.
  if (last == std::string_view::npos || path.size() == 1) return {};
  return last == 0 ? std::string("\\") : std::string(path.substr(0, last));
}

std::string LastComponent(std::string_view path) {
  const size_t last = path.rfind('\\');
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

}  // namespace kyrrel::testing
