/*
 * Holds the static, dynamic and branch configurations together with the problems met while loading
 * them. The constructor reads the static one from a package in the working directory and then
 * downloads the dynamic one with the client settings the static one gives, so the two steps cannot
 * be swapped. UpdateBranch looks an id up in the dynamic configuration and puts the branch
 * document named there in place. Both downloads pass through DownloadDocument and ParseDocument.
 * The branch and its problem are read and replaced under m_branchLock.
 */
#include "quoveralib/configurationmanager.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>

#include "clientconfig.h"
#include "port/file.h"
#include "port/text.h"
#include "quoveralib/pathrules.h"
#include "quoveralib/qvexception.h"
#include "quoveralib/qvlog.h"
#include "qvpacker.h"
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
  // Runs on every way out of DownloadDocument, early returns and exceptions included; free accepts
  // the null of a buffer that was not filled.
  ~ClientBuffer() { std::free(data); }
};

}  // namespace

ConfigurationManager& ConfigurationManager::Instance() {
  // Built on first use, so the first caller waits for the dynamic download. The working directory
  // is fixed at that moment.
  static ConfigurationManager manager(port::CurrentDirectory().value_or(std::string()));
  return manager;
}

ConfigurationManager::ConfigurationManager(std::string workingDirectory)
    : m_workingDirectory(std::move(workingDirectory)), m_branch(std::make_shared<BranchConfiguration>()) {
  Log().Info("Loading config");
  LoadConfiguration();
  DownloadDynamicConfiguration();
  Log().Info("Loading config done");
}

std::shared_ptr<const BranchConfiguration> ConfigurationManager::Branch() const {
  std::lock_guard lock(m_branchLock);
  // Hands out shared ownership: a caller keeps the branch it got, alive and unchanged, while
  // UpdateBranch puts another in its place.
  return m_branch;
}

const ConfigurationProblem& ConfigurationManager::LoadProblem() const {
  // The static problem goes first because it is the cause: without usable static settings the
  // dynamic download fails as well.
  return m_staticProblem.Empty() ? m_dynamicProblem : m_staticProblem;
}

ConfigurationProblem ConfigurationManager::BranchProblem() const {
  std::lock_guard lock(m_branchLock);
  return m_branchProblem;
}

void ConfigurationManager::SetBranchProblem(ConfigurationProblem problem) {
  std::lock_guard lock(m_branchLock);
  m_branchProblem = std::move(problem);
}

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
    QVPacker bridge(m_workingDirectory);
    read = bridge.ReadFileFromVFS(path, text, kMaxStaticEntrySize);
  }
  if (!read) {
    Log().Error("[ConfigurationManager::LoadConfiguration] read static config failed: " + path);
    // A package that is absent and one that is there but cannot be read get different problems,
    // since the user has to act differently.
    m_staticProblem =
        port::PathExists(path.c_str()) ? UnreadableStaticConfiguration(path) : NoStaticConfiguration(path);
  } else {
    // Parsed into a local first, so a failed parse leaves m_static as it was. The move has to come
    // before the trial of ClientConfig, which reads m_static.
    StaticConfiguration parsed;
    std::string error;
    if (ParseDocument("ConfigurationManager::LoadConfiguration", parsed, text, error)) {
      m_static = std::move(parsed);
      // The storage client takes these settings or none of the downloads can start.
      if (!ClientConfig(error)) m_staticProblem = UnusableStaticConfiguration(path, error);
    } else {
      m_staticProblem = UnusableStaticConfiguration(path, error);
    }
  }
  Log().Info("Static config loading done");
}

bool ConfigurationManager::DownloadDynamicConfiguration() {
  Log().Info("Dynamic config loading");
  const DocumentRef document{kDynamicKey, "the dynamic configuration", "Bucket and Region in QVC"};
  std::string text;
  bool result = DownloadDocument(kDynamicOperation, document, text, m_dynamicProblem);
  if (result) {
    DynamicConfiguration parsed;
    std::string error;
    result = ParseDocument(kDynamicOperation, parsed, text, error);
    if (result) {
      m_dynamic = std::move(parsed);
    } else {
      m_dynamicProblem = UnusableDocument(document, error);
    }
  }
  Log().Info("Dynamic config loading done");
  return result;
}

