// The GR fault report: the details go into the step text, then the report
// takes the library's ordinary road.
#include <cstdarg>
#include <string>

#include "messaging/transfer/gr/core/qxmta_gr_fault.h"
#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/qxmta_status.h"
#include "platform/text/text.h"

namespace {

// Cuts "text" to "units" - 1 units, never inside a surrogate pair.
void CutTo(std::u16string* text, std::size_t units) {
    const std::size_t max = units - 1;
    if (text->size() <= max) return;
    std::size_t cut = max;
    if ((*text)[cut - 1] >= 0xD800 && (*text)[cut - 1] <= 0xDBFF) --cut;
    text->resize(cut);
}

}  // namespace

extern "C" {

void QXmta_vFaultSendGR(unsigned long module, unsigned long event, unsigned long severity,
                        unsigned long status, const char16_t* function, const char16_t* step,
                        const char* format, ...) {
    const char16_t* fn = function != nullptr ? function : u"unknown";
    const char16_t* st = step != nullptr ? step : u"unknown";
    try {
        std::u16string text = st;
        if (format != nullptr) {
            va_list args;
            va_start(args, format);
            std::string details8;
            try {
                details8 = qx::transfer::VFormat(format, args);
            } catch (...) {
                va_end(args);
                throw;
            }
            va_end(args);
            std::u16string details = qx::text::FromUtf8(details8);
            CutTo(&details, kQXmtaGRDetailUnits);
            text += u'(';
            text += details;
            text += u')';
        }
        CutTo(&text, kQXmtaGRStepUnits);
        QXmta_vFault(module, event, severity, status, fn, text.c_str(), nullptr);
    } catch (...) {
        QXmta_vTrace(QXmta_kModGeneral, "exception when fault logging");
    }
}
}
