// The child-process starter (see process.h).
#include "platform/win/process/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/process/command_line.h"
#include "platform/win/registry.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace qx::win::process {
namespace {

int PidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool IsRegularExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasSeparator(std::u16string_view name) {
    return name.find_first_of(u"\\/:") != std::u16string_view::npos;
}

bool EndsWithExe(std::u16string_view name) {
    return name.size() >= 4 && text::EqualsNoCase(name.substr(name.size() - 4), u".exe");
}

// The file itself, else with ".exe" after it.
bool FindFile(const std::string& path, std::string* found) {
    if (IsRegularExecutable(path)) {
        *found = path;
        return true;
    }
    if (IsRegularExecutable(path + ".exe")) {
        *found = path + ".exe";
        return true;
    }
    return false;
}

std::optional<std::string> MapWindowsFolder(std::u16string_view folder) {
    if (folder.empty()) return std::nullopt;
    if (folder[0] == u'/') return text::ToUtf8(folder);
    std::string out;
    if (fs::MapPath(folder, &out) != ERROR_SUCCESS) return std::nullopt;
    return out;
}

bool LookUpMap(std::u16string_view name, std::string* path, std::vector<std::string>* prefix) {
    std::optional<std::u16string> command = reg::GetString(kProgramMapKey, name);
    if (!command) {
        std::u16string other(name);
        if (EndsWithExe(name)) {
            other.resize(other.size() - 4);
        } else {
            other += u".exe";
        }
        command = reg::GetString(kProgramMapKey, other);
    }
    if (!command) return false;
    std::vector<std::u16string> words = SplitCommandLine(*command);
    if (words.empty() || words[0].empty()) return false;
    std::string first = text::ToUtf8(words[0]);
    if (first[0] != '/') {
        if (!RootIsSet()) return false;
        first = (RootDir() / first).string();
    }
    if (!IsRegularExecutable(first)) return false;
    *path = first;
    prefix->clear();
    for (std::size_t i = 1; i < words.size(); ++i) prefix->push_back(text::ToUtf8(words[i]));
    return true;
}

bool LookUpBareName(std::u16string_view name, std::string* path) {
    const std::string narrow = text::ToUtf8(name);
    std::vector<std::string> folders;
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) folders.push_back(self.parent_path().string());
    std::filesystem::path here = std::filesystem::current_path(ec);
    if (!ec) folders.push_back(here.string());
    if (RootIsSet()) {
        for (const std::u16string* dir : {&fs::Drives().system_dir, &fs::Drives().windows_dir}) {
            if (std::optional<std::string> folder = MapWindowsFolder(*dir)) folders.push_back(*folder);
        }
    }
    if (const char* env_path = ::getenv("PATH")) {
        std::string_view rest(env_path);
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            std::string_view part = rest.substr(0, colon);
            if (!part.empty() && part[0] == '/') folders.emplace_back(part);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const std::string& folder : folders) {
        if (FindFile(folder + "/" + narrow, path)) return true;
    }
    return false;
}

// The base name of the program word, made safe as part of a file name.
std::string LogName(std::u16string_view program) {
    std::size_t cut = program.find_last_of(u"\\/:");
    std::string base = text::ToUtf8(cut == std::u16string_view::npos ? program : program.substr(cut + 1));
    for (char& c : base) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_';
        if (!ok) c = '_';
    }
    if (base.empty() || base[0] == '.') base.insert(0, "program");
    return base.substr(0, 100);
}

DWORD ErrnoToWin(int err, bool folder) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return folder ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

// What a child reports through the start pipe before it dies.
struct ChildFailure {
    char what;  // 'D' folder, 'L' log file, 'E' exec
    int err;
};

[[noreturn]] void ChildFail(int fd, char what, int err) {
    ChildFailure f{what, err};
    ssize_t ignored = ::write(fd, &f, sizeof f);
    (void)ignored;
    ::_exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunChild(int report_fd, const char* folder, const char* log_prefix, char* log_buf,
                           std::size_t log_buf_size, const char* program, char* const* argv) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (folder != nullptr && ::chdir(folder) != 0) ChildFail(report_fd, 'D', errno);

    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::dup2(in, 0) < 0) ChildFail(report_fd, 'L', errno);

    // log_prefix + pid + ".log", formatted by hand.
    std::size_t len = ::strlen(log_prefix);
    char digits[16];
    int nd = 0;
    for (pid_t p = ::getpid(); p > 0 && nd < 15; p /= 10) digits[nd++] = static_cast<char>('0' + p % 10);
    if (len + static_cast<std::size_t>(nd) + 5 > log_buf_size) ChildFail(report_fd, 'L', ENAMETOOLONG);
    ::memcpy(log_buf, log_prefix, len);
    while (nd > 0) log_buf[len++] = digits[--nd];
    ::memcpy(log_buf + len, ".log", 5);
    int out = ::open(log_buf, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ChildFail(report_fd, 'L', errno);

    // Every other descriptor closes at exec; the report pipe with it.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != report_fd) ::close(fd);
        }
    }
    ::execve(program, argv, environ);
    ChildFail(report_fd, 'E', errno);
}

}  // namespace

