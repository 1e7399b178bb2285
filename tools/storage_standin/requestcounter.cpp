/*
 * Numbers the requests of each object under one mutex; a new entry starts at zero, so its first
 * request gets 1.
 */
#include "requestcounter.h"

namespace standin {

uint64_t RequestCounter::Next(const std::string& bucket, const std::string& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return ++m_counts[{bucket, key}];
}

}  // namespace standin
