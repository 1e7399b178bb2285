#include "quoveralib/installmarker.h"

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "port/file.h"
#include "port/regular_file.h"
#include "quoveralib/pathrules.h"
#include "switchtempfolder.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "arvendel install marker 1";
constexpr std::string_view kTargetTag = "target ";
constexpr std::string_view kPathTag = "path ";
constexpr std::string_view kAsideTag = "aside ";

// Branch ids are written on a line of their own: no line ends or other control bytes.
bool IsPlainLine(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool ReadWhole(const std::string& file, std::string& bytes, bool& missing) {
  port::RegularFileReader reader(file);
  missing = reader.GetState() == port::RegularFileReader::State::kMissing;
  if (reader.GetState() != port::RegularFileReader::State::kOpen || reader.Size() > kMaxInstallMarkerSize) {
    return false;
  }
  bytes.resize(static_cast<size_t>(reader.Size()));
  size_t done = 0;
  while (done < bytes.size()) {
    const int64_t n = reader.Read(bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The marker in bytes; false when any line is not one the writer makes.
bool Parse(std::string_view bytes, InstallMarker& marker) {
  if (bytes.empty() || bytes.back() != '\n') return false;  // the writer ends every line
  bool first = true;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (first) {
      if (line != kHeader) return false;
      first = false;
    } else if (line.substr(0, kTargetTag.size()) == kTargetTag) {
      const std::string_view id = line.substr(kTargetTag.size());
      if (!IsPlainLine(id)) return false;
      marker.target = std::string(id);
    } else if (line.substr(0, kPathTag.size()) == kPathTag) {
      const std::string_view path = line.substr(kPathTag.size());
      if (!IsSafeRelativePath(path)) return false;
      marker.paths.emplace(path);
    } else if (line.substr(0, kAsideTag.size()) == kAsideTag) {
      const std::string_view path = line.substr(kAsideTag.size());
      if (!IsSafeRelativePath(path)) return false;
      marker.asidePackages.emplace(path);
    } else {
      return false;
    }
  }
  return !first;
}

}  // namespace

void InstallMarker::Merge(const InstallMarker& earlier) {
  paths.insert(earlier.paths.begin(), earlier.paths.end());
  asidePackages.insert(earlier.asidePackages.begin(), earlier.asidePackages.end());
  complete = complete && earlier.complete;
}

bool InstallMarker::Uncertain(const std::string& path) const {
  if (!complete || paths.count(path) != 0) return true;
  // A moved-aside package held files of its top-level directory; which ones cannot be
  // read any more, so every file of that directory is in doubt.
  const std::string_view top = std::string_view(path).substr(0, path.find('/'));
  if (top.size() == path.size()) return false;
  for (const std::string& package : asidePackages) {
    if (std::string_view(package).substr(0, package.find('/')) == top) return true;
  }
  return false;
}

std::string InstallMarkerFile(const std::string& gamePath) {
  return SwitchTempFolder(gamePath).MarkerFile();
}

std::optional<InstallMarker> ReadInstallMarker(const std::string& gamePath) {
  std::string bytes;
  bool missing = false;
  InstallMarker marker;
  if (!ReadWhole(InstallMarkerFile(gamePath), bytes, missing)) {
    if (missing) return std::nullopt;
    marker.complete = false;
    return marker;
  }
  if (!Parse(bytes, marker)) {
    InstallMarker damaged;
    damaged.complete = false;
    return damaged;
  }
  return marker;
}

uint64_t WriteInstallMarker(const std::string& gamePath, const InstallMarker& marker, std::error_code& error) {
  error.clear();
  std::string text = std::string(kHeader) + "\n";
  if (IsPlainLine(marker.target)) text += std::string(kTargetTag) + marker.target + "\n";
  for (const std::string& path : marker.asidePackages) text += std::string(kAsideTag) + path + "\n";
  for (const std::string& path : marker.paths) text += std::string(kPathTag) + path + "\n";
  // A marker of unknown extent stays one: a header alone with nothing after it would be
  // read as an install of no files.
  if (!marker.complete) text += "unknown extent\n";

  const std::string file = InstallMarkerFile(gamePath);
  fs::create_directories(fs::path(file).parent_path(), error);
  if (error) return text.size();
  const std::string part = file + ".part";
  // Through the platform's file calls, which tests can make fail, and whose failures
  // leave the system's error number.
  errno = 0;
  port::File* out = port::OpenFile(part.c_str(), false, true, port::Disposition::kCreateAlways);
  uint32_t written = 0;
  bool ok = out != nullptr && port::WriteFile(out, text.data(), static_cast<uint32_t>(text.size()), &written) &&
            written == text.size();
  if (out != nullptr) ok = port::CloseFile(out) && ok;
  ok = ok && port::RenameFile(part.c_str(), file.c_str());
  if (!ok) {
    error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    port::RemoveFile(part.c_str());
  }
  return text.size();
}

void RemoveInstallMarker(const std::string& gamePath, std::error_code& error) {
  error.clear();
  fs::remove(InstallMarkerFile(gamePath), error);
}

}  // namespace Quovera
