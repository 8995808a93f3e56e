// CustomDialog.
#include "setup/wizard_pages/custom_dialog.h"

#include <exception>

#include "platform/text/text.h"
#include "setup/framework/setup_utils.h"

namespace qx::wizard {

std::u16string CustomDialogKey(int number) {
    return u"CustomDialog" + qx::text::FormatInt(number) + u"(";
}

namespace {

// Works only for a silent run: a parent window or a missing answer list gives 41982 before any
// search. The list is only read, so nothing is consumed.
TarnStatus Lookup(int number, char16_t* answer, int size, const TarnHostContext* host) {
    if (!host || host->parentWindow || !host->dialogList) return qx::setup::kInternalError;
    const std::u16string key = CustomDialogKey(number);
    int position = -1, marker = 0;
    std::u16string rest;
    // The "(" ends the key, so dialog 1 never takes the line of dialog 12.
    if (!FindLoggedLine(&position, host->dialogList, nullptr, key.c_str(), &rest, &marker))
        return qx::setup::kInternalError;
    const std::u16string& line = (*host->dialogList)[static_cast<size_t>(position)];
    // The terminator needs a place too: a line of 17 characters fits a size of 18, while 17 gives
    // 41900 with the buffer untouched.
    if (line.size() >= static_cast<size_t>(size)) return kAnswerTooLong;
    std::char_traits<char16_t>::copy(answer, line.c_str(), line.size() + 1);
    return qx::setup::kOk;
}

}  // namespace

TarnStatus CustomDialog(int number, char16_t* answer, int size, TarnHostContext* host) {
    // Returns before the logging below, so a refused buffer leaves no failure line.
    if (!answer || size <= 0) return qx::setup::kBadArgument;
    TarnStatus result = qx::setup::kInternalError;
    try {
        result = Lookup(number, answer, size, host);
    } catch (const std::exception&) {
        result = qx::setup::kInternalError;
    }
    // Covers 41900 as well as 41982. Without a host or an open setupcore log the status is the
    // only report.
    if (result != qx::setup::kOk && host && host->setupLog && host->setupLog != INVALID_HANDLE_VALUE) {
        const std::u16string line = u"CustomDialog" + qx::text::FormatInt(number) + u"(...) fails\r\n";
        (void)WriteSiteLog(line.c_str(), host->setupLog);
    }
    return result;
}

}  // namespace qx::wizard
