// CServiceTarnCodeBase: the layer a patch package's script object inherits for
// its work on services: start, stop (alone, with a companion, then delete),
// the active dependents and the start type, either through the service
// control manager (platform/sm) or through the "kw" service library; security
// auditing switched off around the install; the database engine's service;
// and the platform's service groups through their own service libraries.
//
// Each service operation has a member form, reporting through ReportError and
// waiting through KWWait, and a free form of the same name, reporting through
// ReportCallbackError and waiting through WaitReported of an uninstall table,
// for a package's callbacks. A report is one user text of the host string
// table with an English detail carrying the system error.
//
// Polls of a pending service end after ServicePollLimitMs(); a stop is done
// only when the service is stopped, and a service library's result counts
// only when it is 0 or 38503 (already in that state).
//
// Thread-safety: the installer's thread. The audit state saved in phase 1 is
// kept per object in a process-wide table under a lock.
// Ownership: every handle and library an operation opens is closed before it
// returns; GetDependentServices' list is the caller's, on its heap.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sm/service_handles.h"
#include "platform/win/security/audit_policy.h"
#include "setup/pkghelper/derived_tarn_code.h"
#include "setup/shared/uninstall_services.h"

// The setting that bounds every poll of a pending service: a DWORD in
// milliseconds under HKLM kServicePollKey; kDefaultServicePollLimitMs when it
// is absent or 0.
inline constexpr char16_t kServicePollKey[] = u"Software\\Dravik\\Setup";
inline constexpr char16_t kServicePollValue[] = u"ServicePollLimitMs";
inline constexpr std::uint32_t kDefaultServicePollLimitMs = 300000;
std::uint32_t ServicePollLimitMs();

inline constexpr TarnStatus kServiceLibraryMissing = 41935;
inline constexpr TarnStatus kCannotStartService = 41975;
inline constexpr TarnStatus kCannotStopService = 41994;
inline constexpr TarnStatus kCannotDeleteService = 41995;

// Every operation: "mustExist" 1 makes a missing service a failure (1060,
// reported); with 0 a missing service returns 0 silently. Returns 0 or the
// error, each failure reported once (41935 never is).

// Through "kw": the library's own start with "timeOutS"; 41935 without the
// library or its entry; 41975 (reported) for a result other than 0 and 38503.
TarnStatus StartServiceThroughLibrary(const char16_t* service, int mustExist, DWORD timeOutS, HANDLE heap,
                                      UninstallServiceTable* context);
// The library's stop with "first" (time-out, s) and "second" (poll, s); 41994
// for a result other than 0 and 38503.
TarnStatus StopServiceThroughLibrary(const char16_t* service, int mustExist, DWORD first, DWORD second,
                                     HANDLE heap, UninstallServiceTable* context);
// 0 once running; 13 for another state after the start; 41975 when the poll
// limit passes while the start is pending.
TarnStatus StartServiceDirect(const char16_t* service, int mustExist, HANDLE heap,
                              UninstallServiceTable* context);
// 0 once stopped; 41994 for another final state or when the poll limit passes.
TarnStatus StopServiceDirect(const char16_t* service, int mustExist, HANDLE heap,
                             UninstallServiceTable* context);
// Stops "companion" and "service" together; 0 only when both are stopped.
TarnStatus StopServiceAndDependent(const char16_t* service, const char16_t* companion, int mustExist,
                                   HANDLE heap, UninstallServiceTable* context);
// Stops, then deletes: a service that did not stop is reported (41994) and
// left in place.
TarnStatus StopAndDeleteService(const char16_t* service, int mustExist, HANDLE heap,
                                UninstallServiceTable* context);
// OUT: *list (null when none; freed by the caller on "heap"), *count.
TarnStatus GetDependentServices(const char16_t* service, int mustExist, ENUM_SERVICE_STATUSW** list,
                                DWORD* count, HANDLE heap, UninstallServiceTable* context);

// Auditing of logon, account management and policy change on or off, then
// the mode; the policy's status (0 success).
NTSTATUS SetSecurityAudit(bool on);
// STATUS_INVALID_PARAMETER (nothing changed) for a category at or past the
// policy's count or options without bit 1, 2 or 4.
NTSTATUS SetAuditCategory(LSA_HANDLE policy, DWORD category, DWORD options);

// OUT: *name, the engine name without its suffix; *kind 1 (SQL Anywhere,
// "EngineName") or 0 (SQL Server, "ServerName"). 41982 for a value without
// its suffix or shorter than 8; else 0 or the registry error.
TarnStatus GetDatabaseEngineName(HANDLE heap, std::u16string* name, int* kind);
// 1 when decided (*name, *kind set: kind -1 with the computer name when
// neither engine's service exists), 0 after a report.
int FindDatabaseService(HANDLE heap, std::u16string* name, int* kind, UninstallServiceTable* context);
// One service library's group call: mode 2 change state, 0 shut down, else
// start up. 41935 without the library or any of its six entries.
TarnStatus CallServiceLibrary(const char16_t* library, int mode, DWORD a, DWORD b, const char16_t* c);
// Every application of shutdown list "100" through its service library: in
// list order for mode 0, reversed for others; the first non-zero result.
TarnStatus ControlApplicationServices(int mode, DWORD a, DWORD b, const char16_t* c);

class CServiceTarnCodeBase : public CDERIVED_TarnCodeBase {
  public:
    CServiceTarnCodeBase() = default;
    // Puts back an audit state saved by phase 1 that phase 2 did not restore.
    ~CServiceTarnCodeBase() override;

    // Saves the audit state, then switches auditing off.
    TarnStatus InstallPhase1() override;
    // Puts back the state phase 1 saved (0 when none was saved).
    TarnStatus InstallPhase2() override;

    TarnStatus StartServiceThroughLibrary(const char16_t* service, int mustExist, DWORD timeOutS,
                                          HANDLE heap);
    TarnStatus StopServiceThroughLibrary(const char16_t* service, int mustExist, DWORD first, DWORD second,
                                         HANDLE heap);
    TarnStatus StartServiceDirect(const char16_t* service, int mustExist, HANDLE heap);
    TarnStatus StopServiceDirect(const char16_t* service, int mustExist, HANDLE heap);
    TarnStatus StopServiceAndDependent(const char16_t* service, const char16_t* companion, int mustExist,
                                       HANDLE heap);
    TarnStatus StopAndDeleteService(const char16_t* service, int mustExist, HANDLE heap);
    TarnStatus GetDependentServices(const char16_t* service, int mustExist, ENUM_SERVICE_STATUSW** list,
                                    DWORD* count, HANDLE heap);
    // A null "displayName" keeps the display name.
    TarnStatus SetServiceStartType(const char16_t* service, DWORD startType, int mustExist, HANDLE heap,
                                   const char16_t* displayName);
    // 0, or 41982 (reported) when the policy refuses.
    TarnStatus KWSetAudit(bool on, HANDLE heap);
    // KWSetAudit(off) when the installed version equals the package's; else 0.
    TarnStatus AuditOffForSameVersion(HANDLE heap);
    int FindDatabaseService(HANDLE heap, std::u16string* name, int* kind);

  private:
    // Writes the saved audit state back and forgets it; 0 when none was saved.
    TarnStatus RestoreAudit(HANDLE heap);
};
