// Texts cross from the contract (UTF-8) to Qt here, once.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "arvendel/app/stringtable.h"

namespace Arvendel::View {

inline QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The string table's text of id.
inline QString TableText(int id) { return ToQString(LoadText(id)); }

}  // namespace Arvendel::View
