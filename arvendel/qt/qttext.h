// Texts between the contract's wide strings, the string table and Qt.
#pragma once

#include <QString>
#include <string>

#include "quoveralib/stringtable.h"

namespace Arvendel::View {

inline QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }

// The string table's text of id.
inline QString TableText(int id) {
  const std::string_view text = Quovera::LoadText(id);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace Arvendel::View
