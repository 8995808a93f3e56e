// Trace lines to the monitor and fault reports to the fault reporter.
#include <cstdarg>
#include <string>

#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/base/thread_id.h"
#include "platform/flt/kwflt.h"
#include "platform/text/text.h"

using qx::transfer::Format;
using qx::transfer::Narrow;
using qx::transfer::ReportText;
using qx::transfer::VFormat;

HWND MonitorClass = nullptr;

namespace {

void SendToMonitor(HWND monitor, unsigned long module, const std::u16string& text) {
    COPYDATASTRUCT data{};
    data.dwData = static_cast<std::uintptr_t>(qx::CurrentThreadId());
    data.cbData = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    data.lpData = text.c_str();
    std::uintptr_t result = 0;
    SendMessageTimeoutW(monitor, WM_COPYDATA, module, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                        kQXmtaMonitorTimeoutMs, &result);
}

void TraceText(unsigned long module, const std::string& text) {
    HWND monitor = MonitorClass;
    if (monitor == nullptr) return;
    SendToMonitor(monitor, module, ReportText(text));
}

// The event record of every report: component "MTA", all else zero.
KWflt_EventRecord MtaEventRecord() {
    KWflt_EventRecord record;
    KWflt_ClearEventRecord(&record);
    KWflt_SetEventRecord(&record, u"MTA", nullptr);
    return record;
}

// The parameter record's three text words: the one at byte 16 is text1, at
// byte 24 text2, at byte 28 text3.
void Report(unsigned long module, unsigned long event, unsigned long severity, unsigned long status,
            const char16_t* at16, const char16_t* at24, const char16_t* at28) {
    KWflt_EventRecord record = MtaEventRecord();
    KWflt_Parm parm;
    KWflt_DfltParm(&parm);
    parm.text1 = at16;
    parm.text2 = at24;
    parm.text3 = at28;
    KWflt_ReportEvent(module, &record, 1, 1, event, severity, status, &parm);
}

bool IsExceptionEvent(unsigned long event) {
    return event == QXmta_kEvException || event == QXmta_kEvExceptionCaught;
}

}  // namespace

extern "C" {

void QXmta_vTrace(unsigned long module, const char* format, ...) {
    if (MonitorClass == nullptr) return;
    try {
        va_list args;
        va_start(args, format);
        std::string text = VFormat(format, args);
        va_end(args);
        TraceText(module, text);
    } catch (...) {
    }
}

void QXmta_vFault(unsigned long module, unsigned long event, unsigned long severity, unsigned long status,
                  const char16_t* function, const char16_t* step, const char* format, ...) {
    const char16_t* fn = function != nullptr ? function : u"unknown";
    const char16_t* st = step != nullptr ? step : u"unknown";
    try {
        std::string text;
        if (format != nullptr) {
            va_list args;
            va_start(args, format);
            std::string arguments = VFormat(format, args);
            va_end(args);
            text = Format("%s, rc=%lu, %s(%s)", Narrow(fn).c_str(), status, Narrow(st).c_str(),
                          arguments.c_str());
        } else {
            text = Format("%s, rc=%lu, %s", Narrow(fn).c_str(), status, Narrow(st).c_str());
        }
        std::u16string wide = ReportText(text);
        QXmta_vTrace(module,
                     IsExceptionEvent(event) ? "fault report: exception in %s" : "fault report: error in %s",
                     qx::text::ToUtf8(wide).c_str());
        Report(module, event, severity, status, nullptr, nullptr, wide.c_str());
    } catch (...) {
        try {
            QXmta_vTrace(QXmta_kModGeneral, "exception when fault logging");
            Report(module, event, severity, status, nullptr, nullptr, fn);
        } catch (...) {
        }
    }
}

void QXmta_vNDNFault(unsigned long module, unsigned long event, unsigned long severity, unsigned long status,
                     const char16_t* function, const char16_t* step, int count, const char16_t* text1,
                     const char16_t* text2, const char16_t* text3) {
    if (count < 0 || count > 3 || function == nullptr || step == nullptr) return;
    try {
        std::string fn = Narrow(function);
        std::string st = Narrow(step);
        QXmta_vTrace(module, "fault report: error in %s",
                     Format("%s,%lu,%s()", fn.c_str(), status, st.c_str()).c_str());
        std::u16string first;
        const char16_t* at16 = nullptr;
        const char16_t* at24 = nullptr;
        const char16_t* at28 = nullptr;
        if (count >= 1) {
            first = ReportText(Format("%s(%s(%s))", fn.c_str(), st.c_str(), Narrow(text1).c_str()));
            at24 = first.c_str();
        }
        if (count >= 2) at28 = text2;
        if (count == 3) at16 = text3;
        Report(module, event, severity, status, at16, at24, at28);
    } catch (...) {
        QXmta_vTrace(QXmta_kModGeneral, "exception when fault logging");
    }
}
}
