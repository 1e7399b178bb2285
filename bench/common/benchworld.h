// The "bench" demo world generated into a scratch folder and served by the storage
// stand-in on 127.0.0.1, with a program folder whose "QVC" reaches it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "standinprocess.h"
#include "world.h"
#include "worldoptions.h"

namespace bench {

class BenchWorld {
 public:
  // Generates the world into folder + "/world" and starts the stand-in over its bucket
  // (TLS files and request log in folder); writes the program folder's "QVC". False with
  // the reason in error. fileScale multiplies the number of generated files and of
  // differences (the big files stay as they are), for figures that grow with them.
  bool Start(const std::string& folder, const std::string& program, std::string& error, size_t fileScale = 1);
  // The same with a world of these options, served under these stand-in rules (rules
  // text of the stand-in, for the world's bucket).
  bool Start(const std::string& folder, const std::string& program, const demoworld::WorldOptions& options,
             const std::string& rules, std::string& error);

  const demoworld::World& World() const { return *m_world; }
  const standin::StandinProcess& Standin() const { return m_standin; }

 private:
  std::optional<demoworld::World> m_world;
  standin::StandinProcess m_standin;
};

}  // namespace bench
