// The storage stand-in serving one bucket from a temporary folder on 127.0.0.1, with a
// random access key, and the static configuration that reaches it.
#pragma once

#include <string>

#include "standinprocess.h"
#include "tempfolder.h"

namespace Quovera::test {

// The keys of a static configuration document, as a test wants them.
struct StaticFields {
  std::string SecretId;
  std::string SecretKey;
  std::string AppId = "1250000000";
  std::string Region;
  std::string Bucket;
  std::string Proxy;  // written only when not empty
  std::string GameName = "Game.exe";
  std::string VersionXml = "version.xml";
  std::string CaFile;
  std::string ConnectTo;
  std::string DomainSuffix;  // written only when not empty

  // The document: one single-quoted scalar per key.
  std::string Yaml() const;
};

class StandinBucket {
 public:
  static constexpr const char* kBucket = "vortana-internal-test";
  static constexpr const char* kRegion = "ap-test";

  // bucket: its name ("vortana-internal" in it marks the internal edition).
  explicit StandinBucket(std::string bucket = kBucket);
  ~StandinBucket();
  StandinBucket(const StandinBucket&) = delete;
  StandinBucket& operator=(const StandinBucket&) = delete;

  // Starts the stand-in (rules: its fault rules, empty for none); fails the current test
  // when it does not start.
  void Start(const std::string& rules = "");
  // Stores an object (key begins with "/").
  void Put(const std::string& key, const std::string& bytes) const;
  // Removes an object: its key is then answered with 404.
  void Remove(const std::string& key) const;

  // Static keys that reach this bucket.
  StaticFields Fields() const;
  // Stops the stand-in. Its request log is complete only then: it logs a request after
  // it has answered it.
  void Stop();
  // The stand-in's request log, and how many requests it logged for key.
  std::string RequestLog() const;
  size_t RequestCount(const std::string& key) const;

 private:
  standin::TempFolder m_temp;
  std::string m_bucket;
  std::string m_secretId;
  std::string m_secretKey;
  standin::StandinProcess m_standin;
};

}  // namespace Quovera::test
