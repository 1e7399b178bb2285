// A fixture that runs the real stand-in server as a separate process on 127.0.0.1 with a
// new CA and a random access key, and a client configuration that reaches it.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "standinprocess.h"
#include "storageclient/zebconfig.h"
#include "storageclient/zebsign.h"
#include "tempfolder.h"

namespace Nimbra::HttpClient {

inline std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  // If RAND_bytes fails, the text keeps its length but is the same on every run.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) raw.assign(bytes, 'k');
  return BytesToHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// Upper-case MD5 computed here, apart from the client's code.
inline std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return BytesToHex(digest, size);
}

// Deterministic bytes that do not repeat in short periods.
inline std::string PatternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // The shifts below would keep a state of 0 at 0 forever. The seed has 32 bits and cannot clear
  // the upper half of the constant, so the state never starts at 0.
  uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Each state yields 8 bytes, lowest first, whatever the byte order of the machine. For a size
    // of 10 the second round writes just 2.
    for (size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = static_cast<char>(state >> (8 * j));
  }
  return bytes;
}

inline std::string ReadFile(const std::string& path) {
  // Opening at the end makes tellg() give the file size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
  if (!in) return {};
  std::string content(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

// Gives each test its own folder, keys and server process. A test calls StartStandin() first and
// Config() after it; objects can be put into the bucket folder before the start.
class StandinTest : public ::testing::Test {
 protected:
  static constexpr const char* kBucket = "bucket1";
  static constexpr const char* kRegion = "ap-test";

  StandinTest() : m_temp("storageclient-test"), m_secretId("AKID" + RandomHex(8)), m_secretKey(RandomHex(20)) {}

  void TearDown() override { EXPECT_TRUE(m_standin.Stop()) << "the stand-in did not stop cleanly"; }

  std::string Root() const { return m_temp.Path(); }
  std::string BucketDir() const { return m_temp.Path() + "/bucket"; }
  std::string Local(const std::string& name) const { return m_temp.Path() + "/local/" + name; }

  void PutObject(const std::string& key, const std::string& bytes) {
    // The key is appended as it is, so it must begin with "/": "/through/proxy.bin" lands in
    // bucket/through/proxy.bin.
    const std::filesystem::path path = BucketDir() + key;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Starts the stand-in with the given rules text; fails the test when it does not start.
  void StartStandin(const std::string& rules = "") {
    // Needed for tests that start the server without having put an object, as the bucket folder
    // would not exist yet.
    std::filesystem::create_directories(BucketDir());
    standin::StandinConfig config;
    config.binary = STORAGE_STANDIN_PATH;
    config.buckets = {{kBucket, BucketDir()}};
    config.region = kRegion;
    config.tlsDir = m_temp.Path() + "/tls";
    config.keys = m_secretId + " " + m_secretKey + "\n";
    config.rules = rules;
    config.logFile = m_temp.Path() + "/standin.log";
    std::string error;
    // A failed ASSERT only leaves this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to end the test as well.
    ASSERT_TRUE(m_standin.Start(config, error)) << error;
  }

  // Call it after StartStandin(), because the CA file and the address to connect to are asked from
  // the process.
  ZebConfig Config() const {
    ZebConfig config(1250000000, m_secretId, m_secretKey, kRegion);
    config.SignatureLifetime = 120;
    config.CaFile = m_standin.CaFile();
    config.ConnectTo = m_standin.ConnectTo();
    return config;
  }

  std::string Log() const { return ReadFile(m_temp.Path() + "/standin.log"); }

  // Declared before m_standin and so destroyed after it: the folder with the log, certificates and
  // bucket outlives the process object.
  standin::TempFolder m_temp;
  std::string m_secretId;
  std::string m_secretKey;
  standin::StandinProcess m_standin;
};

}  // namespace Nimbra::HttpClient
