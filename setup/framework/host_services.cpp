// Check points, the component count and the uninstall shutdown registration:
// the host services that read and write the running package's site history log.
#include <cstdio>
#include <exception>

#include "setup/framework/host_context.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_utils.h"

using qx::setup::Code;

namespace {

Code CancelCheck(TarnHostContext* host) {
    return CheckCancelResume(host->progressWindow, host->parentWindow);
}

HANDLE LogOf(TarnHostContext* host) {
    return host->module ? host->module->logFile : INVALID_HANDLE_VALUE;
}

// Finds the replay line that is exactly "key" (case-blind; a line that only
// begins with it is passed over) and carries the lines up to it into the log.
// Returns 0 when found and carried, 41988 when a write failed, 41982 when the
// line is not there (the list unchanged).
Code ReplayExactLine(TarnHostContext* host, const std::u16string& key) {
    if (!host->module || !host->module->pending) return qx::setup::kInternalError;
    LogLineList* lines = host->module->pending.get();
    int position = -1, marker = 0;
    std::u16string rest;
    while (FindLoggedLine(&position, lines, nullptr, key.c_str(), &rest, &marker)) {
        if (rest.empty()) return CopyLoggedLines(&host->module->pending, position, LogOf(host), 1);
    }
    return qx::setup::kInternalError;
}

std::u16string Ascii(const char* s) {
    std::u16string out;
    for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

std::u16string CheckPointKey(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "%s(%d)", "CheckPoint", number);
    return Ascii(text);
}

}  // namespace

TarnStatus CheckPoint(int number, TarnHostContext* host) {
    if (!host) return qx::setup::kInternalError;
    try {
        std::u16string line = CheckPointKey(number) + u"\r\n";
        return WriteSiteLog(line.c_str(), LogOf(host)) ? qx::setup::kOk : qx::setup::kLogAccess;
    } catch (const std::exception&) {
        return qx::setup::kInternalError;
    }
}

TarnStatus QueryCheckPoint(int number, TarnHostContext* host) {
    if (!host) return qx::setup::kInternalError;
    try {
        Code answer = CancelCheck(host);
        if (answer != qx::setup::kContinue) return answer;
        return ReplayExactLine(host, CheckPointKey(number));
    } catch (const std::exception&) {
        return qx::setup::kInternalError;
    }
}

TarnStatus GetComponentCount(int* count, int* index, TarnHostContext* host) {
    if (!count || !index) return qx::setup::kBadArgument;
    if (!host) return qx::setup::kInternalError;
    try {
        Code answer = CancelCheck(host);
        if (answer != qx::setup::kContinue) return answer;
        *count = host->packageCount;
        *index = host->packageIndex;
        return qx::setup::kOk;
    } catch (const std::exception&) {
        return qx::setup::kInternalError;
    }
}

TarnStatus UnInstShutDown(TarnHostContext* host) {
    if (!host) return qx::setup::kInternalError;
    try {
        Code answer = CancelCheck(host);
        if (answer != qx::setup::kContinue) return answer;
        const std::u16string key = u"UnInstShutDown()";
        if (host->module && host->module->pending) {
            Code replayed = ReplayExactLine(host, key);
            if (replayed != qx::setup::kInternalError) return replayed;
        }
        std::u16string line = key + u"\r\n";
        return WriteSiteLog(line.c_str(), LogOf(host)) ? qx::setup::kOk : qx::setup::kLogAccess;
    } catch (const std::exception&) {
        return qx::setup::kInternalError;
    }
}
