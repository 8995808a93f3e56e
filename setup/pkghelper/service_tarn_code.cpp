// The service control layer. Both forms of an operation run the same steps
// below with a Channel that says how to report and how to wait.
#include "setup/pkghelper/service_tarn_code.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sysops/sysops.h"
#include "platform/win/library.h"
#include "platform/win/sys/system.h"
#include "setup/pkghelper/pkghelper_text.h"
#include "setup/pkghelper/setup_functions.h"
#include "setup/pkghelper/setup_log.h"

using namespace qx::pkghelper;

namespace {

constexpr TarnStatus kInternalError = 41982;
constexpr TarnStatus kNoMemory = 41980;
constexpr TarnStatus kCannotAccessKey = 41926;
constexpr LSTATUS kInvalidData = 13;
constexpr LSTATUS kMoreData = 234;
constexpr std::uint32_t kInfoIcon = 64;
constexpr std::uint16_t kSetupCode = 18;
constexpr int kStopSettleMs = 1000;
// A start pending without a hint is looked at this often.
constexpr int kMinStartPollMs = 100;

const char16_t kOdbcKey[] = u"SOFTWARE\\ODBC\\ODBC.INI\\tarn";
const char16_t kComputerNameKey[] = u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

// How one form reports and waits.
struct Channel {
    std::function<void(const std::u16string&, const std::u16string&)> report;
    std::function<TarnStatus(int)> wait;
    std::u16string versionText;
};

Channel FreeChannel(HANDLE heap, UninstallServiceTable* context) {
    Channel c;
    c.report = [heap, context](const std::u16string& text, const std::u16string& detail) {
        ReportCallbackError(text.c_str(), detail.c_str(), 0, kSetupCode, heap, kInfoIcon, context);
    };
    c.wait = [heap, context](int ms) { return WaitReported(ms, heap, context); };
    if (context && context->packageVersion) c.versionText = context->packageVersion;
    return c;
}

std::u16string Name(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

// The detail texts of the common opening, by operation.
struct OpenTexts {
    const char* manager;
    const char* service;
    TarnStatus userText;
};
constexpr OpenTexts kStartTexts{
    "Setup is not able to open service manager in order to start up \"%s\" due to %u",
    "Setup is not able to open service in order to start up \"%s\" due to %u", kCannotStartService};
constexpr OpenTexts kStopTexts{
    "Setup is not able to open service manager in order to shut down \"%s\" due to %u",
    "Setup is not able to open service in order to shut down \"%s\" due to %u", kCannotStopService};
constexpr OpenTexts kDeleteTexts{
    "Setup is not able to open service manager in order to delete service \"%s\" due to %u",
    "Setup is not able to open service in order to delete service \"%s\" due to %u", kCannotStopService};
constexpr OpenTexts kDependentsTexts{
    "Setup is not able to open service manager in order to get dependencies for service \"%s\" due to %u",
    "Setup is not able to open service in order to get dependencies for service \"%s\" due to %u",
    kInternalError};
constexpr OpenTexts kStartTypeTexts{
    "Setup is not able to open service manager in order to change startup mode for service \"%s\" due to %u",
    "Setup is not able to open service in order to change startup mode for service \"%s\" due to %u",
    kInternalError};

// The handles an operation holds; each is closed when it goes.
struct Handles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    SC_HANDLE companion = nullptr;
    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() { Close(); }
    void Close() {
        for (SC_HANDLE* h : {&companion, &service, &manager})
            if (*h) {
                CloseServiceHandle(*h);
                *h = nullptr;
            }
    }
};

// Opens one service by the opening's rules. OUT: *status, the result when
// null comes back (0: missing and not required).
SC_HANDLE OpenOne(const Channel& ch, SC_HANDLE manager, const char16_t* service, int mustExist,
                  const OpenTexts& texts, LSTATUS* status) {
    *status = 0;
    SC_HANDLE h = OpenServiceW(manager, service, SERVICE_ALL_ACCESS);
    if (h) return h;
    const LSTATUS e = GetLastError();
    if (e == ERROR_SERVICE_DOES_NOT_EXIST && mustExist != 1) return nullptr;
    const std::u16string name = Name(service);
    ch.report(UserText(texts.userText, {name}),
              DetailText(texts.service, Narrow(service).c_str(), static_cast<unsigned>(e)));
    *status = e;
    return nullptr;
}

// The common opening. Returns true with both handles open; else false with
// *status the result to return.
bool Open(const Channel& ch, Handles* h, const char16_t* service, int mustExist, const OpenTexts& texts,
          LSTATUS* status) {
    h->manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h->manager) {
        const LSTATUS e = GetLastError();
        ch.report(UserText(kInternalError),
                  DetailText(texts.manager, Narrow(service).c_str(), static_cast<unsigned>(e)));
        *status = e;
        return false;
    }
    h->service = OpenOne(ch, h->manager, service, mustExist, texts, status);
    return h->service != nullptr;
}

