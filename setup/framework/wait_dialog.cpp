#include "setup/framework/wait_dialog.h"

#include <exception>
#include <thread>

#include "platform/win/sys/system.h"

namespace ui = qx::ui;

namespace {

class CWaitDlg : public ui::CDialog {
  public:
    CWaitDlg(int milliseconds, ui::CWnd* owner) : ui::CDialog(kWaitTemplate, owner), ms_(milliseconds) {}

    bool OnInitDialog() override {
        if (!ui::CDialog::OnInitDialog()) {
            EndDialog(2);
            return false;
        }
        SetWindowPos(HWND_BOTTOM, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW | SWP_HIDEWINDOW);
        ShowWindow(SW_HIDE);
        bool started = ms_ == -1 ? SetTimer(kRestartTimer, 1000) != 0
                                 : SetTimer(kWaitTimer, static_cast<ui::UINT>(ms_ < 0 ? 0 : ms_)) != 0;
        if (!started) EndDialog(2);
        return true;
    }

    void OnCancel() override {}  // Esc does not end a wait

    void OnTimer(UINT_PTR id) override {
        KillTimer(id);
        if (id == kWaitTimer) {
            EndDialog(1);
        } else if (id == kRestartTimer) {
            HWND self = GetSafeHwnd();
            try {
                std::thread([self] {
                    if (!ShutdownThreadProc(self)) PostMessageW(self, kRestartRefusedMsg, 0, 0);
                }).detach();
            } catch (const std::exception&) {
                EndDialog(2);
            }
        }
    }

    void OnMessage(ui::UINT msg, WPARAM, LPARAM) override {
        if (msg == kRestartRefusedMsg) EndDialog(2);
    }

  private:
    int ms_;
};

}  // namespace

qx::setup::Code Wait(int milliseconds, HWND owner) {
    qx::setup::Code result = qx::setup::kInternalError;
    try {
        CWaitDlg dlg(milliseconds, owner ? ui::CWnd::FromHandle(owner) : nullptr);
        if (dlg.DoModal() == 1) result = qx::setup::kOk;
    } catch (const std::exception&) {
        result = qx::setup::kInternalError;
    }
    return result;
}

int ShutdownThreadProc(HWND window) {
    BOOL ok = ExitWindowsEx(EWX_REBOOT, 0);
    if (ok) {
        if (window) {
            PostMessageW(window, WM_QUIT, 0, 0);
        } else {
            PostQuitMessage(0);
        }
    }
    return ok;
}
