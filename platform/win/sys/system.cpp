#include "platform/win/sys/system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

extern char** environ;

namespace qx::win::sys {
namespace {

constexpr char16_t kSystemKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\System";
constexpr char16_t kVersionKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

ProductionSystem g_production;
std::atomic<SystemServices*> g_system{nullptr};

std::mutex g_heap_mu;
int g_heap_calls = 0;
int g_heap_fail_at = 0;
std::atomic<bool> g_heap_off{false};
int g_heap_tag;  // its address is the heap's handle

bool InjectedFailure() {
    std::lock_guard lk(g_heap_mu);
    ++g_heap_calls;
    return g_heap_fail_at != 0 && g_heap_calls == g_heap_fail_at;
}

}  // namespace

bool ProductionSystem::RequestRestart(UINT flags, DWORD* error) {
    if (!(flags & EWX_REBOOT)) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    auto cmd = reg::ReadString(kSystemKey, u"RestartCommand");
    if (reg::IsStoreError(cmd.status())) {  // a failing store is no "restart not allowed"
        *error = ERROR_REGISTRY_IO_FAILED;
        return false;
    }
    if (!cmd.ok() || cmd->empty()) {
        *error = ERROR_PRIVILEGE_NOT_HELD;
        return false;
    }
    // The setting names one program; it runs without a shell, so no text of it
    // is ever interpreted, with a plain environment.
    std::string path = text::ToUtf8(*cmd);
    if (path[0] != '/') {  // never a name looked up in the current folder
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    char* argv[] = {path.data(), nullptr};
    char env_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    std::string root = "QX_ROOT=" + RootDir().string();
    char* envp[] = {env_path, root.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp);
    if (rc != 0) {
        *error = rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return false;
    }
    // Reap it from a detached helper so no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

bool RecordingSystem::RequestRestart(UINT flags, DWORD* error) {
    std::lock_guard lk(mu_);
    requests_.push_back(flags);
    std::ofstream(RootPath("log/system_calls.log"), std::ios::app) << "restart " << flags << "\n";
    if (!grant_) *error = ERROR_PRIVILEGE_NOT_HELD;
    return grant_;
}
std::vector<UINT> RecordingSystem::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}
void RecordingSystem::set_grant(bool grant) {
    std::lock_guard lk(mu_);
    grant_ = grant;
}

SystemServices& CurrentSystem() {
    SystemServices* s = g_system.load(std::memory_order_acquire);
    return s ? *s : g_production;
}
void SetSystemServicesForTest(SystemServices* system) {
    g_system.store(system, std::memory_order_release);
}

void FailHeapAllocAt(int n) {
    std::lock_guard lk(g_heap_mu);
    g_heap_fail_at = n == 0 ? 0 : g_heap_calls + n;
}
int HeapAllocCalls() {
    std::lock_guard lk(g_heap_mu);
    return g_heap_calls;
}
void SetProcessHeapUnavailable(bool unavailable) {
    g_heap_off.store(unavailable);
}

}  // namespace qx::win::sys

using namespace qx::win::sys;

BOOL ExitWindowsEx(UINT flags, DWORD /*reason*/) {
    DWORD error = ERROR_SUCCESS;
    if (CurrentSystem().RequestRestart(flags, &error)) return TRUE;
    SetLastError(error);
    return FALSE;
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 2195;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    auto sp = qx::reg::ReadString(qx::win::sys::kVersionKey, u"CSDVersion");
    if (qx::reg::IsStoreError(sp.status())) {
        SetLastError(ERROR_REGISTRY_IO_FAILED);
        return FALSE;
    }
    const std::u16string pack = sp.ok() ? *sp : u"";
    qx::text::CopyBounded(info->szCSDVersion, 128, pack.substr(0, 127));
    return TRUE;
}

int GetLocaleInfoW(DWORD /*locale*/, DWORD type, char16_t* buffer, int size) {
    const char16_t* v = nullptr;
    switch (type) {
        case LOCALE_SENGLANGUAGE:
            v = u"English";
            break;
        case LOCALE_SSHORTDATE:
            v = u"M/d/yyyy";
            break;
        case LOCALE_SLONGDATE:
            v = u"dddd, MMMM dd, yyyy";
            break;
        case LOCALE_STIMEFORMAT:
            v = u"h:mm:ss tt";
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
    int need = static_cast<int>(qx::text::Length(v)) + 1;
    if (size == 0) return need;
    if (!buffer || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, v, sizeof(char16_t) * need);
    return need;
}

HANDLE GetProcessHeap() {
    return g_heap_off.load() ? nullptr : &g_heap_tag;
}

void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes) {
    if (heap != &g_heap_tag || InjectedFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* p = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

void* HeapReAlloc(HANDLE heap, DWORD /*flags*/, void* block, std::size_t bytes) {
    if (heap != &g_heap_tag || InjectedFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* p = std::realloc(block, bytes ? bytes : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

BOOL HeapFree(HANDLE heap, DWORD /*flags*/, void* block) {
    if (heap != &g_heap_tag) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::free(block);
    return TRUE;
}
