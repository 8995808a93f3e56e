// MessageBox: the box every time (mode 1), or asked once with its answer
// recorded and replayed.
#include "setup/commands/message_box_command.h"

#include <cstdio>
#include <exception>

#include "setup/framework/module_loader.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_utils.h"

using qx::setup::Code;
using qx::setup::kBadArgument;
using qx::setup::kInternalError;
using qx::setup::kLogAccess;
using qx::setup::kOk;

namespace {

std::u16string Number(long long n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%lld", n);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

bool Valid(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

HANDLE SiteLog(TarnHostContext* host) {
    return host->module ? host->module->GetLogFile() : INVALID_HANDLE_VALUE;
}

// A line of the setupcore log, through the driver's filter; failures ignored.
void NoteInSetupLog(TarnHostContext* host, const std::u16string& line) {
    if (Valid(host->setupLog)) (void)WriteSiteLog(FilterSetupLine(line).c_str(), host->setupLog);
}

// The first line of "lines" that begins with "prefix" (case-blind) and goes on
// with an answer: an optional "-", decimal digits, ")" and nothing after.
// Lines that begin with the prefix but hold no such answer are passed over.
int FindAnswer(const LogLineList* lines, const std::u16string& prefix, int* position, int* answer) {
    if (!lines) return 0;
    int at = -1, marker = 0;
    std::u16string rest;
    while (FindLoggedLine(&at, lines, nullptr, prefix.c_str(), &rest, &marker)) {
        const char16_t* cursor = rest.c_str();
        int value = 0;
        if (ReadIntField(&cursor, u')', &value) && *cursor == u'\0') {
            *position = at;
            *answer = value;
            return 1;
        }
    }
    return 0;
}

void Store(std::uint32_t* answer, int value) {
    if (answer) *answer = static_cast<std::uint32_t>(value);
}

Code AskOnce(const char16_t* text, const char16_t* caption, std::uint32_t style, std::uint32_t* answer,
             TarnHostContext* host) {
    const std::u16string prefix = MessageBoxReplayPrefix(text, caption, style);
    int position = -1, value = 0;
    if (host->module && FindAnswer(host->module->pending.get(), prefix, &position, &value)) {
        Store(answer, value);
        Code rc = CopyLoggedLines(&host->module->pending, position, SiteLog(host), 1);
        if (host->dialogList && !host->dialogList->empty())
            host->dialogList->erase(host->dialogList->begin());
        return rc;
    }
    if (host->parentWindow) {
        int pressed = 0;
        ShowSetupMessage(text, caption, style, &pressed, host->parentWindow, host->setupLog);
        Store(answer, pressed);
        const std::u16string line = prefix + Number(pressed) + u")\r\n";
        if (WriteSiteLog(line.c_str(), SiteLog(host))) return kOk;
        std::u16string message = qx::setup::SetupString(kLogAccess);
        const std::size_t at = message.find(u"%s");
        if (at != std::u16string::npos)
            message.replace(at, 2, host->componentName ? host->componentName : u"");
        MessageBoxW(host->parentWindow, message.c_str(), nullptr, MB_OK);
        return kLogAccess;
    }
    if (FindAnswer(host->dialogList, prefix, &position, &value)) {
        Store(answer, value);
        const std::u16string line = (*host->dialogList)[static_cast<std::size_t>(position)] + u"\r\n";
        host->dialogList->erase(host->dialogList->begin(), host->dialogList->begin() + position + 1);
        if (!WriteSiteLog(line.c_str(), SiteLog(host))) return kLogAccess;
        NoteInSetupLog(host, std::u16string(text) + u"\r\n");
        return kOk;
    }
    NoteInSetupLog(host, u"MessageBox(" + std::u16string(text) + u",SHOW_ONCEONLY...) fails\r\n");
    return kInternalError;
}

}  // namespace

std::u16string MessageBoxReplayPrefix(const char16_t* text, const char16_t* caption, std::uint32_t style) {
    std::u16string prefix = u"MessageBox(";
    prefix += text ? text : u"";
    prefix += u",";
    if (caption) prefix += caption;
    prefix += u",";
    prefix += Number(style);
    return prefix + u",";
}

TarnStatus MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t style,
                      std::uint32_t* answer, int mode, TarnHostContext* host) {
    if (!text) return kBadArgument;
    if (!host) return kInternalError;
    try {
        if (mode == kMessageBoxShowAlways) {
            if (host->parentWindow) {
                int pressed = 0;
                ShowSetupMessage(text, caption ? caption : host->componentName, style, &pressed,
                                 host->parentWindow, host->setupLog);
                Store(answer, pressed);
            } else {
                ShowSetupMessage(text, nullptr, style, nullptr, nullptr, host->setupLog);
            }
            return kOk;
        }
        if (HasLineBreak(text) || HasLineBreak(caption)) return kBadArgument;
        return AskOnce(text, caption, style, answer, host);
    } catch (const std::exception&) {
        return kInternalError;
    }
}