// The end of a poll.
struct Polled {
    LSTATUS error = 0;    // a failing query, or a failing wait
    bool queried = true;  // false: the wait failed (already reported)
    bool timedOut = false;
    DWORD state = 0;
};

// Queries until the state is no longer "pending" or the limit passes. Stops
// wait 1000 ms between looks; starts the service's own hint.
Polled Poll(const Channel& ch, SC_HANDLE service, DWORD pending, bool useHint) {
    Polled p;
    const std::uint32_t limit = ServicePollLimitMs();
    std::uint64_t waited = 0;
    for (;;) {
        SERVICE_STATUS st{};
        if (!QueryServiceStatus(service, &st)) {
            p.error = GetLastError();
            return p;
        }
        p.state = st.dwCurrentState;
        if (p.state != pending) return p;
        if (waited >= limit) {
            p.timedOut = true;
            return p;
        }
        const int ms =
            useHint ? std::max<int>(static_cast<int>(std::min<DWORD>(st.dwWaitHint, limit)), kMinStartPollMs)
                    : kStopSettleMs;
        if (TarnStatus r = ch.wait(ms); r != 0) {
            p.queried = false;
            p.error = r;
            return p;
        }
        waited += static_cast<std::uint64_t>(ms);
    }
}

// The outcome of a stop's poll for "service", reported when it is not done.
LSTATUS StopOutcome(const Channel& ch, const char16_t* service, const Polled& p) {
    const std::string name = Narrow(service);
    const std::u16string user = UserText(kCannotStopService, {Name(service)});
    if (!p.queried) return p.error;
    if (p.error != 0) {
        ch.report(user, DetailText("Setup is not able to query service status after shutting down service "
                                   "\"%s\" due to %u",
                                   name.c_str(), static_cast<unsigned>(p.error)));
        return p.error;
    }
    if (p.timedOut) {
        ch.report(user, DetailText("Setup is not able to shut down service \"%s\" within %u msec",
                                   name.c_str(), static_cast<unsigned>(ServicePollLimitMs())));
        return kCannotStopService;
    }
    if (p.state != SERVICE_STOPPED) {
        // Files are replaced once this returns: a service still up is a failure.
        ch.report(user, DetailText("Setup is not able to determine service status %u after shutting down "
                                   "service \"%s\"",
                                   static_cast<unsigned>(p.state), name.c_str()));
        return kCannotStopService;
    }
    return 0;
}

TarnStatus StopDirect(const Channel& ch, const char16_t* service, int mustExist) {
    Handles h;
    LSTATUS status = 0;
    if (!Open(ch, &h, service, mustExist, kStopTexts, &status)) return status;
    SERVICE_STATUS st{};
    ControlService(h.service, SERVICE_CONTROL_STOP, &st);  // a service already stopped answers 1062
    if (TarnStatus r = ch.wait(kStopSettleMs); r != 0) return r;
    return StopOutcome(ch, service, Poll(ch, h.service, SERVICE_STOP_PENDING, false));
}

