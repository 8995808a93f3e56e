// "kw" and "qvsrvcs": the process check and the service calls over the service
// layer (see sysops.h). Built once per library; KWSOP_LIBRARY_NAME names the
// registry list its group calls act on.
#include <chrono>
#include <thread>

#include "platform/sm/service_manager.h"
#include "platform/sysops/sysops.h"
#include "platform/text/text.h"
#include "platform/win/process/process_list.h"
#include "platform/win/registry.h"

namespace {

using qx::sm::CurrentServiceManager;
using qx::sm::ServiceState;
using Clock = std::chrono::steady_clock;

// Named limit: the longest pause between two looks at a service.
constexpr auto kLongestLook = std::chrono::seconds(1);

bool BadName(const char16_t* name) {
    return name == nullptr || name[0] == u'\0';
}

// The group's services (none when not set). Returns 0, or
// ERROR_REGISTRY_IO_FAILED when the registry cannot be read: a failing store
// must not pass for a group with nothing to stop or start.
int GroupServices(std::vector<std::u16string>* out) {
    const std::u16string key = std::u16string(kSysOpsKey) + u"\\ServiceLibraries\\" + u"" KWSOP_LIBRARY_NAME;
    auto list = qx::reg::ReadMultiString(key, u"Services");
    if (qx::reg::IsStoreError(list.status())) return ERROR_REGISTRY_IO_FAILED;
    out->clear();
    if (list.ok()) *out = std::move(*list);
    return 0;
}

// Looks at "service" until it reaches "want" or "timeout" passes.
int WaitFor(const std::u16string& service, DWORD want, std::chrono::seconds timeout,
            std::chrono::seconds poll) {
    const auto deadline = Clock::now() + timeout;
    const auto pause =
        std::min<std::chrono::steady_clock::duration>(std::max(poll, std::chrono::seconds(0)), kLongestLook);
    for (;;) {
        ServiceState st;
        if (DWORD rc = CurrentServiceManager().Query(service, &st); rc != ERROR_SUCCESS)
            return static_cast<int>(rc);
        if (st.state == want) return 0;
        if (want == SERVICE_RUNNING && st.state == SERVICE_STOPPED) return 1067;  // it ended while starting
        if (Clock::now() >= deadline) return ERROR_SERVICE_REQUEST_TIMEOUT;
        auto step = pause;
        if (step <= Clock::duration::zero()) step = std::chrono::milliseconds(100);
        std::this_thread::sleep_for(
            std::min<Clock::duration>(step, deadline - Clock::now() + std::chrono::milliseconds(1)));
    }
}

int StartOne(const std::u16string& service, DWORD timeout_s) {
    ServiceState st;
    if (DWORD rc = CurrentServiceManager().Query(service, &st); rc != ERROR_SUCCESS)
        return static_cast<int>(rc);
    if (st.state == SERVICE_RUNNING) return KWsop_kAlreadyInState;
    if (st.state == SERVICE_STOPPED) {
        DWORD rc = CurrentServiceManager().Start(service);
        if (rc != ERROR_SUCCESS && rc != static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING))
            return static_cast<int>(rc);
    }
    // Looks follow the service's own pace; at most once a second.
    return WaitFor(service, SERVICE_RUNNING, std::chrono::seconds(timeout_s), std::chrono::seconds(0));
}

int StopOne(const std::u16string& service, DWORD timeout_s, DWORD poll_s) {
    ServiceState st;
    DWORD rc = CurrentServiceManager().Stop(service, &st);
    if (rc == static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE)) return KWsop_kAlreadyInState;
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    return WaitFor(service, SERVICE_STOPPED, std::chrono::seconds(timeout_s), std::chrono::seconds(poll_s));
}

int ChangeOne(const std::u16string& service, DWORD start_type) {
    if (start_type < SERVICE_AUTO_START || start_type > SERVICE_DISABLED) return ERROR_INVALID_PARAMETER;
    DWORD now = 0;
    if (DWORD rc = CurrentServiceManager().QueryStartType(service, &now); rc != ERROR_SUCCESS) {
        return static_cast<int>(rc);
    }
    if (now == start_type) return KWsop_kAlreadyInState;
    return static_cast<int>(CurrentServiceManager().ChangeConfig(service, start_type, std::nullopt));
}

bool Done(int rc) {
    return rc == 0 || rc == KWsop_kAlreadyInState;
}

}  // namespace

int KWsop_FindProcess(const char16_t* process_name, HANDLE, int, const char16_t*, DWORD* first,
                      DWORD* count) {
    if (BadName(process_name) || count == nullptr) return ERROR_INVALID_PARAMETER;
    DWORD found = 0;
    DWORD first_pid = 0;
    for (const auto& e : qx::win::process::ListProcesses()) {
        if (!qx::win::process::ProcessNameMatches(e.name, process_name)) continue;
        if (found++ == 0) first_pid = static_cast<DWORD>(e.pid);
    }
    *count = found;
    if (first != nullptr) *first = first_pid;
    return 0;
}

int KWsop_StartUpIndividualService(const char16_t* service, DWORD timeout_s, int, const char16_t*) {
    if (BadName(service)) return ERROR_INVALID_PARAMETER;
    return StartOne(service, timeout_s);
}

int KWsop_ShutDownIndividualService(const char16_t* service, DWORD timeout_s, DWORD poll_s, int,
                                    const char16_t*) {
    if (BadName(service)) return ERROR_INVALID_PARAMETER;
    return StopOne(service, timeout_s, poll_s);
}

int KWsop_ChangeStateIndividualService(const char16_t* service, DWORD start_type, int, const char16_t*) {
    if (BadName(service)) return ERROR_INVALID_PARAMETER;
    return ChangeOne(service, start_type);
}

int KWsop_ShutDown(DWORD value, DWORD poll_s, WORD, const char16_t*) {
    std::vector<std::u16string> services;
    if (int rc = GroupServices(&services)) return rc;
    for (const std::u16string& s : services) {
        if (int rc = StopOne(s, value, poll_s); !Done(rc)) return rc;
    }
    return 0;
}

int KWsop_StartUp(DWORD value, WORD, const char16_t*) {
    std::vector<std::u16string> services;
    if (int rc = GroupServices(&services)) return rc;
    for (auto it = services.rbegin(); it != services.rend(); ++it) {
        if (int rc = StartOne(*it, value); !Done(rc)) return rc;
    }
    return 0;
}

int KWsop_ChangeState(DWORD start_type, WORD, const char16_t*) {
    std::vector<std::u16string> services;
    if (int rc = GroupServices(&services)) return rc;
    for (const std::u16string& s : services) {
        if (int rc = ChangeOne(s, start_type); !Done(rc)) return rc;
    }
    return 0;
}
