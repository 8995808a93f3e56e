#include "platform/rechook/rechook.h"

#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::mutex g_mu;
std::map<HWND, pid_t> g_programs;  // guarded by g_mu

// Waits for the end of "pid" without reaping it: its owner reads the exit
// code itself.
int ExitStatusOf(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
        if (errno != EINTR) return kRecHookNothingToWatch;
    }
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128 + info.si_status;
}

}  // namespace

extern "C" void RecHook_WatchProgram(HWND window, pid_t pid) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_programs[window] = pid;
}

extern "C" int RecHook_BlockInput(HWND window, HANDLE /*heap*/, int, int, int) {
    pid_t pid = 0;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        auto it = g_programs.find(window);
        if (it == g_programs.end()) return kRecHookNothingToWatch;
        pid = it->second;
        g_programs.erase(it);
    }
    try {
        std::thread([window, pid] {
            const int status = ExitStatusOf(pid);
            (void)PostMessageW(window, kRecHookDoneMsg, static_cast<WPARAM>(status), 0);
        }).detach();
    } catch (const std::system_error&) {
        return kRecHookNothingToWatch;
    }
    return 0;
}
