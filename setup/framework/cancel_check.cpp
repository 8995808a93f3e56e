// The message pump, setup messages, the cancel/resume check and the Exit Setup
// dialog.
#include "platform/text/text.h"
#include "setup/framework/host_policy.h"
#include "setup/framework/setup_utils.h"

using qx::setup::Code;
using qx::setup::SetupString;
namespace ui = qx::ui;

namespace {
SetupLineFilter g_line_filter = nullptr;  // set by the driver for one export call
}  // namespace

// Changes a copy of the current policy and stores it back whole, so the other settings survive.
void UseViewerMessageLines(bool viewer) {
    qx::setup::HostPolicy policy = qx::setup::CurrentHostPolicy();
    policy.bareMessageLines = viewer;
    qx::setup::SetHostPolicy(policy);
}

void SetSetupLineFilter(SetupLineFilter filter) {
    g_line_filter = filter;
}

// Without a filter the text comes back as an unchanged copy.
std::u16string FilterSetupLine(std::u16string_view text) {
    return g_line_filter ? g_line_filter(text) : std::u16string(text);
}

// A null window is a successful no-op. A window that is not a CDialog makes the cast yield null,
// and the pump then runs without a dialog.
Code PumpMessages(HWND window) {
    if (!window) return qx::setup::kOk;
    ui::PumpWaitingMessages(dynamic_cast<ui::CDialog*>(ui::CWnd::FromHandle(window)));
    return qx::setup::kOk;
}

// Takes one of two ways: a box, whose button goes to *answer, or a log line, which leaves *answer
// untouched. Callers that may run silently must therefore set *answer beforehand.
void ShowSetupMessage(const char16_t* text, const char16_t* caption, ui::UINT style, int* answer, HWND window,
                      HANDLE log) {
    if (!text) return;
    const qx::setup::HostPolicy& policy = qx::setup::CurrentHostPolicy();
    // The policy's owner is used only by hosts that do not log. A logging host without an explicit
    // window falls through to the log.
    if (!window && !policy.logMessages) window = policy.messageOwner;
    if (window) {
        int pressed = MessageBoxW(window, text, caption, style | MB_SYSTEMMODAL);
        if (answer) *answer = pressed;
        return;
    }
    if (!policy.logMessages) {
        // A host without a log shows the box on the screen rather than lose it.
        int pressed = MessageBoxW(nullptr, text, caption, style | MB_SYSTEMMODAL);
        if (answer) *answer = pressed;
        return;
    }
    // A logging host without a usable handle drops the message.
    if (log != nullptr && log != INVALID_HANDLE_VALUE) {
        std::u16string line = policy.bareMessageLines ? u"" : u"\n |SETUPCORE.DLL|  ";
        line += g_line_filter ? g_line_filter(text) : std::u16string(text);
        line += u"\r\n";
        (void)WriteSiteLog(line.c_str(), log);
    }
}

// The dialog's result is itself the returned code. Only Resume clears the flag, so after Exit
// Setup the next check asks again.
Code CheckCancelResume(CancelWindow* progress, HWND owner) {
    if (!progress || !progress->CancelRequested()) return qx::setup::kContinue;
    CCancelDlg dlg(owner ? ui::CWnd::FromHandle(owner) : nullptr);
    INT_PTR answer = dlg.DoModal();
    if (answer == static_cast<INT_PTR>(qx::setup::kContinue)) progress->ClearCancel();
    return static_cast<Code>(answer);
}

CCancelDlg::CCancelDlg(ui::CWnd* owner) : ui::CDialog(qx::setup::kCancelTemplate, owner) {}

bool CCancelDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    SetWindowTextW(SetupString(qx::setup::kCancelTemplate));
    // Each control id doubles as the id of its text. Controls that the template lacks are skipped.
    for (int id : {1193, 1000, 1001, qx::setup::kResumeButton, qx::setup::kExitSetupButton})
        if (HasControl(id)) SetDlgItemTextW(id, SetupString(static_cast<std::uint32_t>(id)));
    SetWindowPos(HWND_TOPMOST, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
    return true;
}

// Reports each command as handled, including unknown ids, and does not pass them to the base
// class. Resume and Exit Setup end the dialog with the code that CheckCancelResume returns.
bool CCancelDlg::OnCommand(ui::UINT id) {
    if (id == static_cast<ui::UINT>(qx::setup::kResumeButton)) {
        EndDialog(static_cast<int>(qx::setup::kContinue));
    } else if (id == static_cast<ui::UINT>(qx::setup::kExitSetupButton)) {
        EndDialog(static_cast<int>(qx::setup::kStop));
    } else if (id == IDCANCEL) {
        OnCancel();  // Esc does nothing
    }
    return true;
}
