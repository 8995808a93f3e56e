// The trace monitor "window": the transfer agent shows trace lines that the
// messaging libraries send it with WM_COPYDATA. On Linux the window is an
// AF_UNIX datagram socket that the monitor binds (normally in run/ of the
// root); a sender holds an HWND opened on that socket's path and every
// SendMessageTimeoutW(WM_COPYDATA) becomes one datagram
// (docs/formats/monitor_trace.md):
//   u32 wParam (little-endian), u32 dwData (the sender's thread id),
//   then cbData bytes of lpData (UTF-16LE text with its terminator).
// A monitor that stops reading fills its queue; a send then waits for room at
// most the call's time-out and fails with ERROR_TIMEOUT.
//
// Thread-safety: SendMessageTimeoutW may be called on one HWND from many
// threads at once (each datagram is one send). Ownership: an HWND from
// OpenMonitorWindow belongs to its opener until CloseMonitorWindow, which no
// sender may overlap.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/win_types.h"

struct HWND__;
using HWND = HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

inline constexpr unsigned kWM_COPYDATA = 74;
inline constexpr unsigned WM_COPYDATA = kWM_COPYDATA;
inline constexpr unsigned SMTO_ABORTIFHUNG = 0x0002;

// Named limit: bytes of one datagram's data (a 4096-unit text with room to spare).
inline constexpr std::size_t kMaxCopyDataBytes = 16384;

struct COPYDATASTRUCT {
    std::uintptr_t dwData;
    DWORD cbData;
    const void* lpData;
};

// Sends "msg" to "window" and waits at most "timeout_ms" for it to be taken.
// Only WM_COPYDATA (lParam a COPYDATASTRUCT*) is carried; "flags" is accepted.
// Returns non-zero when sent (OUT *result, when given, 1); 0 otherwise, with
// the thread's last error ERROR_INVALID_WINDOW_HANDLE (null window),
// ERROR_INVALID_PARAMETER (another message, a bad structure, data above
// kMaxCopyDataBytes), ERROR_TIMEOUT (no room in time) or ERROR_BROKEN_PIPE
// (nobody bound to the socket).
std::intptr_t SendMessageTimeoutW(HWND window, unsigned msg, WPARAM wparam, LPARAM lparam, unsigned flags,
                                  unsigned timeout_ms, std::uintptr_t* result);

namespace qx::win {

// Opens a sender on the monitor socket "path" (absolute, or relative to the
// root's run/). Returns null when the path is too long or no socket can be made.
HWND OpenMonitorWindow(const std::string& path);
void CloseMonitorWindow(HWND window);

// Tests only: while non-zero, every send waits at most this many ms (0 restores).
void SetMonitorSendTimeoutCapForTesting(unsigned cap_ms);

}  // namespace qx::win
