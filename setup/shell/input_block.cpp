// The blocked program run and its invisible dialog.
#include "setup/shell/input_block.h"

#include <exception>
#include <memory>

#include "platform/rechook/rechook.h"
#include "platform/ui/backend.h"
#include "platform/win/process/process.h"
#include "platform/win/sys/system.h"
#include "setup/discovery/execute.h"
#include "setup/framework/setup_utils.h"

namespace ui = qx::ui;
using qx::setup::kBadArgument;
using qx::setup::kContinue;
using qx::setup::kInternalError;

namespace {

HWND const kNotTopmost = reinterpret_cast<HWND>(-2);
constexpr unsigned kShowNormal = 1;
InputHookFn g_test_hook = nullptr;

bool BadHookArguments(const char16_t* commandLine, const char16_t* folder, int hook1, int hook2) {
    return !commandLine || hook1 == 0 || hook2 == 0 || HasLineBreak(commandLine) ||
           (folder && HasLineBreak(folder));
}

// Enables the parent, changes its layer, disables it again. Returns the
// layer call's result.
bool SetParentLayer(HWND parent, HWND layer) {
    (void)EnableWindow(parent, true);
    const bool ok = SetWindowPos(parent, layer, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    (void)EnableWindow(parent, false);
    return ok;
}

}  // namespace

CInputBlockDlg::CInputBlockDlg(ui::CWnd* owner, int hook1, int hook2, int hook3)
    : ui::CDialog(kInputBlockTemplate, owner), hook3_(hook3), hook1_(hook1), hook2_(hook2) {}

void CInputBlockDlg::SetHookForTest(InputHookFn hook) {
    g_test_hook = hook;
}

bool CInputBlockDlg::OnInitDialog() {
    if (!ui::CDialog::OnInitDialog()) {
        EndDialog(static_cast<int>(kInternalError));
        return false;
    }
    swallow_keys = true;
    ShowWindow(SW_HIDE);
    SetWindowPos(HWND_BOTTOM, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW | SWP_HIDEWINDOW);
    if (!PostMessageW(GetSafeHwnd(), kAttachHookMsg, 0, 0)) EndDialog(static_cast<int>(kInternalError));
    return true;
}

void CInputBlockDlg::OnMessage(ui::UINT msg, WPARAM wparam, LPARAM) {
    if (msg == kAttachHookMsg) {
        HWND self = GetSafeHwnd();
        if (program_ > 0) RecHook_WatchProgram(self, program_);
        InputHookFn hook = g_test_hook ? g_test_hook : &RecHook_BlockInput;
        const int r = hook(self, GetProcessHeap(), hook1_, hook2_, hook3_);
        if (r != 0) EndDialog(r);
    } else if (msg == kHookDoneMsg) {
        // What was typed while the program ran was meant for nothing here.
        ui::CurrentBackend().DiscardInput();
        EndDialog(static_cast<int>(wparam));
    }
}

TarnStatus ExecuteWithInputBlocked(const char16_t* commandLine, const char16_t* workingFolder, int hook1,
                                   int hook2, int hook3, int keepOwnerOrder, HWND parentWindow,
                                   CProgressDlg* progressWindow, CShowMsgDlg* messageWindow) {
    if (BadHookArguments(commandLine, workingFolder, hook1, hook2)) return kBadArgument;
    const bool layered = parentWindow && keepOwnerOrder == 0;
    TarnStatus result = kInternalError;
    try {
        TarnStatus answer = CheckCancelResume(progressWindow, parentWindow);
        if (answer != kContinue) return answer;
        bool failed = false;
        if (layered && !SetParentLayer(parentWindow, HWND_TOPMOST)) {
            failed = true;
            result = kInternalError;
        }
        if (!failed) {
            std::unique_ptr<qx::win::process::Process> child;
            TarnStatus started = ExecuteProcess(commandLine, workingFolder, 0, kShowNormal, parentWindow,
                                                progressWindow, messageWindow, nullptr, nullptr, &child);
            if (started != 0) {
                result = started;
            } else {
                CInputBlockDlg dlg(parentWindow ? ui::CWnd::FromHandle(parentWindow) : nullptr, hook1, hook2,
                                   hook3);
                if (child) dlg.SetProgram(child->pid());
                const INT_PTR r = dlg.DoModal();
                result = r == -1 ? kInternalError : static_cast<TarnStatus>(r);
                if (child) (void)child->Wait(0);  // reaps a program that has ended
            }
        }
    } catch (const std::exception&) {
        result = kInternalError;
    }
    if (layered) (void)SetParentLayer(parentWindow, kNotTopmost);
    return result;
}
