/*
 * Starts a program, waits for it with a time limit and kills it, with Windows error and wait codes
 * on top of POSIX calls. A ChildProcess object owns at most one child: Start ends an earlier one,
 * Wait reaps the child and keeps its decoded status, and Kill ends and reaps it if that has not
 * happened yet. The destructor and move assignment go through Kill, so a dropped object leaves
 * neither a running child nor a zombie. The pidfd serves to sleep until the child ends.
 */
#include "platform/win/process/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/text/text.h"
#include "platform/win/process/command_line.h"
#include "platform/win/process/spawn.h"

namespace {

constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kWaitTimeout = 258;
constexpr DWORD kWaitFailed = 0xFFFFFFFF;

DWORD WinErrorOfErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case ENOEXEC:
            return ERROR_ACCESS_DENIED;
        case ENOMEM:
        case EAGAIN:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Signals are mapped as shells do it: SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

}  // namespace

bool qx::win::SplitCommandLine(std::u16string_view line, std::vector<std::string>* argv) {
    argv->clear();
    if (line.size() > kMaxCommandLineChars) return false;
    bool unbalanced = false;
    const std::vector<std::u16string> words = qx::win::process::SplitCommandLine(line, &unbalanced);
    if (unbalanced || words.empty() || words.size() > kMaxCommandArgs) return false;
    // Filled after the checks have passed, so "argv" is empty whenever the result is false.
    for (const auto& w : words) argv->push_back(qx::text::ToUtf8(w));
    return true;
}

qx::win::ChildProcess::~ChildProcess() {
    Kill();
}

qx::win::ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), pidfd_(o.pidfd_), own_group_(o.own_group_), ended_(o.ended_), status_(o.status_) {
    // Empties the source, whose destructor would otherwise kill the child that was just handed
    // over.
    o.pid_ = -1;
    o.pidfd_ = -1;
}

qx::win::ChildProcess& qx::win::ChildProcess::operator=(ChildProcess&& o) noexcept {
    // Without this test a self-move would kill the object's own child.
    if (this != &o) {
        Kill();
        pid_ = o.pid_;
        pidfd_ = o.pidfd_;
        own_group_ = o.own_group_;
        ended_ = o.ended_;
        status_ = o.status_;
        o.pid_ = -1;
        o.pidfd_ = -1;
    }
    return *this;
}

DWORD qx::win::ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   bool own_group) {
    // Comes before the argument check, so an earlier child is ended even when the new arguments
    // are refused.
    Kill();
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/' || argv.size() > kMaxCommandArgs)
        return ERROR_INVALID_PARAMETER;
    qx::win::process::SpawnSpec spec;
    spec.program = argv[0];
    spec.argv = argv;
    spec.environment = env;
    spec.own_group = own_group;
    qx::win::process::SpawnFailure failure;
    const pid_t pid = qx::win::process::Spawn(spec, &failure);
    if (pid < 0) {
        // Here no program was tried yet, so the failure is reported as lack of resources whatever
        // the errno.
        if (failure.step == qx::win::process::SpawnStep::kPipe ||
            failure.step == qx::win::process::SpawnStep::kFork)
            return ERROR_NOT_ENOUGH_MEMORY;
        return WinErrorOfErrno(failure.err);
    }
    pid_ = pid;
    own_group_ = own_group;
    ended_ = false;
    status_ = 0;
    // May be -1 where the kernel has no pidfd_open; the child runs all the same and Wait falls
    // back to sleeping.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

DWORD qx::win::ChildProcess::Wait(DWORD timeout_ms) {
    if (pid_ <= 0) return kWaitFailed;
    // A child can be reaped once, so later calls answer from the stored state instead of calling
    // waitpid again.
    if (ended_) return kWaitObject0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        // Asked before the time limit is checked, so a time-out of 0 still notices a child that
        // has ended.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            ended_ = true;
            status_ = DecodeStatus(status);
            return kWaitObject0;
        }
        if (r < 0 && errno != EINTR) return kWaitFailed;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (timeout_ms != 0xFFFFFFFF && left <= 0) return kWaitTimeout;
        // -1 lets poll sleep without limit. Its result is not needed, because the loop asks
        // waitpid again after it wakes.
        const int slice = timeout_ms == 0xFFFFFFFF ? -1 : static_cast<int>(left);
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, slice);
        } else {
            // No pidfd (an old kernel): short sleeps keep the limit honest.
            struct timespec ts {
                0, 10'000'000
            };
            ::nanosleep(&ts, nullptr);
        }
    }
}

void qx::win::ChildProcess::Kill() {
    // Once the child is reaped its pid may belong to a new process, so no signal is sent after
    // that.
    if (pid_ > 0 && !ended_) {
        // A negative pid addresses the whole process group, which also reaches descendants that
        // stayed in it.
        if (own_group_)
            ::kill(-pid_, SIGKILL);
        else
            ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        status_ = DecodeStatus(status);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
}
