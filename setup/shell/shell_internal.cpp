#include "setup/shell/shell_internal.h"

#include "setup/framework/module_loader.h"
#include "setup/framework/setup_utils.h"

namespace qx::setup::shell {

bool HasBreak(const char16_t* text) {
    return text && HasLineBreak(text);
}

bool BadRecordText(const char16_t* text) {
    if (!text) return true;
    for (const char16_t* p = text; *p; ++p) {
        if (*p == u'\r' || *p == u'\n' || *p == u',' || *p == u')') return true;
    }
    return false;
}

HANDLE SiteLogOf(TarnHostContext* host) {
    return host && host->module ? host->module->GetLogFile() : INVALID_HANDLE_VALUE;
}

Code ReplayRecord(TarnHostContext* host, const std::u16string& record) {
    if (!host || !host->module || !host->module->pending) return kContinue;
    int position = -1, marker = 0;
    std::u16string rest;
    while (FindLoggedLine(&position, host->module->pending.get(), nullptr, record.c_str(), &rest, &marker)) {
        if (rest.empty()) return CopyLoggedLines(&host->module->pending, position, SiteLogOf(host), 1);
    }
    return kContinue;
}

Code WriteRecord(TarnHostContext* host, const std::u16string& record) {
    const std::u16string line = record + u"\r\n";
    return WriteSiteLog(line.c_str(), SiteLogOf(host)) ? kOk : kLogAccess;
}

}  // namespace qx::setup::shell
