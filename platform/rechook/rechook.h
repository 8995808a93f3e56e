// The input hook library "RecHook.dll" (libRecHook.so), linked at load time by
// setupcore and compviewer: it keeps the user away while a program it watches
// runs. Ordinal 1 is the named symbol RecHook_BlockInput.
//
// This stand-in watches the program that the caller named for the window
// (RecHook_WatchProgram) and posts message 0x401 to that window, with the
// program's exit status in wparam (128 + the signal for a death by signal),
// when the program ends. Keys and the mouse are kept away by the caller's own
// invisible window, which swallows them.
//
// Thread-safety: every call may be made from any thread; a watcher thread per
// watched program posts the message.
#pragma once

#include <sys/types.h>

#include "platform/ui/ui.h"
#include "platform/win/win_types.h"

#define QX_RECHOOK_EXPORT __attribute__((visibility("default")))

// What ordinal 1 returns when no program was named for the window, or the
// watcher cannot start: the setup code of an internal error.
inline constexpr int kRecHookNothingToWatch = 41982;
inline constexpr qx::ui::UINT kRecHookDoneMsg = 0x401;

struct RecHookOrdinal {
    int number;
    const char* symbol;
};
inline constexpr RecHookOrdinal kRecHookOrdinals[] = {{1, "RecHook_BlockInput"}};

extern "C" {
// Names the child "pid" of this process as the program behind "window"
// (replacing an earlier one). The child is never reaped here.
QX_RECHOOK_EXPORT void RecHook_WatchProgram(HWND window, pid_t pid);
// Ordinal 1. Returns 0 when the watch is in place (0x401 follows), else
// kRecHookNothingToWatch at once. "heap" and the three values are not read.
QX_RECHOOK_EXPORT int RecHook_BlockInput(HWND window, HANDLE heap, int value1, int value2, int value3);
}
