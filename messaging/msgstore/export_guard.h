// The boundary of every export: the trace line of its name, the library's
// load state, and the catch-all that turns anything thrown inside into a fault
// report and QXmsg_eFAILED. No exception leaves the library this way.
//
// Thread-safety: as the body it runs.
#pragma once

#include <cstdint>
#include <exception>

#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {

// False once the load step failed; every export then answers QXmsg_eFAILED.
bool LibraryUsable();

// Runs "body" (returning a status) as the export "name".
template <typename Fn>
std::int32_t RunExport(const char* name, Fn&& body) {
    TraceEntry(TraceNameOf(name));
    if (!LibraryUsable()) {
        ReportFault(name, "Library not initialised", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    try {
        return body();
    } catch (...) {
        ReportFault(name, "Unexpected exception", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
}

// The form for exports without a status: a failure is reported with status 0.
template <typename Fn>
void RunVoidExport(const char* name, Fn&& body) {
    TraceEntry(TraceNameOf(name));
    try {
        body();
    } catch (...) {
        ReportFault(name, "Unexpected exception", 0, nullptr);
    }
}

}  // namespace qx::msgstore
