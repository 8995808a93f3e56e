// RunDialogCommand and the message box it hands to validators.
#include "setup/wizard/command_protocol.h"

#include <exception>
#include <memory>

#include "setup/framework/module_loader.h"
#include "setup/framework/setup_utils.h"

namespace qx::wizard {

namespace ui = qx::ui;
using qx::setup::Code;

namespace {

// Process-wide: one dialog command runs at a time.
HWND g_parent = nullptr;
// Both handles are set when a command starts and not cleared when it ends, so they keep the last
// command's values.
HANDLE g_setup_log = INVALID_HANDLE_VALUE;

// Win32 functions report a missing handle either as null or as INVALID_HANDLE_VALUE, so both count
// as none.
bool ValidHandle(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// "position" is the index of the line that CopyLoggedLines is to copy up to; for a recorded Back
// "answer" stays empty.
struct Hit {
    bool found = false;
    bool back = false;
    int position = -1;
    std::u16string answer;
};

// The first line of "lines" that starts with the prefix and whose answer fits,
// or the command's BACK line, whichever comes first.
Hit Search(const LogLineList* lines, const DialogCommand& command) {
    Hit hit;
    if (!lines) return hit;
    const std::u16string back = command.name + kBackMarker;
    int position = -1, marker = 0;
    std::u16string rest;
    // "position" is carried from call to call, so a line passed over with "continue" is not found
    // again.
    while (FindLoggedLine(&position, lines, back.c_str(), command.prefix.c_str(), &rest, &marker)) {
        if (marker) {
            hit.found = hit.back = true;
            hit.position = position;
            return hit;
        }
        std::u16string answer;
        if (!(command.read_answer ? command.read_answer(rest, &answer) : AnswerOfLine(rest, &answer)))
            continue;
        // A recorded answer too long for the caller does not end the search; a later line may
        // still fit.
        if (command.answer_fits && !command.answer_fits(answer)) continue;
        hit.found = true;
        hit.position = position;
        hit.answer = std::move(answer);
        return hit;
    }
    return hit;
}

// Steps 3 to 6, which may throw.
TarnStatus Run(TarnHostContext* host, const DialogCommand& command) {
    // Runs before any line is consumed, so a failing "prepare" leaves the pending lines and the
    // silent list as they were.
    if (command.prepare) {
        TarnStatus prepared = command.prepare();
        if (prepared != qx::setup::kOk) return prepared;
    }
    HANDLE site_log = SiteLogOf(host);
    // Replay of an interrupted run: the lines before the hit and the hit go
    // into the log; the silent list loses its first line to stay in step.
    if (host->module && host->module->pending) {
        // Without a hit the pending lines stay untouched and control goes on to the page or the
        // silent list.
        Hit hit = Search(host->module->pending.get(), command);
        if (hit.found) {
            Code copied = CopyLoggedLines(&host->module->pending, hit.position, site_log, 1);
            if (copied != qx::setup::kOk) return copied;
            if (host->dialogList && !host->dialogList->empty())
                host->dialogList->erase(host->dialogList->begin());
            if (hit.back) return qx::setup::kBack;
            if (command.take_answer) command.take_answer(hit.answer);
            return qx::setup::kOk;
        }
    }
    // With a parent window the page answers, even when the host also has a silent list.
    if (host->parentWindow) return command.show_page(ui::CWnd::FromHandle(host->parentWindow));
    // Silent: only the hit goes into the log; the lines before it are dropped.
    Hit hit = Search(host->dialogList, command);
    if (hit.found) {
        // CopyLoggedLines works on a unique_ptr, so the list is taken from the host for the call
        // and given back before the error check. If the copy throws, the list is freed here and
        // the host's pointer is already null, so it is not freed twice.
        std::unique_ptr<LogLineList> list(host->dialogList);
        host->dialogList = nullptr;
        Code copied = CopyLoggedLines(&list, hit.position, site_log, 0);
        host->dialogList = list.release();
        if (copied != qx::setup::kOk) return copied;
        if (hit.back) return qx::setup::kBack;
        if (command.take_answer) command.take_answer(hit.answer);
        return qx::setup::kOk;
    }
    // The failure line is written even when a silent miss counts as success. For the components
    // "Voice" it reads "DrawCompDialog(Voice,...) fails".
    if (ValidHandle(host->setupLog)) {
        std::u16string line = command.name + u"(";
        if (command.fail_argument) line += *command.fail_argument + u",";
        line += u"...) fails\r\n";
        (void)WriteSiteLog(line.c_str(), host->setupLog);
    }
    return command.silent_miss_is_ok ? qx::setup::kOk : qx::setup::kInternalError;
}

}  // namespace

bool AnswerOfLine(std::u16string_view rest, std::u16string* answer) {
    // Searching from the end keeps parentheses inside the answer: "C:\App (x86))" gives "C:\App
    // (x86)".
    size_t close = rest.rfind(u')');
    if (close == std::u16string_view::npos) return false;
    answer->assign(rest.substr(0, close));
    return true;
}

TarnStatus RunDialogCommand(TarnHostContext* host, const DialogCommand& command) {
    try {
        // The arguments come before the host check, so refused arguments give 41981 even without a
        // host, and the remembered handles keep their earlier values.
        if (command.check_arguments && !command.check_arguments()) return qx::setup::kBadArgument;
        if (!host || !command.show_page) return qx::setup::kInternalError;
        g_parent = host->parentWindow;
        g_setup_log = host->setupLog;
        return Run(host, command);
    } catch (const std::exception&) {
        return qx::setup::kInternalError;
    }
}

void WizardMessageBox(const char16_t* text, const char16_t* caption, std::uint32_t flags,
                      std::uint32_t* answer) {
    // The caller's value goes in as the initial answer; a null "answer" starts from 0 and the
    // button pressed is dropped.
    int pressed = answer ? static_cast<int>(*answer) : 0;
    ShowSetupMessage(text, caption, flags, &pressed, g_parent, g_setup_log);
    if (answer) *answer = static_cast<std::uint32_t>(pressed);
}

HWND RememberedParentWindow() {
    return g_parent;
}
HANDLE RememberedSetupLog() {
    return g_setup_log;
}

bool IsPlainText(const char16_t* text) {
    return text && !HasLineBreak(text);
}

bool IsPlainOptionalText(const char16_t* text) {
    return !text || !HasLineBreak(text);
}

HANDLE SiteLogOf(const TarnHostContext* host) {
    if (!host || !host->module) return INVALID_HANDLE_VALUE;
    return host->module->GetLogFile();
}

}  // namespace qx::wizard