TarnStatus StartDirect(const Channel& ch, const char16_t* service, int mustExist) {
    Handles h;
    LSTATUS status = 0;
    if (!Open(ch, &h, service, mustExist, kStartTexts, &status)) return status;
    const std::string name = Narrow(service);
    const std::u16string user = UserText(kCannotStartService, {Name(service)});
    if (!StartServiceW(h.service, 0, nullptr)) {
        const LSTATUS e = GetLastError();
        if (e != ERROR_SERVICE_ALREADY_RUNNING && e != ERROR_SERVICE_DISABLED) {
            ch.report(user, DetailText("Setup is not able to start service \"%s\" due to %u", name.c_str(),
                                       static_cast<unsigned>(e)));
            return e;
        }
    }
    const Polled p = Poll(ch, h.service, SERVICE_START_PENDING, true);
    if (!p.queried) return p.error;
    if (p.error != 0) {
        ch.report(user, DetailText("Setup is not able to query service status after starting up service "
                                   "\"%s\" due to %u",
                                   name.c_str(), static_cast<unsigned>(p.error)));
        return p.error;
    }
    if (p.timedOut) {
        ch.report(user, DetailText("Setup is not able to start up service \"%s\" within %u msec",
                                   name.c_str(), static_cast<unsigned>(ServicePollLimitMs())));
        return kCannotStartService;
    }
    if (p.state == SERVICE_RUNNING) return 0;
    ch.report(user, DetailText("Setup is not able to determine service status %u after starting up service "
                               "\"%s\"",
                               static_cast<unsigned>(p.state), name.c_str()));
    return kInvalidData;
}

TarnStatus StopWithCompanion(const Channel& ch, const char16_t* service, const char16_t* companion,
                             int mustExist) {
    Handles h;
    LSTATUS status = 0;
    if (!Open(ch, &h, service, mustExist, kStopTexts, &status)) return status;
    h.companion = OpenOne(ch, h.manager, companion, mustExist, kStopTexts, &status);
    if (!h.companion) {
        h.Close();
        return status;
    }
    SERVICE_STATUS st{};
    ControlService(h.companion, SERVICE_CONTROL_STOP, &st);
    ControlService(h.service, SERVICE_CONTROL_STOP, &st);
    if (TarnStatus r = ch.wait(kStopSettleMs); r != 0) return r;
    if (LSTATUS r = StopOutcome(ch, service, Poll(ch, h.service, SERVICE_STOP_PENDING, false)); r != 0)
        return r;
    if (TarnStatus r = ch.wait(kStopSettleMs); r != 0) return r;
    return StopOutcome(ch, companion, Poll(ch, h.companion, SERVICE_STOP_PENDING, false));
}

TarnStatus StopAndDelete(const Channel& ch, const char16_t* service, int mustExist) {
    Handles h;
    LSTATUS status = 0;
    if (!Open(ch, &h, service, mustExist, kDeleteTexts, &status)) return status;
    SERVICE_STATUS st{};
    ControlService(h.service, SERVICE_CONTROL_STOP, &st);
    if (TarnStatus r = ch.wait(kStopSettleMs); r != 0) return r;
    // A service that is still up keeps its entry: deleting it would leave a
    // process running without a service to stop it through.
    if (LSTATUS r = StopOutcome(ch, service, Poll(ch, h.service, SERVICE_STOP_PENDING, false)); r != 0)
        return r;
    if (!DeleteService(h.service)) {
        const LSTATUS e = GetLastError();
        ch.report(UserText(kCannotDeleteService, {Name(service)}),
                  DetailText("Setup is not able to delete service \"%s\" due to %u", Narrow(service).c_str(),
                             static_cast<unsigned>(e)));
        return e;
    }
    return 0;
}

TarnStatus Dependents(const Channel& ch, const char16_t* service, int mustExist, ENUM_SERVICE_STATUSW** list,
                      DWORD* count, HANDLE heap) {
    *list = nullptr;
    *count = 0;
    Handles h;
    LSTATUS status = 0;
    if (!Open(ch, &h, service, mustExist, kDependentsTexts, &status)) return status;
    const std::string name = Narrow(service);
    DWORD needed = 0, found = 0;
    if (EnumDependentServicesW(h.service, SERVICE_ACTIVE, nullptr, 0, &needed, &found)) return 0;
    LSTATUS e = GetLastError();
    if (e == kMoreData) {
        auto* buffer = static_cast<ENUM_SERVICE_STATUSW*>(HeapAlloc(heap, 0, needed + 1));
        if (!buffer) {
            ch.report(UserText(kNoMemory),
                      DetailText("Setup is out of memory while getting dependencies for service \"%s\"",
                                 name.c_str()));
            return 8;
        }
        if (EnumDependentServicesW(h.service, SERVICE_ACTIVE, buffer, needed + 1, &needed, &found)) {
            *list = buffer;
            *count = found;
            return 0;
        }
        e = GetLastError();
        HeapFree(heap, 0, buffer);
    }
    ch.report(UserText(kInternalError),
              DetailText("Setup is not able to get dependencies for service \"%s\" due "
                         "to %u",
                         name.c_str(), static_cast<unsigned>(e)));
    return e;
}

