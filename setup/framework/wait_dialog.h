// Waiting with the setup windows kept alive, and the restart. Wait runs a hidden
// modal dialog (template 1484) whose timer ends it; with -1 it asks for a
// restart on a thread of its own (ShutdownThreadProc) after one second. A
// refused restart ends the dialog too, so the caller gets 41982 instead of
// waiting forever.
//
// Thread-safety: Wait runs on the setup thread; the restart thread touches only
// the restart request and the message it posts.
#pragma once

#include "platform/ui/ui.h"
#include "setup/framework/setup_codes.h"

inline constexpr int kWaitTemplate = 1484;
inline constexpr UINT_PTR kRestartTimer = 1;  // 1000 ms
inline constexpr UINT_PTR kWaitTimer = 2;     // the given time
inline constexpr qx::ui::UINT kRestartRefusedMsg = WM_APP + 0x151;

// Returns 0 when the wait ended by its timer, 41982 otherwise (restart asked or
// refused, no timer, no thread).
qx::setup::Code Wait(int milliseconds, HWND owner);

// Asks for a restart; when it is granted, posts the quit message to "window"
// (null: the calling thread's loops). Returns the request's result (non-zero:
// started).
int ShutdownThreadProc(HWND window);
