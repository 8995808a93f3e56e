// The server's service start types around a removal of several packages:
// every service disabled before the first package, then set back after the
// last one, to "automatic" on a server the configuration wizard configured or,
// service by service, to the initial state of an unconfigured server. All of
// it goes through the outside service libraries "kw" and "qvsrvcs".
//
// Thread-safety: the viewer's thread only; nothing is locked.
// Ownership: the caller owns the status buffer; every library loaded here is
// freed before the call returns.
#pragma once

#include <cstdint>
#include <span>

#include "platform/ui/ui.h"
#include "platform/win/win_types.h"
#include "setup/shared/tarn_code.h"

// Service call codes.
inline constexpr int kServiceShutDown = 0;
inline constexpr int kServiceStartUp = 1;
inline constexpr int kServiceChangeState = 2;
// The requester code every service call carries.
inline constexpr DWORD kServiceRequester = 18;
// Seconds of the per-service stop time-out, stop poll and start time-out.
inline constexpr DWORD kServiceWaitS = 300;
// The start types the removal sets.
inline constexpr DWORD kStartAutomatic = 2;
inline constexpr DWORD kStartDisabled = 4;

// The configuration wizard's record of how the server was set up.
inline constexpr char16_t kConfigWizardKey[] = u"SOFTWARE\\Dravik\\Quorvane\\ConfigWizard";
inline constexpr char16_t kConfigTypeValue[] = u"ConfigType";
inline constexpr int kConfigInstall = 0;
inline constexpr int kConfigUpgrade = 1;
inline constexpr int kConfigReconfig = 2;

// One row of the unconfigured server's initial state.
struct InitialServiceState {
    const char16_t* name;
    DWORD startType;
    int stop;  // 1: stop the service; 0: start it
};
// The 28 rows in the order they are applied.
std::span<const InitialServiceState> InitialServiceStates();

// "CallServiceLibrary" with "kw" first ("qvsrvcs" first for a shut down);
// when that returns non-zero, the same call through the other library, whose
// result is returned.
TarnStatus CallServices(int code, DWORD a, DWORD b, const char16_t* buffer);

// Gives every row of the table its start type, and, when no reboot is needed,
// stops or starts the service, through "kw" only. Returns 0, 41935 when "kw"
// or one of its three per-service entries is missing (nothing done), else the
// last result other than 0 and 38503 (every row is tried).
TarnStatus RestoreServiceStates(int rebootNeeded, DWORD requester, const char16_t* buffer);

// Reads "ConfigType" (HKLM kConfigWizardKey). Returns 1 with *type 0
// ("Install"), 1 ("Upgrade") or 2 ("Reconfig"), compared without case; 0 for
// any other text, no value, another value type or a read failure.
int GetConfigType(HANDLE heap, int* type);

// The registry text reader behind GetConfigType. Returns 0 with *text (on
// "heap", terminated; the caller frees it); 41986 for a missing key or value,
// 41982 for another failure or a value that is not REG_SZ, 41980 when the heap
// refuses.
TarnStatus ReadRegistryText(HKEY root, const char16_t* keyPath, const char16_t* valueName, HANDLE heap,
                            char16_t** text);

// Before the first of "packageCount" packages: with two or more, every service
// gets start type 4 (the result does not matter).
void DisableServicesForRemoval(std::size_t packageCount);
// After the last one (same condition): the start types set back by the
// configuration type; each failure is one warning in a message box owned by
// "owner" with "caption". Returns the number of warnings shown.
int RestoreServicesAfterRemoval(std::size_t packageCount, int rebootNeeded, HWND owner,
                                const char16_t* caption);
