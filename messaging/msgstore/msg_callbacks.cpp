#include "messaging/msgstore/msg_callbacks.h"

#include <atomic>
#include <clocale>

#include "messaging/msgstore/core/counters.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {
namespace {

std::atomic<bool> g_usable{true};

}  // namespace

int MsgSummaryFn(std::uint8_t* summary, const KWosa_tFileInfo* entry, int direction) {
    try {
        return SummaryFn(summary, entry, direction);
    } catch (...) {
        return 0;
    }
}

int MsgFilterFn(const KWosa_tFileFilter* filter, const KWosa_tFileInfo* entry, std::uint32_t flags,
                int* match) {
    try {
        return MsgFilterFnImpl(filter, entry, flags, match);
    } catch (...) {
        return KWosa_eINVALID_ARG;
    }
}

bool LibraryUsable() {
    return g_usable.load();
}

bool RunLoadStep() {
    (void)KWosa_FileInstallSummaryFunction(KWosa_kCallbackMessages, 0, MsgSummaryFn);
    int rc = KWosa_FileInstallFilterFunction(KWosa_kCallbackMessages, 0, MsgFilterFn);
    // UTF-8 stands for the system's ANSI code page.
    if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "C");
    if (rc != 0) {
        g_usable = false;
        ReportFault("DllMain", "KWosa_FileInstallFilterFunction", rc, nullptr);
        return false;
    }
    g_usable = true;
    return true;
}

}  // namespace qx::msgstore
