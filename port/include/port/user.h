// Who the process runs as, and who owns a file.
#pragma once

namespace port {

// Whether the process runs with the administrator's (root's) rights.
bool RunsAsAdministrator();

// Whether the file or folder at path belongs to a user other than the one the process
// runs as. False when path cannot be read.
bool OwnedByAnotherUser(const char* path);

}  // namespace port
