// The Windows-handle forms of the service control calls, as setup's service
// operations make them: open the manager, open a service, then start, stop,
// query, delete, list active dependents or change the configuration through
// the service handle, and close each handle. Every call goes to
// qx::sm::CurrentServiceManager() (the root's database, or a test's fake).
// Errors: FALSE or null with GetLastError() the Windows error (1060 no such
// service, 1056 already running, 1058 disabled, 1062 not active, 234 more data,
// 6 a handle that is not open, 87 a bad argument).
//
// Thread-safety: every call may be made from any thread; a handle is used by
// one thread at a time. Ownership: a handle belongs to the caller until
// CloseServiceHandle; closing the manager does not close its services.
#pragma once

#include "platform/sm/service_manager.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_ACTIVE = 1;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_ACCEPT_STOP = 1;
inline constexpr LSTATUS ERROR_INVALID_SERVICE_CONTROL = 1052;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

struct ENUM_SERVICE_STATUSW {
    char16_t* lpServiceName;
    char16_t* lpDisplayName;
    SERVICE_STATUS ServiceStatus;
};

// "machine" and "database" must be null (the local machine's active database).
SC_HANDLE OpenSCManagerW(const char16_t* machine, const char16_t* database, DWORD access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD access);
// "argc" and "argv" must be 0 and null: our services take no start arguments.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, const char16_t** argv);
// Only SERVICE_CONTROL_STOP is sent (1052 for another code). OUT: *status the state then.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL DeleteService(SC_HANDLE service);
// Fills "buffer" ("bytes" long) with the active dependents: the records first,
// their names after them. OUT: *needed the bytes it takes, *count the records.
// Error 234 with *needed when the buffer is too small (a null buffer with 0
// bytes asks for the size). Only SERVICE_ACTIVE is served.
BOOL EnumDependentServicesW(SC_HANDLE service, DWORD state, ENUM_SERVICE_STATUSW* buffer, DWORD bytes,
                            DWORD* needed, DWORD* count);
// Changes the start type (SERVICE_NO_CHANGE: kept) and the display name (null:
// kept); every other item must be SERVICE_NO_CHANGE or null.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                          const char16_t* binary_path, const char16_t* load_order_group, DWORD* tag_id,
                          const char16_t* dependencies, const char16_t* account, const char16_t* password,
                          const char16_t* display_name);
BOOL CloseServiceHandle(SC_HANDLE handle);
