// The one place that forks and execs a child program, for the setup starter
// (process.h) and the backup's strict child processes (child_process.h). The
// child gets an empty signal mask, SIGPIPE at its default, standard input from
// /dev/null, output and errors to its log file (or /dev/null), no other
// descriptor, and exactly the environment given (or the caller's); nothing
// goes through a shell.
//
// Thread-safety: may be called from any thread: everything is built before the
// fork, and the child makes only async-signal-safe calls until the exec.
// Ownership: the caller owns the child (reaps it) and the returned pidfd.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qx::win::process {

struct SpawnSpec {
    std::string program;                                  // the file to exec: an absolute path
    std::vector<std::string> argv;                        // argv[0] included
    std::optional<std::vector<std::string>> environment;  // "NAME=value"; none: the caller's
    std::optional<std::string> folder;                    // none: the caller's
    // Output and errors appended to log_prefix + PID + ".log" (mode 0600, no
    // symlink followed); none: to /dev/null.
    std::optional<std::string> log_prefix;
    bool own_group = false;  // a new process group, led by the child
    // A new session, and the program's parent is init rather than the caller
    // (started through a helper that ends at once): nobody needs to reap it.
    bool detached = false;
};

// Which step failed when the child could not be started.
enum class SpawnStep : char {
    kNone = 0,
    kPipe = 'P',
    kFork = 'F',
    kFolder = 'D',
    kOutput = 'L',
    kExec = 'E',
    kStarted = 'S',  // the report of a detached program's pid, not a failure
};

struct SpawnFailure {
    SpawnStep step = SpawnStep::kNone;
    int err = 0;  // the errno of that step
};

// Starts "spec". Returns the running child's pid (> 0); or -1 with *failure,
// the child (when one was made) already reaped. A detached program is not the
// caller's child: the caller must not wait for it.
pid_t Spawn(const SpawnSpec& spec, SpawnFailure* failure);

}  // namespace qx::win::process