// The "kw" library's individual start or stop, after the common opening.
TarnStatus ThroughLibrary(const Channel& ch, const char16_t* service, int mustExist, bool start,
                          const std::function<int(FARPROC, const char16_t*)>& call) {
    {
        Handles h;
        LSTATUS status = 0;
        if (!Open(ch, &h, service, mustExist, start ? kStartTexts : kStopTexts, &status)) return status;
    }
    HMODULE kw = LoadLibraryW(u"kw.dll");
    if (!kw) return kServiceLibraryMissing;
    FARPROC entry =
        GetProcAddress(kw, start ? "KWsop_StartUpIndividualService" : "KWsop_ShutDownIndividualService");
    if (!entry) {
        FreeLibrary(kw);
        return kServiceLibraryMissing;
    }
    const int r = call(entry, ch.versionText.c_str());
    FreeLibrary(kw);
    if (r == 0 || r == KWsop_kAlreadyInState) return 0;
    ch.report(
        UserText(start ? kCannotStartService : kCannotStopService, {Name(service)}),
        DetailText(start ? "Setup is not able to start up service \"%s\" through the service library due "
                           "to %d"
                         : "Setup is not able to shut down service \"%s\" through the service library due "
                           "to %d",
                   Narrow(service).c_str(), r));
    return start ? kCannotStartService : kCannotStopService;
}

TarnStatus LibraryStart(const Channel& ch, const char16_t* service, int mustExist, DWORD timeOutS) {
    return ThroughLibrary(ch, service, mustExist, true, [&](FARPROC f, const char16_t* text) {
        return reinterpret_cast<KWsop_tStartUpIndividualService>(f)(service, timeOutS, kSetupCode, text);
    });
}

TarnStatus LibraryStop(const Channel& ch, const char16_t* service, int mustExist, DWORD first, DWORD second) {
    return ThroughLibrary(ch, service, mustExist, false, [&](FARPROC f, const char16_t* text) {
        return reinterpret_cast<KWsop_tShutDownIndividualService>(f)(service, first, second, kSetupCode,
                                                                     text);
    });
}

// Opens the named service to see whether it exists. OUT: *error.
bool ServiceExists(SC_HANDLE manager, const std::u16string& service, LSTATUS* error) {
    SC_HANDLE h = OpenServiceW(manager, service.c_str(), SERVICE_ALL_ACCESS);
    *error = h ? 0 : GetLastError();
    if (h) CloseServiceHandle(h);
    return h != nullptr;
}

