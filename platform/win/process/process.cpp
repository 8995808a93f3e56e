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
#include "platform/win/process/spawn.h"
#include "platform/win/registry.h"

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
    // A store that cannot be read maps nothing: the program is not started
    // (never a program found some other way because the map was unreadable).
    auto command = reg::ReadString(kProgramMapKey, name);
    if (!command.ok() && !reg::IsStoreError(command.status())) {
        std::u16string other(name);
        if (EndsWithExe(name)) {
            other.resize(other.size() - 4);
        } else {
            other += u".exe";
        }
        command = reg::ReadString(kProgramMapKey, other);
    }
    if (!command.ok()) return false;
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

namespace {

// Checks "request" and fills "spec" as StartProcess and StartDetached run it.
DWORD Prepare(const StartRequest& request, SpawnSpec* spec) {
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
    // argv: the program word as given, the map's words, then the caller's.
    spec->argv.clear();
    spec->argv.push_back(text::ToUtf8(words[0]));
    for (std::string& p : prefix) spec->argv.push_back(std::move(p));
    for (std::size_t i = 1; i < words.size(); ++i) spec->argv.push_back(text::ToUtf8(words[i]));
    spec->program = program;
    spec->environment = request.environment;
    spec->folder = folder;
    spec->log_prefix = RootPath("log").string() + "/" + LogName(words[0]) + ".";
    spec->own_group = request.own_group;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD StartDetached(const StartRequest& request, pid_t* pid, std::string* log_path) {
    *pid = -1;
    SpawnSpec spec;
    if (DWORD rc = Prepare(request, &spec); rc != ERROR_SUCCESS) return rc;
    spec.detached = true;
    SpawnFailure failure;
    const pid_t started = Spawn(spec, &failure);
    if (started < 0) return ErrnoToWin(failure.err, failure.step == SpawnStep::kFolder);
    *pid = started;
    if (log_path != nullptr) *log_path = *spec.log_prefix + std::to_string(started) + ".log";
    return ERROR_SUCCESS;
}

DWORD StartProcess(const StartRequest& request, std::unique_ptr<Process>* out) {
    out->reset();
    SpawnSpec spec;
    if (DWORD rc = Prepare(request, &spec); rc != ERROR_SUCCESS) return rc;
    const std::string program = spec.program;
    const std::string log_prefix = *spec.log_prefix;
    SpawnFailure failure;
    const pid_t pid = Spawn(spec, &failure);
    if (pid < 0) return ErrnoToWin(failure.err, failure.step == SpawnStep::kFolder);

    std::unique_ptr<Process> process(new Process());
    process->pid_ = pid;
    process->pidfd_ = PidfdOpen(pid);
    process->program_path_ = program;
    process->log_path_ = log_prefix + std::to_string(pid) + ".log";
    process->own_group_ = request.own_group;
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
    // The group id cannot be reused while its leader is not reaped.
    if (own_group_) ::kill(-pid_, SIGKILL);
    return true;
}

}  // namespace qx::win::process
