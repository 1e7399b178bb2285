/*
 * Loads and holds the static, dynamic and branch configurations. The static one comes from a local
 * package and supplies the client settings and bucket that every download here uses, so it is
 * loaded first. DownloadDocument fetches and checks a text, ParseDocument turns it into an object,
 * and the new object replaces the held one only when both succeed. The branch is shared with
 * readers through a pointer guarded by m_branchLock.
 */
#include "quoveralib/configurationmanager.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>

#include "port/file.h"
#include "port/text.h"
#include "quoveralib/clientconfig.h"
#include "quoveralib/pathrules.h"
#include "quoveralib/qvexception.h"
#include "quoveralib/qvlog.h"
#include "quoveralib/qvpacker.h"
#include "storageclient/zebclient.h"

namespace Quovera {
namespace {

// The operations as their log lines name them.
constexpr const char* kDynamicOperation = "ConfiguraionManager::DownloadDynamicConfiguration";
constexpr const char* kBranchOperation = "ConfiguraionManager::UpdateBranch";
constexpr const char* kDynamicKey = "/main.yaml";
constexpr const char* kStaticPackage = "QVC";
constexpr const char* kProxyMarker = "proxy.txt";

QVLog& Log() { return QVLog::Instance(); }

// Owns a buffer the storage client allocated.
struct ClientBuffer {
  char* data = nullptr;
  ~ClientBuffer() { std::free(data); }
};

}  // namespace

// The first call constructs the manager, and so waits for the package read and the download. The
// working directory is the one current at that moment, or an empty string when it cannot be
// determined.
ConfigurationManager& ConfigurationManager::Instance() {
  static ConfigurationManager manager(port::CurrentDirectory().value_or(std::string()));
  return manager;
}

// m_branch starts as an empty configuration, so Branch() returns an object even before the first
// UpdateBranch. A failed load is logged and does not stop construction; the configuration
// concerned then keeps its default state.
ConfigurationManager::ConfigurationManager(std::string workingDirectory)
    : m_workingDirectory(std::move(workingDirectory)), m_branch(std::make_shared<BranchConfiguration>()) {
  Log().Info("Loading config");
  LoadConfiguration();
  DownloadDynamicConfiguration();
  Log().Info("Loading config done");
}

// Hands out shared ownership: a caller keeps its branch alive and unchanged while UpdateBranch
// puts another in its place.
std::shared_ptr<const BranchConfiguration> ConfigurationManager::Branch() const {
  std::lock_guard lock(m_branchLock);
  return m_branch;
}

// Looked up on each call, so adding or removing the marker file takes effect with the next client
// configuration.
bool ConfigurationManager::UseProxy() const {
  return port::PathExists((m_workingDirectory + "/" + kProxyMarker).c_str());
}

std::optional<Nimbra::HttpClient::ZebConfig> ConfigurationManager::ClientConfig(std::string& error) const {
  return MakeClientConfig(m_static, m_workingDirectory, UseProxy(), error);
}

void ConfigurationManager::LoadConfiguration() {
  Log().Info("Static config loading");
  const std::string path = m_workingDirectory + "/" + kStaticPackage;
  std::string text;
  bool read = false;
  {
    // The inner scope destroys the packer before the text is parsed.
    QVPacker bridge(m_workingDirectory);
    read = bridge.ReadFileFromVFS(path, text, kMaxStaticEntrySize);
  }
  if (!read) {
    Log().Error("[ConfigurationManager::LoadConfiguration] read static config failed: " + path);
  } else {
    StaticConfiguration parsed;
    // Parsed into a local object, so a document that fails halfway leaves m_static as it was.
    if (ParseDocument("ConfigurationManager::LoadConfiguration", parsed, text)) m_static = std::move(parsed);
  }
  Log().Info("Static config loading done");
}

bool ConfigurationManager::DownloadDynamicConfiguration() {
  Log().Info("Dynamic config loading");
  std::string text;
  bool result = DownloadDocument(kDynamicOperation, kDynamicKey, text);
  if (result) {
    DynamicConfiguration parsed;
    result = ParseDocument(kDynamicOperation, parsed, text);
    if (result) m_dynamic = std::move(parsed);
  }
  Log().Info("Dynamic config loading done");
  return result;
}

// An id that the dynamic configuration does not list is ignored and the current branch stays. For
// a listed id, a failed download or parse throws, also leaving the current branch in place.
void ConfigurationManager::UpdateBranch(const std::string& id) {
  const auto entry = m_dynamic.VersionSwitch.find(id);
  if (entry == m_dynamic.VersionSwitch.end()) return;
  std::string text;
  if (!DownloadDocument(kBranchOperation, entry->second.ConfigFile, text)) throw InvalidSwitchBranchException(id);
  auto parsed = std::make_shared<BranchConfiguration>();
  if (!ParseDocument(kBranchOperation, *parsed, text)) throw InvalidSwitchBranchException(id);
  // The lock covers just the pointer swap, so readers in Branch() never wait for a download.
  std::lock_guard lock(m_branchLock);
  m_branch = std::move(parsed);
}

// Fetches one object as text. Each failure is logged here with the operation's name, so callers
// need only the result; text is assigned once the download has succeeded and its size has been
// accepted.
bool ConfigurationManager::DownloadDocument(const std::string& operation, const std::string& key,
                                            std::string& text) const {
  const std::string failed = "[" + operation + "] Download config data failed: ";
  if (!IsSafeObjectKey(key)) {
    Log().Error(failed + "the object key is refused: " + key);
    return false;
  }
  std::string error;
  const std::optional<Nimbra::HttpClient::ZebConfig> config = ClientConfig(error);
  if (!config) {
    Log().Error(failed + error);
    return false;
  }
  // Declared outside the try block so that the memory is released on each way out, including after
  // an exception from the client.
  ClientBuffer buffer;
  uint32_t size = 0;
  try {
    Nimbra::HttpClient::ZebClient client(*config);
    Nimbra::HttpClient::DownloadResult result = client.DownloadToBuffer(m_static.Bucket, key, buffer.data, size, "");
    if (!result.Succeeded()) {
      Log().Error(failed + result.ErrorText());
      return false;
    }
  } catch (const std::exception& exception) {
    Log().Error(failed + exception.what());
    return false;
  }
  // A document of exactly the limit is still accepted.
  if (size > kMaxDownloadedDocumentSize) {
    Log().Error(failed + "the document is larger than " + std::to_string(kMaxDownloadedDocumentSize) +
                " bytes: " + std::to_string(size));
    return false;
  }
  // The length is given explicitly, so the buffer needs no terminating zero.
  text.assign(buffer.data != nullptr ? buffer.data : "", size);
  // The document is UTF-8 and the code page of this system is UTF-8: converting it
  // through UTF-16 only checks it.
  if (!port::Utf8ToUtf16(text)) {
    Log().Error("[BaseConfiguration::LoadConfiguration] Convert multi-byte charset string to unicode failed!");
    return false;
  }
  return true;
}

// Exceptions derived from std::exception and QVException end here as log lines. The answer is the
// target's own IsLoaded(), so callers can tell a usable object without catching anything.
bool ConfigurationManager::ParseDocument(const std::string& operation, BaseConfiguration& target,
                                         const std::string& text) {
  const std::string unusable = "[" + operation + "] Config data unusable: ";
  try {
    // An empty text is handed over as a null pointer, not as an empty string.
    target.LoadConfiguration(text.empty() ? nullptr : text.c_str());
  } catch (const QVException& exception) {
    Log().Error(unusable + exception.Message());
  } catch (const std::exception& exception) {
    Log().Error(unusable + exception.what());
  }
  return target.IsLoaded();
}

}  // namespace Quovera
