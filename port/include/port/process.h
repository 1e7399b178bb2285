// Processes: finding a running program by its file, starting a program detached, and
// the stand-in for the system's "attrib -r" command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace port {

// The id of a running process that runs the executable at path (library path form, '\'
// or '/'), 0 when there is none. A process counts when its executable file, or the
// first argument of its command line (how Wine shows the Windows program it runs), names
// the same file as path once both are resolved; the comparison is exact and
// case-sensitive. Processes whose entries cannot be read are skipped. Thread-safe.
uint32_t FindProcessByExecutable(const char* path);

// Whether a process with the id pid exists (also one of another user); false for 0.
bool ProcessExists(uint32_t pid);
// The id of this process.
uint32_t CurrentProcessId();

// The folder that holds this process's executable file, links resolved ("/" for the
// root, otherwise without a trailing '/'); empty when it cannot be read. Programs that
// keep their files next to themselves start from it.
std::string ExecutableDirectory();

// Starts the program at path in a new session with no arguments, standard streams on
// /dev/null and the current directory inherited; nothing waits for it. A Windows
// executable (".exe", any case) is run through `wine` when `wine` is on the PATH. True
// when the program (or wine) was executed; otherwise the system's error number goes to
// failure when it is given (ENOENT: no such file, EACCES: not executable). Thread-safe.
bool StartDetached(const char* path, int* failure = nullptr);

// Results of ClearReadOnlyTree in the form of a Windows program start: above 31 means done.
inline constexpr uint32_t kClearReadOnlyDone = 33;
inline constexpr uint32_t kClearReadOnlyPathNotFound = 3;  // ERROR_PATH_NOT_FOUND: no such folder
inline constexpr uint32_t kClearReadOnlyAccessDenied = 5;  // ERROR_ACCESS_DENIED: some entry was left as it was

// Gives the owner write permission on the folder at path and on every file and folder
// below it, without following symbolic links (links themselves are left alone). Entries
// that cannot be changed or read are passed over and reported once, as
// kClearReadOnlyAccessDenied, after the rest of the tree has been handled.
uint32_t ClearReadOnlyTree(const char* path);

// Runs body in a forked copy of this process and waits for it: body's result is the
// child's exit status. Returns that status, or 128 + the signal number when the child
// was killed, or -1 when no child could be made. The child ends with _exit: no
// destructors, no atexit handlers. For tests that must survive a process ending
// mid-operation (crash injection). Call it while no other thread holds a lock the child
// needs.
int RunInChildProcess(const std::function<int()>& body);

// Ends this process at once with status, as a crash would: no destructors, no buffered
// output flushed, nothing written after this call.
[[noreturn]] void EndProcessNow(int status);

}  // namespace port
