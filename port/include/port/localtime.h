// Local time for log records.
#pragma once

namespace port {

// With TZ unset, the C library looks at /etc/localtime again (a stat under a global
// lock) for every local time it converts, which a program logging from many threads
// pays on every record. Naming that same file in TZ makes the library read it once.
// Leaves a TZ that is set alone. Call before the process starts threads (it changes the
// environment).
void PinLocalTimeZone();

}  // namespace port
