// Child processes for the jobs that run a program (the backup engine's utility
// jobs): the command line is split into an argument vector without a shell, the
// program is started by its absolute path with an explicit environment, in a
// process group of its own when asked, and inherits no descriptor but 0, 1 and 2
// (which point at /dev/null). Waiting uses a pidfd with poll(2), so a wait has a
// real time limit and never reaps somebody else's child.
//
// Thread-safety: every function may be called from any thread; one ChildProcess
// is used by one thread at a time.
// Ownership: a ChildProcess owns its pidfd; a child that has not been waited for
// when the object dies is ended (its group when it has one) and reaped, so no
// zombie and no stray job outlives its owner.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win_types.h"

namespace qx::win {

// Named limits: a command line longer than this, or with more arguments, is
// refused before anything is started (ERROR_INVALID_PARAMETER).
inline constexpr std::size_t kMaxCommandLineChars = 32767;
inline constexpr std::size_t kMaxCommandArgs = 256;

// Splits "line" by the Windows rules of process/command_line.h into UTF-8 words.
// Stricter than Windows: returns false for an empty line, a line that ends inside
// quotes, or a line past the limits.
bool SplitCommandLine(std::u16string_view line, std::vector<std::string>* argv);

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (an absolute path; no PATH search) with "argv" and exactly
    // "env" ("NAME=value" each) as its environment; "own_group" puts it in a new
    // process group. Returns 0, or the Windows error: 2 no such program, 5 not
    // executable, 87 a relative program or an empty argv, 8 no resources.
    DWORD Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool own_group);

    // Waits up to "timeout_ms" for the end. Returns WAIT_OBJECT_0 (0) when it
    // ended (ExitStatus is then valid), WAIT_TIMEOUT (258), or WAIT_FAILED.
    DWORD Wait(DWORD timeout_ms);
    // The exit status once ended: the code, or 128 + the signal.
    int ExitStatus() const { return status_; }
    // Ends the child (and its group when it has one) and reaps it.
    void Kill();
    bool Running() const { return pid_ > 0 && !ended_; }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool own_group_ = false;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace qx::win
