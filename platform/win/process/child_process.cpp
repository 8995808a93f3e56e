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

namespace {

constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kWaitTimeout = 258;
constexpr DWORD kWaitFailed = 0xFFFFFFFF;
constexpr unsigned kCloseRangeCloexec = 4;  // CLOSE_RANGE_CLOEXEC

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
    for (const auto& w : words) argv->push_back(qx::text::ToUtf8(w));
    return true;
}

qx::win::ChildProcess::~ChildProcess() {
    Kill();
}

qx::win::ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), pidfd_(o.pidfd_), own_group_(o.own_group_), ended_(o.ended_), status_(o.status_) {
    o.pid_ = -1;
    o.pidfd_ = -1;
}

qx::win::ChildProcess& qx::win::ChildProcess::operator=(ChildProcess&& o) noexcept {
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
    Kill();
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/' || argv.size() > kMaxCommandArgs)
        return ERROR_INVALID_PARAMETER;
    // Everything the child needs is built before the fork: after it only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return ERROR_NOT_ENOUGH_MEMORY;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (pid == 0) {
        if (own_group) ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        // Nothing of the service's reaches the program but the three standard
        // descriptors: every other one closes at the exec (the report pipe too).
        ::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec);
        ::execve(args[0], args.data(), envp.data());
        const int err = errno;
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int child_err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_err)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WinErrorOfErrno(child_err);
    }
    pid_ = pid;
    own_group_ = own_group;
    ended_ = false;
    status_ = 0;
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

DWORD qx::win::ChildProcess::Wait(DWORD timeout_ms) {
    if (pid_ <= 0) return kWaitFailed;
    if (ended_) return kWaitObject0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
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
    if (pid_ > 0 && !ended_) {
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
