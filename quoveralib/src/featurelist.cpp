#include "quoveralib/featurelist.h"

#include <fstream>
#include <vector>

namespace Quovera {
namespace {

constexpr size_t kReadBlock = 64 * 1024;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsDigest(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

}  // namespace

bool FeatureListReader::Add(std::string_view bytes) {
  if (Malformed() || m_ended) return false;
  if (!bytes.empty()) m_sawBytes = true;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    // A line longer than any entry can be (one "\r" aside) is never kept whole: a target
    // list is malformed, an installed list passes the line over (no target path can
    // match it).
    if (m_skipping || m_pending.size() + piece.size() > kMaxFeatureLineLength + 1) {
      if (m_kind == FeatureListKind::kTarget) {
        ++m_line;
        Fail("line longer than " + std::to_string(kMaxFeatureLineLength) + " bytes", m_pending + std::string(piece));
        return false;
      }
      m_pending.clear();
      // When the line runs past this block, the next call goes on skipping; otherwise its tail
      // would be parsed as a line of its own.
      m_skipping = end == std::string_view::npos;
      if (m_skipping) return true;
      ++m_line;
      bytes.remove_prefix(end + 1);
      continue;
    }
    if (end == std::string_view::npos) {
      m_pending.append(piece);
      return true;
    }
    std::string line = std::move(m_pending);
    m_pending.clear();
    line.append(piece);
    bytes.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    TakeLine(line);
    if (Malformed() || m_ended) return false;
  }
  return true;
}

bool FeatureListReader::Finish() {
  if (!Malformed() && !m_ended && !m_pending.empty()) {
    const std::string line = std::move(m_pending);
    m_pending.clear();
    TakeLine(line);
  }
  // Zero bytes make a valid empty target; bytes without a single entry, such as text with no space
  // in it, do not.
  if (!Malformed() && m_kind == FeatureListKind::kTarget && m_sawBytes && m_entries.empty()) {
    m_error = "a list that is not empty holds no entry";
  }
  return !Malformed();
}

void FeatureListReader::TakeLine(std::string_view line) {
  ++m_line;
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return;
  const std::string_view digest = line.substr(0, blank);
  const std::string_view path = line.substr(blank + 1);
  if (m_kind == FeatureListKind::kInstalled) {
    if (!m_entries.emplace(std::string(path), std::string(digest)).second) m_ended = true;
    return;
  }
  if (!IsDigest(digest)) return Fail("digest is not 32 hexadecimal digits", line);
  if (!IsSafeRelativePath(path)) return Fail("path refused", path);
  if (!m_entries.emplace(std::string(path), std::string(digest)).second) return Fail("path listed twice", path);
}

void FeatureListReader::Fail(const std::string& why, std::string_view entry) {
  m_error = "line " + std::to_string(m_line) + ": " + why + ": " + QuotedName(entry);
  m_entries.clear();
}

FeatureListRead ReadFeatureListFile(const std::string& path, FeatureListKind kind, std::stop_token stop) {
  FeatureListRead result;
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty list and no error.
  if (!in) return result;
  FeatureListReader reader(kind);
  std::vector<char> block(kReadBlock);
  while (in) {
    if (stop.stop_requested()) {
      result.cancelled = true;
      return result;
    }
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<size_t>(in.gcount());
    // The last, short read fails the stream but still delivers bytes, so the count decides here.
    if (got == 0) break;
    // False means malformed or ended by a repeated path; Finish tells the two apart.
    if (!reader.Add(std::string_view(block.data(), got))) break;
  }
  if (reader.Finish()) {
    result.entries = reader.TakeEntries();
  } else {
    result.error = reader.Error();
  }
  return result;
}

}  // namespace Quovera
