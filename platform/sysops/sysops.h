// The system-operations libraries' entry points, shared by the libraries and
// their callers (who bind them by name with GetProcAddress): "kw" and
// "qvsrvcs" (process check and service control), "kwsusd" (the application
// shutdown list) and "log" (the setup log, loaded from a package's folder).
// Each library is a shared object named by the library name rule (libkw.so,
// libqvsrvcs.so, libkwsusd.so, liblog.so) exporting only these names.
//
// Values the callers leave to us:
//  - "code" (18 from every service and process call) names the calling
//    subsystem; it is accepted and not interpreted. "text" (a version text or
//    empty) is accepted and not interpreted.
//  - 0 is success; 38503 (KWsop_kAlreadyInState) means the service already was
//    in the asked state (running, stopped, or of that start type); anything
//    else is a Windows error (1060 no such service, 1058 disabled, 1053 the
//    time-out passed, 87 a bad argument).
//  - Shut-down values: the first is a time-out in seconds, the second the poll
//    interval in seconds; looks are made at least once a second whatever the
//    interval, so a long interval (300 from the component viewer) never makes
//    the caller wait past the service's end by more than a second.
//  - Start-up time-out: seconds (300 from the component viewer).
//  - Group calls act on the services listed for the library in the registry:
//    kSysOpsKey\ServiceLibraries\LIB, multi-string "Services" in shut-down order;
//    KWsop_ShutDown stops them in that order (the value is the time-out, the 1
//    the poll interval), KWsop_StartUp starts them in the reverse order (the
//    value is the time-out), KWsop_ChangeState gives each the start type. The
//    first result other than 0 and 38503 ends the walk and is returned.
//  - Shutdown lists: kSysOpsKey\ShutdownLists\ID, multi-string "Applications";
//    application information: kSysOpsKey\Applications\NAME, "Description" and
//    "ServiceLibrary" (texts) and "Flag" (DWORD; 1 = the application is a
//    server service group, 0 = a desktop tool; passed on, not used here).
//    A missing list or application is 1168 (not found).
//  - Log: the location is a folder (Windows or Linux path); the reference is 1;
//    "level" and "code" are written as numbers. Line format in
//    docs/formats/setup_log.md.
//
// Thread-safety: every entry point may be called from any thread.
// Ownership: no entry point keeps a pointer it was given.
#pragma once

#include <string>
#include <vector>

#include "platform/win/win_types.h"

#define KWSOP_EXPORT extern "C" __attribute__((visibility("default")))

inline constexpr int KWsop_kAlreadyInState = 38503;
inline constexpr LSTATUS ERROR_SERVICE_REQUEST_TIMEOUT = 1053;

inline constexpr char16_t kSysOpsKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\SysOps";

// ---- kw, qvsrvcs ----
// OUT: *first the pid of one such process (0: none), *count how many run.
KWSOP_EXPORT int KWsop_FindProcess(const char16_t* process_name, HANDLE heap, int code, const char16_t* text,
                                   DWORD* first, DWORD* count);
KWSOP_EXPORT int KWsop_StartUpIndividualService(const char16_t* service, DWORD timeout_s, int code,
                                                const char16_t* text);
KWSOP_EXPORT int KWsop_ShutDownIndividualService(const char16_t* service, DWORD timeout_s, DWORD poll_s,
                                                 int code, const char16_t* text);
KWSOP_EXPORT int KWsop_ChangeStateIndividualService(const char16_t* service, DWORD start_type, int code,
                                                    const char16_t* text);
KWSOP_EXPORT int KWsop_ShutDown(DWORD value, DWORD poll_s, WORD code, const char16_t* text);
KWSOP_EXPORT int KWsop_StartUp(DWORD value, WORD code, const char16_t* text);
KWSOP_EXPORT int KWsop_ChangeState(DWORD start_type, WORD code, const char16_t* text);

using KWsop_tFindProcess = decltype(&KWsop_FindProcess);
using KWsop_tStartUpIndividualService = decltype(&KWsop_StartUpIndividualService);
using KWsop_tShutDownIndividualService = decltype(&KWsop_ShutDownIndividualService);
using KWsop_tChangeStateIndividualService = decltype(&KWsop_ChangeStateIndividualService);
using KWsop_tShutDown = decltype(&KWsop_ShutDown);
using KWsop_tStartUp = decltype(&KWsop_StartUp);
using KWsop_tChangeState = decltype(&KWsop_ChangeState);

// ---- kwsusd ----
// OUT: "applications", the list's names in shut-down order (replaced).
KWSOP_EXPORT int KWsop_GetAppShutdownList(const std::u16string& list_id,
                                          std::vector<std::u16string>& applications);
KWSOP_EXPORT int KWsop_GetAppInfo(const std::u16string& application, std::u16string& description,
                                  std::u16string& service_library, DWORD& flag);
using KWsop_tGetAppShutdownList = decltype(&KWsop_GetAppShutdownList);
using KWsop_tGetAppInfo = decltype(&KWsop_GetAppInfo);

// ---- log ----
// Returns 0 with *reference when "log_location" is an existing folder, else 3.
KWSOP_EXPORT int KWsop_GetRefIDWithLogLoc(DWORD* reference, const char16_t* log_location);
// Appends "message" ("length" units; zero units separate its parts, trailing
// ones are dropped) as one line to setup.log in "log_location". Returns 0, or a
// Windows error when the line could not be written (callers ignore it).
KWSOP_EXPORT int KWsop_LogMsgForISWithLogLoc(DWORD reference, WORD code, int reserved,
                                             const char16_t* version, WORD level, WORD length,
                                             const char16_t* message, const char16_t* log_location);
using KWsop_tGetRefIDWithLogLoc = decltype(&KWsop_GetRefIDWithLogLoc);
using KWsop_tLogMsgForISWithLogLoc = decltype(&KWsop_LogMsgForISWithLogLoc);
