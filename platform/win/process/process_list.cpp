// Process listing over /proc (see process_list.h).
#include "platform/win/process/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/base/root.h"
#include "platform/text/text.h"

namespace qx::win::process {
namespace {

using qx::RootDir;
using qx::RootIsSet;

// Named limits: bytes of /proc/PID/cmdline read for argv[0], and of
// /proc/PID/environ searched for QX_ROOT.
constexpr std::size_t kMaxArgv0Bytes = 4096;
constexpr std::size_t kMaxEnvironBytes = 256 * 1024;

// The folder the process's QX_ROOT names, or empty when it has none or its
// environment cannot be read.
std::string RootOf(const std::string& dir) {
    int fd = ::open((dir + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string env;
    char buf[16384];
    while (env.size() < kMaxEnvironBytes) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        env.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    constexpr std::string_view kKey = "QX_ROOT=";
    for (std::size_t at = 0; at < env.size();) {
        std::size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        std::string_view entry(env.data() + at, end - at);
        if (entry.substr(0, kKey.size()) == kKey) return std::string(entry.substr(kKey.size()));
        at = end + 1;
    }
    return {};
}

// True when "root" names the same folder as ours.
bool SameFolder(const std::string& root, const std::filesystem::path& ours) {
    std::error_code ec;
    if (std::filesystem::equivalent(root, ours, ec)) return true;
    return !ec ? false : std::filesystem::path(root).lexically_normal() == ours.lexically_normal();
}

std::string BaseName(std::string_view path) {
    std::size_t cut = path.find_last_of('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string NameOf(const std::string& dir) {
    char buf[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string_view target(buf, static_cast<std::size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)";
        if (target.size() > kDeleted.size() && target.substr(target.size() - kDeleted.size()) == kDeleted) {
            target.remove_suffix(kDeleted.size());
        }
        return BaseName(target);
    }
    int fd = ::open((dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string arg(kMaxArgv0Bytes, '\0');
    ssize_t got = ::read(fd, arg.data(), arg.size());
    ::close(fd);
    if (got <= 0) return {};
    arg.resize(static_cast<std::size_t>(got));
    arg.resize(arg.find('\0') == std::string::npos ? arg.size() : arg.find('\0'));
    return BaseName(arg);
}

std::u16string WithoutExe(std::u16string name) {
    if (name.size() >= 4 && text::EqualsNoCase(std::u16string_view(name).substr(name.size() - 4), u".exe")) {
        name.resize(name.size() - 4);
    }
    return name;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    const bool rooted = RootIsSet();
    const std::filesystem::path ours = rooted ? RootDir() : std::filesystem::path();
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || end == e->d_name || *end != '\0') continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        std::string name = NameOf(dir);
        if (name.empty()) continue;
        if (rooted) {
            const std::string root = RootOf(dir);
            if (!root.empty() && !SameFolder(root, ours)) continue;
        }
        out.push_back({static_cast<pid_t>(pid), std::move(name)});
    }
    ::closedir(proc);
    return out;
}

bool ProcessNameMatches(std::string_view name, std::u16string_view wanted) {
    const std::u16string a = WithoutExe(text::FromUtf8(name));
    const std::u16string b = WithoutExe(std::u16string(wanted));
    return !b.empty() && text::EqualsNoCase(a, b);
}

std::size_t CountProcessesNamed(std::u16string_view wanted) {
    std::size_t count = 0;
    for (const ProcessEntry& e : ListProcesses()) {
        if (ProcessNameMatches(e.name, wanted)) ++count;
    }
    return count;
}

bool EnumProcesses(DWORD* ids, DWORD bytes, DWORD* needed) {
    if (needed) *needed = 0;
    if (ids == nullptr || needed == nullptr) return false;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    const DWORD room = bytes / sizeof(DWORD);
    DWORD count = 0;
    while (dirent* e = ::readdir(proc)) {
        if (count >= room) break;
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || end == e->d_name || *end != '\0') continue;
        ids[count++] = static_cast<DWORD>(pid);
    }
    ::closedir(proc);
    *needed = count * sizeof(DWORD);
    return true;
}

bool GetProcessBaseName(DWORD pid, std::u16string* name) {
    if (name == nullptr || pid == 0) return false;
    std::string found = NameOf("/proc/" + std::to_string(pid));
    if (found.empty()) return false;
    *name = text::FromUtf8(found);
    return true;
}

}  // namespace qx::win::process
