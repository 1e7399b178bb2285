// The program's configuration: the static document from the package "QVC" in the
// working directory, the dynamic document "/main.yaml" from the bucket (both loaded once,
// when the manager is made), and the branch document of a switch's target (UpdateBranch).
//
// The program uses the process-wide Instance(), made at its first call from the working
// directory of that moment (the controller makes the program's folder the working
// directory first). Tests make their own managers over a folder of their choosing with
// the public constructor: it runs the same steps, so one test process can check many
// configurations, and the engine takes the manager it reads by reference.
//
// Construction never throws and is never retried: a document that cannot be loaded stays
// unloaded (empty) after one ERROR line. After construction the static and dynamic
// configurations never change and are read without a lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quoveralib/branchconfiguration.h"
#include "quoveralib/configurationproblem.h"
#include "quoveralib/dynamicconfiguration.h"
#include "quoveralib/engineerror.h"
#include "quoveralib/staticconfiguration.h"
#include "storageclient/zebconfig.h"

namespace Quovera {

// The largest static entry accepted, in bytes.
inline constexpr uint32_t kMaxStaticEntrySize = 64 * 1024;
// The largest downloaded document accepted, in bytes.
inline constexpr uint32_t kMaxDownloadedDocumentSize = 1024 * 1024;

class ConfigurationManager {
 public:
  // The program's manager, made on the first call (once, also under concurrent calls)
  // over the working directory of that moment.
  static ConfigurationManager& Instance();

  // Loads the static configuration from workingDirectory + "/QVC" (through a bridge that
  // loads libKyrrel.so from workingDirectory) and downloads the dynamic one.
  explicit ConfigurationManager(std::string workingDirectory);
  ConfigurationManager(const ConfigurationManager&) = delete;
  ConfigurationManager& operator=(const ConfigurationManager&) = delete;

  const std::string& WorkingDirectory() const { return m_workingDirectory; }
  const StaticConfiguration& Static() const { return m_static; }
  const DynamicConfiguration& Dynamic() const { return m_dynamic; }
  // The latest branch configuration (empty and unloaded before the first UpdateBranch).
  std::shared_ptr<const BranchConfiguration> Branch() const;

  // Why the static or, failing that, the dynamic configuration is not loaded (empty when
  // both are).
  const ConfigurationProblem& LoadProblem() const;
  // Why the latest UpdateBranch failed (empty when it did not).
  ConfigurationProblem BranchProblem() const;

  // Whether "proxy.txt" exists in the working directory.
  bool UseProxy() const;
  // The storage client's settings (see MakeClientConfig); nullopt with the reason in error.
  std::optional<Nimbra::HttpClient::ZebConfig> ClientConfig(std::string& error) const;

  // Downloads and parses the branch configuration of VersionSwitch entry id and makes it
  // the current one. An id that is not in VersionSwitch changes nothing. Every way the
  // document cannot be obtained or used logs one ERROR line, leaves the current branch
  // configuration as it was and fails with kBranchUnavailable carrying the problem (also
  // kept in BranchProblem).
  EngineResult<> UpdateBranch(const std::string& id);

 private:
  void LoadConfiguration();
  bool DownloadDynamicConfiguration();
  // Downloads document into text, refusing a key that is not a safe object key, a
  // document larger than kMaxDownloadedDocumentSize and one that is not UTF-8. On
  // failure logs one ERROR line ("[<operation>] Download config data failed: ..." or the
  // conversion line), describes it in problem and returns false.
  bool DownloadDocument(const std::string& operation, const DocumentRef& document, std::string& text,
                        ConfigurationProblem& problem) const;
  // Parses text (empty: none) into target; false after one ERROR line when it is
  // unusable, with the parser's message in error.
  static bool ParseDocument(const std::string& operation, BaseConfiguration& target, const std::string& text,
                            std::string& error);
  void SetBranchProblem(ConfigurationProblem problem);

  std::string m_workingDirectory;
  // Constructed in this order: branch, dynamic, static.
  mutable std::mutex m_branchLock;
  std::shared_ptr<const BranchConfiguration> m_branch;
  ConfigurationProblem m_branchProblem;  // guarded by m_branchLock
  ConfigurationProblem m_staticProblem;
  ConfigurationProblem m_dynamicProblem;
  DynamicConfiguration m_dynamic;
  StaticConfiguration m_static;
};

}  // namespace Quovera
