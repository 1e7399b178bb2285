/*
 * Sets TZ to the system zone file only when unset.
 */
#include "port/localtime.h"

#include <cstdlib>
#include <ctime>

namespace port {

void PinLocalTimeZone() {
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

}  // namespace port
