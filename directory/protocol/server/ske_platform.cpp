#include "directory/protocol/server/ske_platform.h"

#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "directory/protocol/backends/exit_prompt.h"
#include "directory/protocol/server/ske_callbacks.h"
#include "directory/protocol/server/ske_codes.h"
#include "directory/protocol/server/srv_exit_status.h"
#include "platform/base/fatal.h"
#include "platform/sm/kwsm.h"
#include "platform/win/named_event.h"
#include "platform/win/shared_memory.h"

int SkePlatform::RegisterServiceCtrlHandler(const char16_t* name, KWsm_tHandlerProc handler,
                                            KWsm_tStatusHandle* status) {
    return KWsm_RegisterServiceCtrlHandler(name, handler, status);
}

int SkePlatform::RegisterConsoleStopHandler(KWsm_tHandlerProc handler) {
    return KWsm_RegisterConsoleStopHandler(handler);
}

int SkePlatform::SetServiceStatus(KWsm_tStatusHandle status, unsigned long state,
                                  unsigned long win32_exit_code, unsigned long specific_exit_code,
                                  unsigned long checkpoint, unsigned long wait_hint_ms) {
    return KWsm_SetServiceStatus(status, state, win32_exit_code, specific_exit_code, checkpoint,
                                 wait_hint_ms);
}

int SkePlatform::TellSMWeStarted(const char16_t* service, int argc, char16_t** argv) {
    return KWsm_TellSMWeStarted(service, argc, argv);
}

int SkePlatform::StoreReasonForGoingDown(const char16_t* service, unsigned long reason,
                                         const char16_t* flag_name) {
    return KWsm_StoreReasonForGoingDown(service, reason, flag_name);
}

int SkePlatform::WriteToMailslot(const char16_t* mailslot, const void* message, std::size_t size,
                                 const char16_t* service, int absent_result) {
    return KWsm_WriteToMailslot(mailslot, message, size, service, absent_result);
}

void SkePlatform::ReportEvent(unsigned long code, unsigned long value, const KWflt_EventRecord* record,
                              const KWflt_Parm* parm) {
    KWflt_ReportEvent(kSkeFaultComponent, record, 1, 1, code, 4, value, parm);
}

void SkePlatform::ExitProcess(unsigned long status) {
    // Other threads (workers, the control handler) may still run: end at once
    // rather than run static destructors under them.
    std::fflush(nullptr);
    // The console run's last word: waits for a key only on a terminal.
    srv_ExitPrompt.Run();
    // An orderly end leaves nothing behind: no socket for clients to find, no
    // attachment that would keep the root's shared data (and its refused
    // writes) alive for the next start.
    KWsm_RemoveControlSocket();
    qx::win::DetachSharedMemoryAtExit();
    // A sanitized build checks for leaks here, where the process still ends
    // in order; _exit skips the check that would run at exit.
    qx::LeakCheckBeforeQuickExit();
    ::_exit(srv_ExitStatusFor(status));
}

int SkePlatform::OpenConsole() {
    struct stat st {};
    return ::fstat(STDOUT_FILENO, &st) == 0 ? 0 : errno;
}

int SkePlatform::ProcessGetOwnHandle(KWosa_tProcess* process) {
    return KWosa_ProcessGetOwnHandle(process);
}

int SkePlatform::ProcessSetPriority(KWosa_tProcess process, unsigned long priority_class) {
    return KWosa_ProcessSetPriority(process, priority_class);
}

int SkePlatform::ProcessGetPriority(KWosa_tProcess process, unsigned long* priority_class) {
    return KWosa_ProcessGetPriority(process, priority_class);
}

int SkePlatform::SetProcessAffinity(unsigned long long mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned i = 0; i < 64 && i < CPU_SETSIZE; ++i)
        if (mask & (1ull << i)) CPU_SET(i, &set);
    // Linux keeps the mask per thread: the threads that run already (the
    // control handler's) take it too, not only this one and its later children.
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return ::sched_setaffinity(0, sizeof set, &set) == 0 ? 0 : errno;
    int first_error = 0;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const auto tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (tid <= 0) continue;
        if (::sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH && first_error == 0)
            first_error = errno;
    }
    ::closedir(tasks);
    return first_error;
}

int SkePlatform::TrimWorkingSet() {
    ::malloc_trim(0);
    return 0;
}

void SkePlatform::SetNamedEventIfExists(const char16_t* name) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (event == nullptr) return;
    SetEvent(event);
    CloseHandle(event);
}

int SkePlatform::InitServiceVariables(int service_flag, int argc, char16_t** argv) {
    return KWsm_InitServiceVariables(service_flag, argc, argv);
}

int SkePlatform::InitServiceThread(int service_flag, KWosa_tThread* thread) {
    return KWsm_InitServiceThread(service_flag, thread);
}

int SkePlatform::ServiceStatusUpdate(unsigned long status, const char16_t* message) {
    return KWsm_ServiceStatusUpdate(status, message);
}

unsigned long SkePlatform::UserControlCodes(unsigned long code) {
    return KWsm_UserControlCodes(code);
}

namespace {
SkePlatform g_real_platform;
SkePlatform* g_platform = &g_real_platform;
}  // namespace

SkePlatform& ske_platform() {
    return *g_platform;
}
void ske_SetPlatform(SkePlatform* platform) {
    g_platform = platform ? platform : &g_real_platform;
}
