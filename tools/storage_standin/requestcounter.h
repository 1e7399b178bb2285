// Counts the requests of each object, for rules limited to an object's first requests.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace standin {

class RequestCounter {
 public:
  // Counts one more request of (bucket, key) and returns its number, from 1. Thread-safe.
  uint64_t Next(const std::string& bucket, const std::string& key);

 private:
  std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, uint64_t> m_counts;
};

}  // namespace standin