int FindDatabase(const Channel& ch, HANDLE heap, std::u16string* name, int* kind) {
    name->clear();
    *kind = -1;
    Handles h;
    h.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h.manager) {
        ch.report(UserText(kInternalError),
                  DetailText("Setup is not able to open service manager \"%s\" due to %u", "",
                             static_cast<unsigned>(GetLastError())));
        return 0;
    }
    auto serviceOf = [](int k, const std::u16string& engine) {
        return (k == 1 ? u"SQLANYs_" : u"SYBSQL_") + engine + (k == 1 ? u"_SQLANY" : u"_SQLSRV");
    };
    // 1 found, 0 missing, -1 failed (reported).
    auto look = [&](int k, const std::u16string& engine) {
        const std::u16string service = serviceOf(k, engine);
        LSTATUS e = 0;
        if (ServiceExists(h.manager, service, &e)) return 1;
        if (e == ERROR_SERVICE_DOES_NOT_EXIST) return 0;
        ch.report(UserText(kCannotStopService, {service}),
                  DetailText("Setup is not able to open service \"%s\" due to %u",
                             Narrow(service.c_str()).c_str(), static_cast<unsigned>(e)));
        return -1;
    };
    std::u16string engine;
    int engineKind = -1;
    if (GetDatabaseEngineName(heap, &engine, &engineKind) == 0) {
        const int r = look(engineKind, engine);
        if (r != 0) {
            if (r == 1) {
                *name = engine;
                *kind = engineKind;
            }
            return r == 1 ? 1 : 0;
        }
    }
    BYTE* buffer = nullptr;
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kComputerNameKey, u"ComputerName", heap, &buffer, REG_SZ,
                          nullptr) != 0) {
        ch.report(UserText(kCannotAccessKey, {kComputerNameKey}),
                  DetailText("Setup is not able to find computer name"));
        return 0;
    }
    *name = reinterpret_cast<const char16_t*>(buffer);
    HeapFree(heap, 0, buffer);
    for (int k : {1, 0}) {
        const int r = look(k, *name);
        if (r < 0) return 0;
        if (r == 1) {
            *kind = k;
            return 1;
        }
    }
    return 1;
}

// The audit states phase 1 saved, by object (the layer has no members).
struct SavedAudit {
    BOOL mode = 0;
    std::vector<DWORD> options;
};
std::mutex g_auditMu;
std::map<const void*, SavedAudit> g_savedAudit;

std::optional<SavedAudit> ReadAudit() {
    LSA_HANDLE policy = nullptr;
    if (LsaOpenPolicy(nullptr, POLICY_VIEW_AUDIT_INFORMATION, &policy) != STATUS_SUCCESS) return std::nullopt;
    void* buffer = nullptr;
    std::optional<SavedAudit> out;
    if (LsaQueryInformationPolicy(policy, PolicyAuditEventsInformation, &buffer) == STATUS_SUCCESS) {
        const auto* info = static_cast<const POLICY_AUDIT_EVENTS_INFO*>(buffer);
        out = SavedAudit{info->AuditingMode,
                         std::vector<DWORD>(info->EventAuditingOptions,
                                            info->EventAuditingOptions + info->MaximumAuditEventCount)};
        LsaFreeMemory(buffer);
    }
    LsaClose(policy);
    return out;
}

NTSTATUS WriteAudit(const SavedAudit& saved) {
    LSA_HANDLE policy = nullptr;
    NTSTATUS s = LsaOpenPolicy(nullptr, POLICY_SET_AUDIT_REQUIREMENTS, &policy);
    if (s != STATUS_SUCCESS) return s;
    std::vector<DWORD> options(saved.options.size());
    // NONE clears a category first, so each gets exactly its saved bits.
    for (std::size_t i = 0; i < options.size(); ++i) options[i] = POLICY_AUDIT_EVENT_NONE | saved.options[i];
    POLICY_AUDIT_EVENTS_INFO info{saved.mode, options.data(), static_cast<DWORD>(options.size())};
    s = LsaSetInformationPolicy(policy, PolicyAuditEventsInformation, &info);
    LsaClose(policy);
    return s;
}

}  // namespace

std::uint32_t ServicePollLimitMs() {
    HANDLE heap = GetProcessHeap();
    BYTE* buffer = nullptr;
    std::uint32_t limit = kDefaultServicePollLimitMs;
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kServicePollKey, kServicePollValue, heap, &buffer, REG_DWORD,
                          nullptr) == 0) {
        DWORD v = 0;
        std::memcpy(&v, buffer, sizeof v);
        if (v != 0) limit = v;
        HeapFree(heap, 0, buffer);
    }
    return limit;
}

// ---- free forms ----

