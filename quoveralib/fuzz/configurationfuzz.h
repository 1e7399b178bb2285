// Feeds arbitrary bytes, as a downloaded or stored document would arrive, to one
// configuration's LoadConfiguration. Inputs are capped like the documents the program
// accepts; every failure the loader may report (not loaded, QVException, yaml-cpp's
// conversion errors) is an expected outcome.
#pragma once

#include <glog/logging.h>
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "quoveralib/qvexception.h"
#include "quoveralib/qvlog.h"

namespace Quovera::fuzz {

template <typename Configuration>
int LoadDocument(const uint8_t* data, size_t size, size_t cap) {
  static const bool quiet = [] {
    QVLog::Instance();
    FLAGS_minloglevel = google::GLOG_FATAL;  // the loader's ERROR lines would only slow the run
    return true;
  }();
  (void)quiet;
  if (size > cap) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Configuration configuration;
  try {
    configuration.LoadConfiguration(text.c_str());
  } catch (const QVException&) {
  } catch (const YAML::Exception&) {
  }
  return 0;
}

}  // namespace Quovera::fuzz
