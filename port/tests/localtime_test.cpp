/*
 * Checks in child processes that pinning the local time zone changes no local time when TZ is
 * unset and keeps a TZ that is already set.
 */
#include "port/localtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "port/process.h"

namespace port {
namespace {

// Hour and zone name of a fixed moment, as local time.
std::string LocalTimeOf(std::time_t moment) {
  std::tm parts{};
  localtime_r(&moment, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%H %Z", &parts);
  return text;
}

// In child processes: the environment is the process's own.
TEST(LocalTimeTest, AnUnsetZoneIsPinnedToTheSameZoneAndASetOneIsLeftAlone) {
  EXPECT_EQ(RunInChildProcess([] {
              unsetenv("TZ");
              // Makes the C library drop any zone it has loaded, so that the text taken before
              // pinning comes from the unset TZ.
              tzset();
              const std::time_t moment = 1781000000;
              const std::string before = LocalTimeOf(moment);
              PinLocalTimeZone();
              const char* zone = std::getenv("TZ");
              return zone != nullptr && std::strcmp(zone, ":/etc/localtime") == 0 && LocalTimeOf(moment) == before
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(RunInChildProcess([] {
              setenv("TZ", "UTC0", 1);
              PinLocalTimeZone();
              // Moment 0 is midnight in UTC, so under UTC0 the text is "00 UTC".
              return std::strcmp(std::getenv("TZ"), "UTC0") == 0 && LocalTimeOf(0) == "00 UTC" ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace port
