#include "address/qxadd_fault.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/flt/kwflt.h"

namespace {

std::atomic<std::uint32_t> g_debug{0};

std::string Cut(const char* text, std::size_t chars) {
    std::string s = text != nullptr ? text : "";
    if (s.size() > chars) s.resize(chars);
    return s;
}

}  // namespace

std::string QXadd_FaultMessage(const char* function, const char* text, QXadd_tStatus status) {
    std::string name = function != nullptr ? function : "";
    std::string what = text != nullptr ? text : "";
    if (name.size() + what.size() > kQXadd_FaultJoinedChars) {
        name = Cut(name.c_str(), kQXadd_FaultNameChars);
        what = Cut(what.c_str(), kQXadd_FaultTextChars);
    }
    char buf[kQXadd_FaultMessageChars];
    std::snprintf(buf, sizeof buf, "Address Module: %s - %s, rc=%ld\n", name.c_str(), what.c_str(),
                  static_cast<long>(status));
    return buf;
}

QXadd_tStatus QXadd_FaultReport(const char* function, const char* text, QXadd_tStatus event,
                                QXadd_tStatus status) {
    KWflt_Parm parm;
    KWflt_DfltParm(&parm);
    std::string message = QXadd_FaultMessage(function, text, status);
    std::snprintf(parm.message, sizeof parm.message, "%s", message.c_str());
    KWflt_ReportEvent(kQXadd_FaultComponent, nullptr, 1, 1, event, 1, status, &parm);
    return status;
}

QXadd_tStatus QXadd_ReportLockError(unsigned long component, unsigned long event, QXadd_tStatus code,
                                    const char* text) {
    KWflt_Parm parm;
    KWflt_DfltParm(&parm);
    std::string what = Cut(text, kQXadd_FaultNameChars);
    std::snprintf(parm.message, sizeof parm.message, "%s rc=%lu", what.c_str(),
                  static_cast<unsigned long>(code));
    KWflt_ReportEvent(component, nullptr, 1, 1, event, 1, code, &parm);
    return code;
}

std::uint32_t QXadd_Debug(std::uint32_t flag) {
    std::uint32_t previous = g_debug.exchange(flag);
    if (previous != 0) {
        std::printf("ObjectModule:%s\n", "QXadd_Debug");
        std::fflush(stdout);
    }
    return previous;
}
