#include "standinbucket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "port/uuid.h"

namespace Quovera::test {
namespace {

std::string RandomHex() {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  const std::optional<port::Uuid> uuid = port::CreateUuid();
  for (uint8_t byte : uuid.value_or(port::Uuid{})) {
    // High half first: byte 0x3a gives "3a", two digits for each byte.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // A single-quoted YAML scalar has one escape, the doubled quote: it's becomes 'it''s', while
  // backslashes and colons stay as they are.
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string StaticFields::Yaml() const {
  std::string yaml;
  const auto add = [&](const char* key, const std::string& value) { yaml += std::string(key) + ": " + Quoted(value) + "\n"; };
  add("SecretId", SecretId);
  add("SecretKey", SecretKey);
  add("AppId", AppId);
  add("Region", Region);
  add("Bucket", Bucket);
  if (!Proxy.empty()) add("Proxy", Proxy);
  add("GameName", GameName);
  add("VersionXml", VersionXml);
  add("CaFile", CaFile);
  add("ConnectTo", ConnectTo);
  if (!DomainSuffix.empty()) add("DomainSuffix", DomainSuffix);
  return yaml;
}

StandinBucket::StandinBucket(std::string bucket)
    : m_temp("standin-bucket"),
      m_bucket(std::move(bucket)),
      m_secretId("AKID" + RandomHex()),
      m_secretKey(RandomHex() + RandomHex()) {
  std::filesystem::create_directories(m_temp.Path() + "/bucket");
}

StandinBucket::~StandinBucket() { m_standin.Stop(); }

void StandinBucket::Start(const std::string& rules) {
  standin::StandinConfig config;
  config.binary = STORAGE_STANDIN_PATH;
  config.buckets = {{m_bucket, m_temp.Path() + "/bucket"}};
  config.region = kRegion;
  config.tlsDir = m_temp.Path() + "/tls";
  config.keys = m_secretId + " " + m_secretKey + "\n";
  config.rules = rules;
  config.logFile = m_temp.Path() + "/standin.log";
  std::string error;
  // ASSERT_TRUE returns from this function alone, so a test that must not go on has to check
  // HasFatalFailure itself.
  ASSERT_TRUE(m_standin.Start(config, error)) << error;
}

void StandinBucket::Put(const std::string& key, const std::string& bytes) const {
  const std::filesystem::path path = m_temp.Path() + "/bucket" + key;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void StandinBucket::Remove(const std::string& key) const { std::filesystem::remove(m_temp.Path() + "/bucket" + key); }

StaticFields StandinBucket::Fields() const {
  StaticFields fields;
  fields.SecretId = m_secretId;
  fields.SecretKey = m_secretKey;
  fields.Region = kRegion;
  fields.Bucket = m_bucket;
  fields.CaFile = m_standin.CaFile();
  fields.ConnectTo = m_standin.ConnectTo();
  return fields;
}

void StandinBucket::Stop() { EXPECT_TRUE(m_standin.Stop()) << "the stand-in did not stop cleanly"; }

std::string StandinBucket::RequestLog() const {
  std::ifstream in(m_temp.Path() + "/standin.log", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t StandinBucket::RequestCount(const std::string& key) const {
  const std::string log = RequestLog();
  size_t count = 0;
  for (size_t at = log.find(" GET "); at != std::string::npos; at = log.find(" GET ", at + 1)) {
    // at + 5 skips " GET " and the next blank ends the host, so in " GET host /a " path points at
    // "/a".
    const size_t path = log.find(' ', at + 5) + 1;  // after the host
    // The blank after key makes the match whole: counting "/a" leaves out "/a.xml".
    count += log.compare(path, key.size() + 1, key + " ") == 0;
  }
  return count;
}

}  // namespace Quovera::test
