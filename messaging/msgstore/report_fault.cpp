/*
 * Turns a failed step into one line of text, hands it to the platform's event reporter and repeats
 * it on standard output while the trace switch is non-zero. The location part is found from the
 * kind word at the head of the handle, and building it changes a message handle. Entry traces obey
 * the same switch, while the name mapping only picks a name and prints nothing.
 */
#include "messaging/msgstore/report_fault.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "messaging/msgstore/qxmsg_handles.h"
#include "platform/flt/kwflt.h"
#include "platform/text/text.h"

namespace qx::msgstore {
namespace {

// Relaxed order is enough because the word guards no other data; another thread may just notice a
// change a little late.
std::atomic<std::uint32_t> g_trace_switch{0};

std::string Wide(const char16_t* s, std::size_t max) {
    // The bound keeps the read inside the fixed field even when the text fills it without a
    // terminator.
    return text::ToUtf8(std::u16string_view(s, text::LengthBounded(s, max)));
}

struct Renamed {
    const char* name;
    const char* traced;
};
constexpr Renamed kRenamed[] = {
    {"QXmsg_GetNextMessageWithFilter", "QXmsg_GetNextMessage"},
    {"QXmsg_GetMessageByID", "QXmsg_MessageNumByID"},
    {"QXmsg_OpenMessageWithFlags", "QXmsg_OpenMessage"},
    {"QXmsg_OpenVF", "QXmsg_OpenFolder"},
    {"QXmsg_SetAddressListNoWrite", "QXmsg_SetAddressList"},
    {"QXmsg_AuditFolder", "QXmsg_ResetCounters"},
    {"QXmsg_DepositToMTA", "QXmsg_DepositToServer"},
    {"QXmsg_DepositToARC", "QXmsg_DepositToServer"},
};

// Exports that print no trace line of their own name.
constexpr const char* kSilent[] = {
    // The application-data functions.
    "QXmsg_AddPrefix",
    "QXmsg_AddPrefixNum",
    "QXmsg_AddPrefixTcs",
    "QXmsg_AddStrToFront",
    "QXmsg_FindPrefix",
    "QXmsg_GetPrefixNum",
    "QXmsg_GetPrefixTcs",
    "QXmsg_RemovePrefix",
    // The rest of the silent exports.
    "QXmsg_SetMsgSystemTags",
    "QXmsg_DeleteTombstone",
    "QXmsg_CheckGrId",
    "QXmsg_CopyAppData",
    "QXmsg_FindMsgByGrId",
    "QXmsg_SetHeader",
    "QXmsg_SetHeaderNoWrite",
    "QXmsg_GetHeader",
    "QXmsg_RegisterCBEnv",
    "QXmsg_RequestNotifyRights",
    "QXmsg_GRUpdateMsgTags",
    "QXmsg_CreateGrId",
    "QXmsg_AuditVFfolder",
    "IsGRConfigured",
};

}  // namespace

std::uint32_t TraceSwitch() {
    return g_trace_switch.load(std::memory_order_relaxed);
}

void TraceEntry(const char* name) {
    if (name && TraceSwitch()) {
        std::printf("qxmsgstore:%s\n", name);
        std::fflush(stdout);
    }
}

const char* TraceNameOf(const char* export_name) {
    std::string_view n(export_name ? export_name : "");
    // rfind with position 0 can match only at the start, so this is a prefix test. A null name has
    // become an empty one above.
    if (n.empty() || n.rfind("QXbch_", 0) == 0 || n.rfind("grs::", 0) == 0) return nullptr;
    for (const char* s : kSilent) {
        if (n == s) return nullptr;
    }
    for (const Renamed& r : kRenamed) {
        // For example, "QXmsg_OpenVF" is traced as "QXmsg_OpenFolder".
        if (n == r.name) return r.traced;
    }
    return export_name;
}

std::string FaultLocation(const void* handle) {
    if (!handle) return {};
    std::uint16_t kind = 0;
    // The record type is not known yet, so only its first two bytes are read. A kind other than
    // the two below gives an empty location.
    std::memcpy(&kind, handle, sizeof kind);
    std::string out;
    if (kind == QXmsg_kFolderHandle) {
        const auto* f = static_cast<const QXmsg_tFolderHandle*>(handle);
        out = " folder:" + Wide(f->path, QXmsg_kFolderPathChars);
    } else if (kind == QXmsg_kMessageHandle) {
        // The handle is demoted, so that nothing is written through it after a fault.
        auto* m = static_cast<QXmsg_tMessageHandle*>(const_cast<void*>(handle));
        // This writes to the caller's record despite the const parameter, so asking only for the
        // text has the same effect.
        m->openMode = QXmsg_omRead;
        m->isNew = 0;
        m->currentRecord = 0;
        out = " file:" + Wide(m->fileName, QXmsg_kFileNameChars);
        // The folder is tested before its path is read, because a marker such as QXmsg_kByPath can
        // stand where a folder handle is expected.
        if (IsRealFolder(m->folder)) out += " folder:" + Wide(m->folder->path, QXmsg_kFolderPathChars);
    }
    if (out.size() > kMaxLocationBytes) out.resize(kMaxLocationBytes);
    return out;
}

void ReportFault(const char* function, const char* step, std::int32_t status, const void* handle) {
    std::string location = FaultLocation(handle);
    char line[kFltMessageBytes];
    std::snprintf(line, sizeof line, "Message Module:%s - %s rc=%ld %s\n", function ? function : "",
                  step ? step : "", static_cast<long>(status), location.c_str());
    KWflt_Parm parm;
    KWflt_DfltParm(&parm);
    text::CopyBounded(parm.message, sizeof parm.message, line);
    // The reporter's own result does not change the caller's.
    (void)KWflt_ReportEvent(kFaultFacility, nullptr, 1, 1, kFaultEvent, 1, static_cast<std::uint32_t>(status),
                            &parm);
    if (TraceSwitch()) {
        // The line goes through "%s" because a path in it may contain a percent sign.
        std::printf("%s", line);
        std::fflush(stdout);
    }
}

}  // namespace qx::msgstore

extern "C" std::uint32_t QXmsg_Debug(std::uint32_t value) {
    // One exchange reads and replaces the word, so concurrent callers each get the value they
    // displaced. The old value decides the trace: going from 1 to 0 prints, from 0 to 1 does not.
    std::uint32_t previous = qx::msgstore::g_trace_switch.exchange(value, std::memory_order_relaxed);
    if (previous) {
        std::printf("qxmsgstore:%s\n", "QXmsg_Debug");
        std::fflush(stdout);
    }
    return previous;
}
