// The feature-list reader on arbitrary bytes, as a downloaded target list or a stored
// installed list would arrive. The first byte chooses how the rest is cut into pieces (a
// line may span any number of them); the result must not depend on the cut. An accepted
// target list must hold only what the checks allow: 32-digit digests and safe relative
// paths (paths that differ only in letter case are distinct entries).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quoveralib/featurelist.h"

namespace {

using Quovera::FeatureListKind;
using Quovera::FeatureListReader;

FeatureListReader Read(FeatureListKind kind, std::string_view text, size_t piece) {
  FeatureListReader reader(kind);
  for (size_t at = 0; at < text.size(); at += piece) {
    if (!reader.Add(text.substr(at, piece))) break;
  }
  reader.Finish();
  return reader;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 20) return 0;
  const size_t piece = 1 + data[0] % 97;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  for (FeatureListKind kind : {FeatureListKind::kTarget, FeatureListKind::kInstalled}) {
    const FeatureListReader whole = Read(kind, text, text.size() + 1);
    const FeatureListReader cut = Read(kind, text, piece);
    if (whole.Entries() != cut.Entries() || whole.Error() != cut.Error()) std::abort();
    if (kind == FeatureListKind::kInstalled && whole.Malformed()) std::abort();
    if (kind != FeatureListKind::kTarget || whole.Malformed()) continue;
    for (const auto& [path, digest] : whole.Entries()) {
      if (digest.size() != 32) std::abort();
      for (char c : digest) {
        if (!IsHex(c)) std::abort();
      }
      if (!Quovera::IsSafeRelativePath(path)) std::abort();
    }
  }
  return 0;
}
