// Window order and enabled state: a terminal has one layer and gives input to
// the window in front, so these only check that the window lives.
#include <atomic>

#include "platform/ui/ui.h"

namespace {
std::atomic<bool> g_fail_set_window_pos{false};
}

bool SetWindowPos(HWND window, HWND /*insert_after*/, int, int, int, int, qx::ui::UINT /*flags*/) {
    if (g_fail_set_window_pos.load()) return false;
    return qx::ui::CWnd::FromHandle(window) != nullptr;
}

bool EnableWindow(HWND window, bool /*enable*/) {
    return qx::ui::CWnd::FromHandle(window) != nullptr;
}

void qx::ui::FailSetWindowPosForTest(bool fail) {
    g_fail_set_window_pos.store(fail);
}
