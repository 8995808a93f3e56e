// The progress window, the message window and their host services.
#include "setup/framework/progress_window.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "setup/framework/setup_utils.h"

using qx::setup::Code;
namespace ui = qx::ui;

namespace {

ui::CWnd* Owner(HWND window) {
    return ui::CWnd::FromHandle(window);
}

void Repaint(HWND window) {
    if (auto* d = dynamic_cast<ui::CDialog*>(ui::CWnd::FromHandle(window))) d->dirty = true;
}

}  // namespace

std::u16string CProgressBar::Paint() const {
    int width = right - left;
    if (width <= 0) return {};
    int filled = width * percentage / 100;
    std::u16string bar(static_cast<size_t>(width), u' ');
    for (int i = 0; i < filled && i < width; ++i) bar[static_cast<size_t>(i)] = u'#';
    char number[16];
    std::snprintf(number, sizeof number, "%d", percentage);
    std::u16string text;
    for (const char* p = number; *p; ++p) text += static_cast<char16_t>(*p);
    text += u'%';
    int x = (width - static_cast<int>(text.size())) / 2;
    for (size_t i = 0; i < text.size(); ++i) {
        int at = x + static_cast<int>(i);
        if (at >= 0 && at < width) bar[static_cast<size_t>(at)] = text[i];
    }
    return bar;
}

CProgressDlg::CProgressDlg(ui::CWnd* owner) : ui::CDialog(kProgressTemplate, owner) {}

bool CProgressDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    SetDlgItemTextW(IDCANCEL, qx::setup::SetupString(IDCANCEL));
    SetDlgItemTextW(kProgressSecondLine, u"");
    // The edit's inside, one step in from its frame on each side (the edit
    // then never scrolls its text).
    for (const ui::ControlState& c : controls())
        if (c.templ.id == kProgressBarControl) {
            ui::CellRect r = ui::ToCells(c.templ.x, c.templ.y, c.templ.cx, c.templ.cy);
            bar_.left = 1, bar_.top = 0, bar_.right = std::max(1, r.width - 1), bar_.bottom = r.height;
        }
    SetDlgItemTextW(kProgressBarControl, bar_.Paint());
    SetWindowPos(HWND_TOPMOST, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
    return true;
}

Code CProgressDlg::SetStatus(int percentage, const char16_t* text) {
    SetDlgItemTextW(kProgressFirstLine, text ? text : u"");
    SetPercent(percentage);
    return qx::setup::kOk;
}

void CProgressDlg::SetPercent(int percentage) {
    bar_.percentage = percentage;
    SetDlgItemTextW(kProgressBarControl, bar_.Paint());
}

void CProgressDlg::SetDetail(const char16_t* text) {
    SetDlgItemTextW(kProgressSecondLine, text ? text : u"");
}

CursorState& Cursor() {
    static CursorState state;  // the setup thread only
    return state;
}

CShowMsgDlg::CShowMsgDlg(ui::CWnd* owner) : ui::CDialog(kShowMsgTemplate, owner) {}

CShowMsgDlg::~CShowMsgDlg() {
    if (saved_cursor_) {
        --Cursor().displayCount;
        Cursor().current = *saved_cursor_;
    }
}

bool CShowMsgDlg::OnInitDialog() {
    return ui::CDialog::OnInitDialog();
}

void CShowMsgDlg::ShowText(const char16_t* text) {
    int before = Cursor().current;
    Cursor().current = kWaitCursor;
    if (!saved_cursor_) saved_cursor_ = before;
    ++Cursor().displayCount;
    SetWindowPos(HWND_TOPMOST, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
    SetDlgItemTextW(kShowMsgText, text ? text : u"");
}

TarnStatus SetProgress(int percentage, const char16_t* text, TarnHostContext* host) {
    if (!text || HasLineBreak(text) || percentage > 100 || !host) return qx::setup::kBadArgument;
    if (!host->parentWindow) return qx::setup::kOk;
    try {
        if (percentage < 0) {
            delete host->progressWindow;
            host->progressWindow = nullptr;
            Repaint(host->parentWindow);
            return qx::setup::kOk;
        }
        if (!host->progressWindow) {
            host->progressWindow = new CProgressDlg(Owner(host->parentWindow));
            if (!host->progressWindow->Create()) {
                delete host->progressWindow;
                host->progressWindow = nullptr;
                return qx::setup::kInternalError;
            }
        }
        host->progressWindow->SetStatus(percentage, text);
        ui::PumpWaitingMessages(host->progressWindow);
        return qx::setup::kOk;
    } catch (const std::exception&) {
        host->progressWindow = nullptr;
        return qx::setup::kInternalError;
    }
}

TarnStatus ShowMsg(const char16_t* text, int show, TarnHostContext* host) {
    if (!text || !host) return qx::setup::kBadArgument;
    if (!host->parentWindow) return qx::setup::kOk;
    try {
        if (show != 1) {
            delete host->messageWindow;
            host->messageWindow = nullptr;
            return qx::setup::kOk;
        }
        if (!host->messageWindow) {
            host->messageWindow = new CShowMsgDlg(Owner(host->parentWindow));
            if (!host->messageWindow->Create()) {
                delete host->messageWindow;
                host->messageWindow = nullptr;
                return qx::setup::kInternalError;
            }
        }
        host->messageWindow->ShowText(text);
        ui::PumpWaitingMessages(host->messageWindow);
        return qx::setup::kOk;
    } catch (const std::exception&) {
        host->messageWindow = nullptr;
        return qx::setup::kInternalError;
    }
}

void DestroyHostWindows(TarnHostContext* host) {
    if (!host) return;
    delete host->progressWindow;
    host->progressWindow = nullptr;
    delete host->messageWindow;
    host->messageWindow = nullptr;
}