TarnStatus StartServiceThroughLibrary(const char16_t* service, int mustExist, DWORD timeOutS, HANDLE heap,
                                      UninstallServiceTable* context) {
    return LibraryStart(FreeChannel(heap, context), service, mustExist, timeOutS);
}
TarnStatus StopServiceThroughLibrary(const char16_t* service, int mustExist, DWORD first, DWORD second,
                                     HANDLE heap, UninstallServiceTable* context) {
    return LibraryStop(FreeChannel(heap, context), service, mustExist, first, second);
}
TarnStatus StartServiceDirect(const char16_t* service, int mustExist, HANDLE heap,
                              UninstallServiceTable* context) {
    return StartDirect(FreeChannel(heap, context), service, mustExist);
}
TarnStatus StopServiceDirect(const char16_t* service, int mustExist, HANDLE heap,
                             UninstallServiceTable* context) {
    return StopDirect(FreeChannel(heap, context), service, mustExist);
}
TarnStatus StopServiceAndDependent(const char16_t* service, const char16_t* companion, int mustExist,
                                   HANDLE heap, UninstallServiceTable* context) {
    return StopWithCompanion(FreeChannel(heap, context), service, companion, mustExist);
}
TarnStatus StopAndDeleteService(const char16_t* service, int mustExist, HANDLE heap,
                                UninstallServiceTable* context) {
    return StopAndDelete(FreeChannel(heap, context), service, mustExist);
}
TarnStatus GetDependentServices(const char16_t* service, int mustExist, ENUM_SERVICE_STATUSW** list,
                                DWORD* count, HANDLE heap, UninstallServiceTable* context) {
    return Dependents(FreeChannel(heap, context), service, mustExist, list, count, heap);
}
int FindDatabaseService(HANDLE heap, std::u16string* name, int* kind, UninstallServiceTable* context) {
    return FindDatabase(FreeChannel(heap, context), heap, name, kind);
}

NTSTATUS SetAuditCategory(LSA_HANDLE policy, DWORD category, DWORD options) {
    void* buffer = nullptr;
    NTSTATUS s = LsaQueryInformationPolicy(policy, PolicyAuditEventsInformation, &buffer);
    if (s != STATUS_SUCCESS) return s;
    auto* info = static_cast<POLICY_AUDIT_EVENTS_INFO*>(buffer);
    constexpr DWORD kAnyOption =
        POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE | POLICY_AUDIT_EVENT_NONE;
    if (category >= info->MaximumAuditEventCount || (options & kAnyOption) == 0) {
        LsaFreeMemory(buffer);
        return STATUS_INVALID_PARAMETER;
    }
    for (DWORD i = 0; i < info->MaximumAuditEventCount; ++i) info->EventAuditingOptions[i] = 0;
    info->EventAuditingOptions[category] = options;
    s = LsaSetInformationPolicy(policy, PolicyAuditEventsInformation, info);
    LsaFreeMemory(buffer);
    return s;
}

NTSTATUS SetSecurityAudit(bool on) {
    LSA_HANDLE policy = nullptr;
    NTSTATUS s =
        LsaOpenPolicy(nullptr, POLICY_VIEW_AUDIT_INFORMATION | POLICY_SET_AUDIT_REQUIREMENTS, &policy);
    if (s != STATUS_SUCCESS) return s;
    const DWORD options =
        on ? POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE : POLICY_AUDIT_EVENT_NONE;
    for (DWORD category : {1u, 6u, 5u}) {
        s = SetAuditCategory(policy, category, options);
        if (s != STATUS_SUCCESS) break;
    }
    if (s == STATUS_SUCCESS) {
        void* buffer = nullptr;
        s = LsaQueryInformationPolicy(policy, PolicyAuditEventsInformation, &buffer);
        if (s == STATUS_SUCCESS) {
            auto* info = static_cast<POLICY_AUDIT_EVENTS_INFO*>(buffer);
            info->AuditingMode = on ? 1 : 0;
            for (DWORD i = 0; i < info->MaximumAuditEventCount; ++i) info->EventAuditingOptions[i] = 0;
            s = LsaSetInformationPolicy(policy, PolicyAuditEventsInformation, info);
            LsaFreeMemory(buffer);
        }
    }
    LsaClose(policy);
    return s;
}

