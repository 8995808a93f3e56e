// The system layer under the setup framework: the restart request, the version,
// the system language's English name and the date pictures of logs (the C
// locale's, which is US English), and the process heap.
//
// Everything goes through one SystemServices object so tests can put a
// recording fake in its place. Production restarts by starting the program that
// the registry value "RestartCommand" (HKLM\SOFTWARE\Dravik\Setup\System) names
// by its absolute path (run without a shell or arguments, with a plain environment);
// with none set, the request is refused (ERROR_PRIVILEGE_NOT_HELD), as a missing
// shutdown privilege is on Windows.
//
// Thread-safety: every call may be made from any thread. The heap counts calls
// under a lock. Ownership: SetSystemServicesForTest borrows its argument.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/win_types.h"

inline constexpr UINT EWX_LOGOFF = 0;
inline constexpr UINT EWX_SHUTDOWN = 1;
inline constexpr UINT EWX_REBOOT = 2;
inline constexpr UINT EWX_FORCE = 4;
inline constexpr UINT EWX_POWEROFF = 8;

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

inline constexpr DWORD LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr DWORD LOCALE_USER_DEFAULT = 0x0400;
inline constexpr DWORD LOCALE_SENGLANGUAGE = 0x1001;
inline constexpr DWORD LOCALE_SSHORTDATE = 0x001F;
inline constexpr DWORD LOCALE_SLONGDATE = 0x0020;
inline constexpr DWORD LOCALE_STIMEFORMAT = 0x1003;

inline constexpr DWORD HEAP_ZERO_MEMORY = 0x8;

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128];
};

// Asks for a restart ("flags" EWX_*; only EWX_REBOOT with or without EWX_FORCE
// is served). Returns TRUE when the request was started (the restart follows
// later), FALSE with GetLastError() set when refused.
BOOL ExitWindowsEx(UINT flags, DWORD reason);

// Fills "info" (dwOSVersionInfoSize must be set): platform 2, version 5.0.2195,
// the service-pack text from the registry value "CSDVersion" of
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion (empty when absent).
BOOL GetVersionExW(OSVERSIONINFOW* info);

// The locale texts: LOCALE_SENGLANGUAGE "English", LOCALE_SSHORTDATE "M/d/yyyy",
// LOCALE_SLONGDATE "dddd, MMMM dd, yyyy", LOCALE_STIMEFORMAT "h:mm:ss tt".
// Returns the length with the terminator (the size needed when "size" is 0),
// 0 with ERROR_INSUFFICIENT_BUFFER or ERROR_INVALID_PARAMETER.
int GetLocaleInfoW(DWORD locale, DWORD type, char16_t* buffer, int size);

// The process heap: one allocator. GetProcessHeap returns null when a test has
// made it unavailable; HeapAlloc returns null (ERROR_NOT_ENOUGH_MEMORY) at an
// injected failure.
HANDLE GetProcessHeap();
void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes);
void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, std::size_t bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);

namespace qx::win::sys {

class SystemServices {
  public:
    virtual ~SystemServices() = default;
    // Starts a restart; false with a Windows error in *error when refused.
    virtual bool RequestRestart(UINT flags, DWORD* error) = 0;
};

// Runs the program named by "RestartCommand"; refuses without one.
class ProductionSystem : public SystemServices {
  public:
    bool RequestRestart(UINT flags, DWORD* error) override;
};

// Records each request in memory and as a line "restart FLAGS" in
// log/system_calls.log of the root (so a test of a whole program can read
// them), and grants or refuses as told.
class RecordingSystem : public SystemServices {
  public:
    explicit RecordingSystem(bool grant = true) : grant_(grant) {}
    bool RequestRestart(UINT flags, DWORD* error) override;
    std::vector<UINT> requests() const;
    void set_grant(bool grant);

  private:
    mutable std::mutex mu_;
    bool grant_;
    std::vector<UINT> requests_;
};

SystemServices& CurrentSystem();
void SetSystemServicesForTest(SystemServices* system);  // null: production

// Heap fault injection: allocation number "n" from now (1 = the next) fails;
// 0 switches it off. HeapAllocCalls counts every allocation made.
void FailHeapAllocAt(int n);
int HeapAllocCalls();
// Makes GetProcessHeap return null (true) or the heap again.
void SetProcessHeapUnavailable(bool unavailable);

}  // namespace qx::win::sys
