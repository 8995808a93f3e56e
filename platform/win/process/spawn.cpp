// The fork and exec behind every child program (see spawn.h).
#include "platform/win/process/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qx::win::process {
namespace {

// The record sent through the report pipe. For kStarted, err carries the pid of the program
// instead of an errno. It is far smaller than PIPE_BUF, so each write arrives whole even when
// helper and program share the pipe.
struct Report {
    char step;
    int err;
};

// Ends the child through _exit, so the exit handlers and buffered output copied from the parent do
// not run a second time.
[[noreturn]] void ChildFail(int fd, SpawnStep step, int err) {
    Report r{static_cast<char>(step), err};
    ssize_t ignored = ::write(fd, &r, sizeof r);
    (void)ignored;
    ::_exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunChild(int report_fd, const SpawnSpec& spec, char* log_buf, std::size_t log_buf_size,
                           char* const* argv, char* const* envp) {
    if (spec.detached) {
        ::setsid();
        // The second fork leaves the program without session leadership, which stays with the
        // helper. own_group has no effect on this path.
        const pid_t program = ::fork();
        if (program < 0) ChildFail(report_fd, SpawnStep::kFork, errno);
        if (program > 0) {
            // The helper reports the program's pid and ends; init adopts the program.
            Report r{static_cast<char>(SpawnStep::kStarted), static_cast<int>(program)};
            ssize_t ignored = ::write(report_fd, &r, sizeof r);
            (void)ignored;
            ::_exit(0);
        }
    } else if (spec.own_group) {
        ::setpgid(0, 0);
    }
    // The signal mask and ignored signals survive exec, so both are reset here or the program
    // would inherit the caller's.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Done before the log file is opened, so a relative log_prefix would be looked up in the new
    // folder.
    if (spec.folder && ::chdir(spec.folder->c_str()) != 0) ChildFail(report_fd, SpawnStep::kFolder, errno);

    // Opened for reading and writing because, without a log file, the same descriptor also serves
    // as output and errors.
    int in = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (in < 0 || ::dup2(in, 0) < 0) ChildFail(report_fd, SpawnStep::kOutput, errno);
    int out = in;
    if (spec.log_prefix) {
        // log_prefix + pid + ".log", formatted by hand.
        std::size_t len = spec.log_prefix->size();
        char digits[16];
        int nd = 0;
        // Digits come out lowest first: pid 4711 is stored as 1174 and copied back in reverse. The
        // 5 in the check below is ".log" with its closing null; the 32 spare bytes from Spawn
        // cover 15 digits and that.
        for (pid_t p = ::getpid(); p > 0 && nd < 15; p /= 10) digits[nd++] = static_cast<char>('0' + p % 10);
        if (len + static_cast<std::size_t>(nd) + 5 > log_buf_size)
            ChildFail(report_fd, SpawnStep::kOutput, ENAMETOOLONG);
        ::memcpy(log_buf, spec.log_prefix->data(), len);
        while (nd > 0) log_buf[len++] = digits[--nd];
        ::memcpy(log_buf + len, ".log", 5);
        out = ::open(log_buf, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ChildFail(report_fd, SpawnStep::kOutput, errno);

    // Every other descriptor closes at exec; the report pipe with it.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        // Used when the kernel refuses the call. The report pipe stays open so a failed exec can
        // still be told; its own O_CLOEXEC flag closes it on success.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != report_fd) ::close(fd);
        }
    }
    ::execve(spec.program.c_str(), argv, envp);
    ChildFail(report_fd, SpawnStep::kExec, errno);
}

}  // namespace

pid_t Spawn(const SpawnSpec& spec, SpawnFailure* failure) {
    *failure = {};
    // The arrays point into the strings of "spec" and are filled before the fork, since allocating
    // memory in the child could block on a lock another thread held at that moment.
    std::vector<char*> argv;
    for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (spec.environment) {
        for (const std::string& e : *spec.environment) envp.push_back(const_cast<char*>(e.c_str()));
        // An environment that is present but empty still gets its null and gives the child no
        // variables at all, unlike an absent one.
        envp.push_back(nullptr);
    }
    std::vector<char> log_buf(spec.log_prefix ? spec.log_prefix->size() + 32 : 0);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *failure = {SpawnStep::kPipe, errno};
        return -1;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        *failure = {SpawnStep::kFork, errno};
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) {
        RunChild(report[1], spec, log_buf.data(), log_buf.size(), argv.data(),
                 spec.environment ? envp.data() : environ);
    }
    ::close(report[1]);
    // False means end of file: every write end is closed, as a successful exec does. The parent
    // has closed its own write end above, or this read would never return.
    auto read_report = [&](Report* r) {
        ssize_t got;
        do {
            got = ::read(report[0], r, sizeof *r);
        } while (got < 0 && errno == EINTR);
        return got == static_cast<ssize_t>(sizeof *r);
    };
    auto reap = [](pid_t p) {
        while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
        }
    };
    Report r{};
    bool reported = read_report(&r);
    if (spec.detached) {
        reap(pid);  // the helper
        if (!reported || r.step != static_cast<char>(SpawnStep::kStarted)) {
            ::close(report[0]);
            *failure = reported ? SpawnFailure{static_cast<SpawnStep>(r.step), r.err}
                                : SpawnFailure{SpawnStep::kFork, ECHILD};
            return -1;
        }
        // In a kStarted record this field is the pid of the program, which replaces the pid of the
        // helper reaped above.
        pid = static_cast<pid_t>(r.err);
        reported = read_report(&r);  // the program's own failure, or none at its exec
        ::close(report[0]);
        if (reported) {
            *failure = {static_cast<SpawnStep>(r.step), r.err};
            return -1;  // it has ended; init reaps it
        }
        return pid;
    }
    ::close(report[0]);
    if (reported) {
        // The child has reported and is ending; without this wait it would stay behind as a
        // zombie.
        reap(pid);
        *failure = {static_cast<SpawnStep>(r.step), r.err};
        return -1;
    }
    return pid;
}

}  // namespace qx::win::process