TarnStatus GetDatabaseEngineName(HANDLE heap, std::u16string* name, int* kind) {
    struct Source {
        const char16_t* value;
        std::u16string_view suffix;
        int kind;
    };
    constexpr std::size_t kShortest = 8;
    for (const Source& src : {Source{u"EngineName", u"_SQLANY", 1}, Source{u"ServerName", u"_SQLSRV", 0}}) {
        BYTE* buffer = nullptr;
        const LSTATUS r =
            ReadRegistryValue(HKEY_LOCAL_MACHINE, kOdbcKey, src.value, heap, &buffer, REG_SZ, nullptr);
        if (r != 0 && src.kind == 1) continue;  // no SQL Anywhere engine: the server name decides
        if (r != 0) return r;
        const std::u16string text = reinterpret_cast<const char16_t*>(buffer);
        HeapFree(heap, 0, buffer);
        if (text.size() < kShortest || !std::u16string_view(text).ends_with(src.suffix))
            return kInternalError;
        *name = text.substr(0, text.size() - src.suffix.size());
        *kind = src.kind;
        return 0;
    }
    return kInternalError;
}

TarnStatus CallServiceLibrary(const char16_t* library, int mode, DWORD a, DWORD b, const char16_t* c) {
    HMODULE lib = LoadLibraryW(library);
    if (!lib) return kServiceLibraryMissing;
    static const char* const kEntries[] = {"KWsop_StartUpIndividualService",
                                           "KWsop_ShutDownIndividualService",
                                           "KWsop_ChangeStateIndividualService",
                                           "KWsop_ShutDown",
                                           "KWsop_StartUp",
                                           "KWsop_ChangeState"};
    FARPROC entries[6] = {};
    for (int i = 0; i < 6; ++i)
        if (!(entries[i] = GetProcAddress(lib, kEntries[i]))) {
            FreeLibrary(lib);
            return kServiceLibraryMissing;
        }
    const WORD b16 = static_cast<WORD>(b);
    int r;
    if (mode == 2)
        r = reinterpret_cast<KWsop_tChangeState>(entries[5])(a, b16, c);
    else if (mode == 0)
        r = reinterpret_cast<KWsop_tShutDown>(entries[3])(a, 1, b16, c);
    else
        r = reinterpret_cast<KWsop_tStartUp>(entries[4])(a, b16, c);
    FreeLibrary(lib);
    return r;
}

TarnStatus ControlApplicationServices(int mode, DWORD a, DWORD b, const char16_t* c) {
    HMODULE lib = LoadLibraryW(u"kwsusd.dll");
    if (!lib) return kServiceLibraryMissing;
    auto getList =
        reinterpret_cast<KWsop_tGetAppShutdownList>(GetProcAddress(lib, "KWsop_GetAppShutdownList"));
    auto getInfo = reinterpret_cast<KWsop_tGetAppInfo>(GetProcAddress(lib, "KWsop_GetAppInfo"));
    if (!getList || !getInfo) {
        FreeLibrary(lib);
        return kServiceLibraryMissing;
    }
    std::vector<std::u16string> apps;
    TarnStatus r = getList(u"100", apps);
    if (r == 0) {
        if (mode != 0) std::reverse(apps.begin(), apps.end());
        for (const std::u16string& app : apps) {
            std::u16string description, serviceLibrary;
            DWORD flag = 0;
            r = getInfo(app, description, serviceLibrary, flag);
            if (r == 0) r = CallServiceLibrary(serviceLibrary.c_str(), mode, a, b, c);
            if (r != 0) break;
        }
    }
    FreeLibrary(lib);
    return r;
}

// ---- member forms ----

namespace {
Channel MemberChannel(CDERIVED_TarnCodeBase* self, HANDLE heap) {
    Channel c;
    c.report = [self, heap](const std::u16string& text, const std::u16string& detail) {
        self->ReportError(text.c_str(), detail.c_str(), 0, heap, kInfoIcon, 1);
    };
    c.wait = [self, heap](int ms) { return self->KWWait(ms, heap); };
    return c;
}
}  // namespace

CServiceTarnCodeBase::~CServiceTarnCodeBase() {
    RestoreAudit(GetProcessHeap());
}

TarnStatus CServiceTarnCodeBase::InstallPhase1() {
    if (std::optional<SavedAudit> saved = ReadAudit()) {
        std::lock_guard<std::mutex> lock(g_auditMu);
        g_savedAudit[this] = std::move(*saved);
    }
    return KWSetAudit(false, GetProcessHeap());
}

TarnStatus CServiceTarnCodeBase::InstallPhase2() {
    return RestoreAudit(GetProcessHeap());
}

