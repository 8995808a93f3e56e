// Running a program with the keyboard and mouse kept away until an input hook
// says its work is done: ExecuteWithInputBlocked (host entry 26, also word 13
// of the uninstall service table) and its invisible modal dialog
// CInputBlockDlg (template 1484). The hook is "RecHook.dll" ordinal 1 (the
// stand-in platform/rechook), linked at load time.
//
// Thread-safety: the setup thread runs the dialog's loop; the hook reaches the
// dialog only through the message it posts.
#pragma once

#include "platform/ui/ui.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

inline constexpr int kInputBlockTemplate = 1484;
inline constexpr qx::ui::UINT kHookDoneMsg = WM_USER + 1;    // wparam: the result
inline constexpr qx::ui::UINT kAttachHookMsg = WM_USER + 2;  // posted to itself at start

// The hook: (dialog window, process heap, first, second, third value). 0: it
// is in place and will post kHookDoneMsg; any other value: it is the result.
using InputHookFn = int (*)(HWND window, HANDLE heap, int hook1, int hook2, int hook3);

// The invisible dialog the hook attaches to. Every key typed while it is up is
// swallowed; Esc does nothing. Ends with 41982 when its start fails, the
// hook's non-zero answer, or kHookDoneMsg's wparam.
class CInputBlockDlg : public qx::ui::CDialog {
  public:
    CInputBlockDlg(qx::ui::CWnd* owner, int hook1, int hook2, int hook3);
    bool OnInitDialog() override;
    void OnCancel() override {}
    void OnClose() override {}
    void OnMessage(qx::ui::UINT msg, WPARAM wparam, LPARAM lparam) override;

    // The program the run started (its process id), which RecHook watches.
    void SetProgram(int pid) { program_ = pid; }

    // Tests: the hook to call instead of RecHook's (null: RecHook's).
    static void SetHookForTest(InputHookFn hook);

  private:
    int hook3_, hook1_, hook2_;  // the order the values are kept in
    int program_ = 0;
};

// Returns 41981 for a null command line, a first or second value of 0, or a
// line break in the command line or folder; the cancel check's answer (41930);
// 41982 when the parent cannot be put into the topmost layer or the dialog
// fails; the program start's code (41986 missing program, 41936 missing
// folder, 41982) with no dialog; else the hook's result. With a parent and
// "keepOwnerOrder" 0 the parent is raised to the topmost layer for the run and
// taken out of it after, whatever the result.
TarnStatus ExecuteWithInputBlocked(const char16_t* commandLine, const char16_t* workingFolder, int hook1,
                                   int hook2, int hook3, int keepOwnerOrder, HWND parentWindow,
                                   CProgressDlg* progressWindow, CShowMsgDlg* messageWindow);
