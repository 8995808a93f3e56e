// libkwflt.so: the fault reporter for components that bind it at run time by
// name (LoadLibrary "kwflt.dll", GetProcAddress "KWflt_ReportEvent"). The one
// export has C linkage and forwards to the reporter.
#include "platform/flt/kwflt.h"

extern "C" __attribute__((visibility("default"))) unsigned long KWflt_ReportEvent_Export(
    unsigned long component, const KWflt_EventRecord* event_record, unsigned long mode, unsigned long flags,
    unsigned long event, unsigned long severity, unsigned long value,
    const KWflt_Parm* parm) __asm__("KWflt_ReportEvent");

unsigned long KWflt_ReportEvent_Export(unsigned long component, const KWflt_EventRecord* event_record,
                                       unsigned long mode, unsigned long flags, unsigned long event,
                                       unsigned long severity, unsigned long value, const KWflt_Parm* parm) {
    try {
        return KWflt_ReportEvent(component, event_record, mode, flags, event, severity, value, parm);
    } catch (...) {
        return 1;  // an exception must never cross into a caller that cannot take it
    }
}
