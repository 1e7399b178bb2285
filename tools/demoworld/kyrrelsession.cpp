/*
 * Ties one library instance to an object's lifetime: a failed initialisation releases it at once
 * and leaves the null pointer that the bool conversion tests.
 */
#include "kyrrelsession.h"

namespace demoworld {
namespace {

// Block cache of one instance: enough for sequential reads and writes.
constexpr uint32_t kCacheBytes = 16u << 20;

}  // namespace

KyrrelSession::KyrrelSession() : m_vfs(CreateVFS()) {
  if (m_vfs != nullptr && !m_vfs->Init(kCacheBytes)) {
    ReleaseVFS(m_vfs);
    m_vfs = nullptr;
  }
}

KyrrelSession::~KyrrelSession() {
  if (m_vfs != nullptr) ReleaseVFS(m_vfs);
}

// Without an instance there is no error code to ask for, so N is 0.
std::string KyrrelSession::Failure(const std::string& what) const {
  return what + " failed (library error " + std::to_string(m_vfs != nullptr ? m_vfs->GetErrorCode() : 0) + ")";
}

std::string MountPath(const std::string& relative) {
  std::string path = "\\" + relative;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace demoworld