DWORD ResolveProgram(std::u16string_view program, std::string* path, std::vector<std::string>* prefix) {
    prefix->clear();
    if (program.empty()) return ERROR_FILE_NOT_FOUND;
    if (!HasSeparator(program)) {
        if (RootIsSet() && LookUpMap(program, path, prefix)) return ERROR_SUCCESS;
        return LookUpBareName(program, path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    std::string linux_path;
    if (program[0] == u'/') {
        linux_path = text::ToUtf8(program);
    } else if (!RootIsSet() || fs::MapPath(program, &linux_path) != ERROR_SUCCESS) {
        return ERROR_FILE_NOT_FOUND;
    }
    return FindFile(linux_path, path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD StartProcess(const StartRequest& request, std::unique_ptr<Process>* out) {
    out->reset();
    const std::u16string& line = request.command_line;
    if (line.empty() || line.size() > kMaxCommandLineChars || line.find(u'\0') != std::u16string::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    bool replaced = false;
    (void)text::ToUtf8(line, &replaced);
    if (replaced) return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string> words = SplitCommandLine(line);
    if (words.empty() || words[0].empty()) return ERROR_FILE_NOT_FOUND;

    std::string program;
    std::vector<std::string> prefix;
    if (DWORD rc = ResolveProgram(words[0], &program, &prefix); rc != ERROR_SUCCESS) return rc;

    std::optional<std::string> folder;
    if (request.working_folder && !request.working_folder->empty()) {
        folder = MapWindowsFolder(*request.working_folder);
        struct stat st {};
        if (!folder || ::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    }

    if (!RootIsSet() || !EnsureRootSubdir("log")) return ERROR_PATH_NOT_FOUND;
    const std::string log_prefix = RootPath("log").string() + "/" + LogName(words[0]) + ".";
    std::vector<char> log_buf(log_prefix.size() + 32);

    // argv: the program word as given, the map's words, then the caller's.
    std::vector<std::string> args;
    args.push_back(text::ToUtf8(words[0]));
    for (std::string& p : prefix) args.push_back(std::move(p));
    for (std::size_t i = 1; i < words.size(); ++i) args.push_back(text::ToUtf8(words[i]));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return ErrnoToWin(errno, false);
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return ErrnoToWin(err, false);
    }
    if (pid == 0) {
        RunChild(report[1], folder ? folder->c_str() : nullptr, log_prefix.c_str(), log_buf.data(),
                 log_buf.size(), program.c_str(), argv.data());
    }
    ::close(report[1]);
    ChildFailure failure{};
    ssize_t got;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);

    std::unique_ptr<Process> process(new Process());
    process->pid_ = pid;
    process->pidfd_ = PidfdOpen(pid);
    process->program_path_ = program;
    process->log_path_ = log_prefix + std::to_string(pid) + ".log";
    if (got == static_cast<ssize_t>(sizeof failure)) {
        process->Reap(true);
        return ErrnoToWin(failure.err, failure.what == 'D');
    }
    if (process->pidfd_ < 0) {
        // Without a pidfd the layer cannot wait safely: end the child now.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        process->reaped_ = true;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *out = std::move(process);
    return ERROR_SUCCESS;
}

Process::~Process() {
    if (pidfd_ < 0) return;
    if (!reaped_) Reap(false);
    // A child still running is left to end on its own: no thread is started to
    // reap it, since this code may live in a library that is unloaded before the
    // child ends. It stays a zombie until it is reaped by init after we end.
    ::close(pidfd_);
}

bool Process::Reap(bool block) {
    if (reaped_) return true;
    siginfo_t info{};
    int rc;
    do {
        rc = pidfd_ >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info,
                                    WEXITED | (block ? 0 : WNOHANG))
                         : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | (block ? 0 : WNOHANG));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    if (info.si_pid == 0) return false;  // WNOHANG: still running
    reaped_ = true;
    if (info.si_code == CLD_EXITED) {
        exit_code_ = static_cast<DWORD>(info.si_status);
    } else {
        exit_code_ = 128u + static_cast<DWORD>(info.si_status);
        if (terminate_code_ && info.si_status == SIGKILL) exit_code_ = *terminate_code_;
    }
    return true;
}

DWORD Process::Wait(DWORD timeout_ms) {
    if (reaped_) return WAIT_OBJECT_0;
    if (pidfd_ < 0) return WAIT_FAILED;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int slice = -1;
        if (timeout_ms != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            slice = static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), INT_MAX)));
        }
        pollfd p{pidfd_, POLLIN, 0};
        int rc = ::poll(&p, 1, slice);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return WAIT_FAILED;
        if (rc == 0) return WAIT_TIMEOUT;
        return Reap(true) ? WAIT_OBJECT_0 : WAIT_FAILED;
    }
}

bool Process::GetExitCode(DWORD* code) {
    if (!reaped_) Reap(false);
    *code = reaped_ ? exit_code_ : STILL_ACTIVE;
    return true;
}

bool Process::Terminate(DWORD exit_code, DWORD* error) {
    if (reaped_ || Wait(0) == WAIT_OBJECT_0) {
        if (error != nullptr) *error = ERROR_ACCESS_DENIED;
        return false;
    }
    terminate_code_ = exit_code;
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0) {
        terminate_code_.reset();
        if (error != nullptr) *error = ErrnoToWin(errno, false);
        return false;
    }
    return true;
}

}  // namespace qx::win::process