EngineResult<> ConfigurationManager::UpdateBranch(const std::string& id) {
  const auto entry = m_dynamic.VersionSwitch.find(id);
  // An id the dynamic configuration does not list is not reported as a failure: the current branch
  // and its problem stay as they are.
  if (entry == m_dynamic.VersionSwitch.end()) return {};
  const DocumentRef document{entry->second.ConfigFile, "the branch configuration of " + id,
                             "ConfigFile of " + id + " in " + kDynamicKey};
  std::string text;
  ConfigurationProblem problem;
  if (!DownloadDocument(kBranchOperation, document, text, problem)) {
    // Copied here and moved on the next line, because the stored problem and the returned one must
    // both be complete.
    SetBranchProblem(problem);
    return BranchUnavailable(std::move(problem));
  }
  auto parsed = std::make_shared<BranchConfiguration>();
  std::string error;
  if (!ParseDocument(kBranchOperation, *parsed, text, error)) {
    problem = UnusableDocument(document, error);
    SetBranchProblem(problem);
    return BranchUnavailable(std::move(problem));
  }
  // Taken only after the download and the parse, so a caller of Branch does not wait on the
  // network for it. The new branch and the cleared problem appear together; after a failure above,
  // the previous branch stays in use.
  std::lock_guard lock(m_branchLock);
  m_branch = std::move(parsed);
  m_branchProblem = ConfigurationProblem();
  return {};
}

bool ConfigurationManager::DownloadDocument(const std::string& operation, const DocumentRef& document,
                                            std::string& text, ConfigurationProblem& problem) const {
  const std::string& key = document.key;
  const std::string failed = "[" + operation + "] Download config data failed: ";
  if (!IsSafeObjectKey(key)) {
    Log().Error(failed + "the object key is refused: " + key);
    problem = RefusedKey(document);
    return false;
  }
  std::string error;
  const std::optional<Nimbra::HttpClient::ZebConfig> config = ClientConfig(error);
  if (!config) {
    Log().Error(failed + error);
    // A problem recorded at load time is closer to the cause than the error met here, so it is
    // passed on; a new one is made only when none was recorded.
    problem = m_staticProblem.Empty() ? UnusableStaticConfiguration(m_workingDirectory + "/" + kStaticPackage, error)
                                      : m_staticProblem;
    return false;
  }
  ClientBuffer buffer;
  uint32_t size = 0;
  try {
    Nimbra::HttpClient::ZebClient client(*config);
    Nimbra::HttpClient::TransferResult got = client.DownloadToBuffer(m_static.Bucket, key, buffer.data, size, "");
    if (!got) {
      Log().Error(failed + got.error().download.ErrorText());
      problem = DownloadProblem(got.error(), document);
      return false;
    }
  } catch (const std::exception& exception) {
    Log().Error(failed + exception.what());
    // A transfer that fails comes back as a result and is handled above. An exception is put down
    // to the settings the client was given, hence the static configuration's problem.
    problem = UnusableStaticConfiguration(m_workingDirectory + "/" + kStaticPackage, exception.what());
    return false;
  }
  if (size > kMaxDownloadedDocumentSize) {
    const std::string tooLarge = "the document is larger than " + std::to_string(kMaxDownloadedDocumentSize) +
                                 " bytes: " + std::to_string(size);
    Log().Error(failed + tooLarge);
    problem = UnusableDocument(document, tooLarge);
    return false;
  }
  text.assign(buffer.data != nullptr ? buffer.data : "", size);
  // The document is UTF-8 and the code page of this system is UTF-8: converting it
  // through UTF-16 only checks it.
  if (!port::Utf8ToUtf16(text)) {
    Log().Error("[BaseConfiguration::LoadConfiguration] Convert multi-byte charset string to unicode failed!");
    problem = UnusableDocument(document, "the document is not UTF-8 text");
    return false;
  }
  return true;
}

bool ConfigurationManager::ParseDocument(const std::string& operation, BaseConfiguration& target,
                                         const std::string& text, std::string& error) {
  const std::string unusable = "[" + operation + "] Config data unusable: ";
  try {
    // An empty document is handed over as a null pointer instead of an empty string.
    target.LoadConfiguration(text.empty() ? nullptr : text.c_str());
  } catch (const QVException& exception) {
    error = exception.Message();
    Log().Error(unusable + error);
  } catch (const std::exception& exception) {
    error = exception.what();
    Log().Error(unusable + error);
  }
  // LoadConfiguration can return without throwing and still leave the target unloaded. A reason is
  // filled in then, so a false return comes with a text for the problem. This relies on error
  // being empty on entry, as it is with each caller here.
  if (!target.IsLoaded() && error.empty()) {
    error = text.empty() ? "the document is empty" : "the document is no YAML mapping";
  }
  return target.IsLoaded();
}

}  // namespace Quovera