TarnStatus CServiceTarnCodeBase::RestoreAudit(HANDLE heap) {
    SavedAudit saved;
    {
        std::lock_guard<std::mutex> lock(g_auditMu);
        auto it = g_savedAudit.find(this);
        if (it == g_savedAudit.end()) return 0;
        saved = std::move(it->second);
        g_savedAudit.erase(it);
    }
    if (NTSTATUS s = WriteAudit(saved); s != STATUS_SUCCESS) {
        Report(UserText(kInternalError),
               DetailText("Setup is not able to turn on/off audit for uninstall due to %u",
                          static_cast<unsigned>(s)),
               heap);
        return kInternalError;
    }
    return 0;
}

TarnStatus CServiceTarnCodeBase::KWSetAudit(bool on, HANDLE heap) {
    if (NTSTATUS s = SetSecurityAudit(on); s != STATUS_SUCCESS) {
        Report(UserText(kInternalError),
               DetailText("Setup is not able to turn on/off audit for uninstall due to %u",
                          static_cast<unsigned>(s)),
               heap);
        return kInternalError;
    }
    return 0;
}

TarnStatus CServiceTarnCodeBase::AuditOffForSameVersion(HANDLE heap) {
    const char16_t* installed = GetHostInstalledVersion();
    const char16_t* version = GetPackageVersion();
    if (installed && version && std::u16string_view(installed) == version) return KWSetAudit(false, heap);
    return 0;
}

TarnStatus CServiceTarnCodeBase::StartServiceThroughLibrary(const char16_t* service, int mustExist,
                                                            DWORD timeOutS, HANDLE heap) {
    return LibraryStart(MemberChannel(this, heap), service, mustExist, timeOutS);
}
TarnStatus CServiceTarnCodeBase::StopServiceThroughLibrary(const char16_t* service, int mustExist,
                                                           DWORD first, DWORD second, HANDLE heap) {
    return LibraryStop(MemberChannel(this, heap), service, mustExist, first, second);
}
TarnStatus CServiceTarnCodeBase::StartServiceDirect(const char16_t* service, int mustExist, HANDLE heap) {
    return StartDirect(MemberChannel(this, heap), service, mustExist);
}
TarnStatus CServiceTarnCodeBase::StopServiceDirect(const char16_t* service, int mustExist, HANDLE heap) {
    return StopDirect(MemberChannel(this, heap), service, mustExist);
}
TarnStatus CServiceTarnCodeBase::StopServiceAndDependent(const char16_t* service, const char16_t* companion,
                                                         int mustExist, HANDLE heap) {
    return StopWithCompanion(MemberChannel(this, heap), service, companion, mustExist);
}
TarnStatus CServiceTarnCodeBase::StopAndDeleteService(const char16_t* service, int mustExist, HANDLE heap) {
    return StopAndDelete(MemberChannel(this, heap), service, mustExist);
}
TarnStatus CServiceTarnCodeBase::GetDependentServices(const char16_t* service, int mustExist,
                                                      ENUM_SERVICE_STATUSW** list, DWORD* count,
                                                      HANDLE heap) {
    return Dependents(MemberChannel(this, heap), service, mustExist, list, count, heap);
}
int CServiceTarnCodeBase::FindDatabaseService(HANDLE heap, std::u16string* name, int* kind) {
    return FindDatabase(MemberChannel(this, heap), heap, name, kind);
}

TarnStatus CServiceTarnCodeBase::SetServiceStartType(const char16_t* service, DWORD startType, int mustExist,
                                                     HANDLE heap, const char16_t* displayName) {
    const Channel ch = MemberChannel(this, heap);
    Handles h;
    LSTATUS status = 0;
    if (!Open(ch, &h, service, mustExist, kStartTypeTexts, &status)) return status;
    if (!ChangeServiceConfigW(h.service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, displayName)) {
        const LSTATUS e = GetLastError();
        ch.report(UserText(kInternalError),
                  DetailText("Setup is not able to change startup mode for service \"%s\" "
                             "due to %u",
                             Narrow(service).c_str(), static_cast<unsigned>(e)));
        return e;
    }
    return 0;
}
