/*
 * Builds the process-wide table of hooks on first use and hands out a reference to it, so a
 * replaced hook is seen by later callers. MakeSeams fills in the part, header and application-data
 * steps and then passes the same table to InstallSharedSeams. Two atomics outside the table
 * override the GR probe and the clock, and ResetSeams leaves them alone.
 */
#include "messaging/msgstore/core/seams.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "messaging/msgstore/core/app_data.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/gr_config.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/win/registry.h"

namespace qx::msgstore {
namespace {

// Zero is a valid forced answer, so a negative value marks the switch as off.
std::atomic<int> g_forced_gr{-1};
std::atomic<std::uint32_t> g_clock{0};

Seams MakeSeams() {
    Seams s;
    s.flushPart = FlushPart;
    s.loadHeaderPart = [](QXmsg_tMessageHandle* m, const QXmsg_tPartDesc& desc, HeaderFields* fields,
                          bool* loaded) -> std::int32_t {
        *loaded = false;
        // The load below gets only the file, so the part's record must be made current first.
        if (int rc = MakePartCurrent(m, desc.number); rc != 0) return rc;
        QXmsg_tHeader h{};
        if (std::int32_t rc = LoadHeaderPart(m->file, true, reinterpret_cast<std::uint8_t*>(&h), nullptr);
            rc != 0)
            return rc;
        std::memcpy(fields->subject, h.subject, sizeof fields->subject);
        std::memcpy(fields->appData, h.appData, sizeof fields->appData);
        fields->appDataLength = h.appDataLength;
        *loaded = true;
        return 0;
    };
    s.grIdOf = GrIdOf;
    s.hasAppTag = [](const std::uint8_t* app, std::uint8_t length) {
        return AppText(app, length).find(u"#AppTag") != std::u16string::npos;
    };
    InstallSharedSeams(s);
    return s;
}

}  // namespace

Seams& CoreSeams() {
    static Seams seams = MakeSeams();
    return seams;
}

void ResetSeams() {
    // Assigns into the existing object, so references taken earlier stay valid.
    CoreSeams() = MakeSeams();
}

std::int32_t ProbeGR(int* configured) {
    int forced = g_forced_gr.load();
    if (forced >= 0) {
        *configured = forced;
        return 0;
    }
    return IsGRConfigured(configured);
}

std::uint32_t Now() {
    std::uint32_t fixed = g_clock.load();
    // Zero means no fixed time, so the clock cannot be fixed at 0.
    return fixed ? fixed : static_cast<std::uint32_t>(std::time(nullptr));
}

unsigned MailboxSetupWaitMs() {
    return qx::reg::GetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore", u"MailboxSetupWaitMs")
        .value_or(1000);
}

namespace testing {
void ForceGR(int configured) {
    g_forced_gr = configured;
}
void SetClock(std::uint32_t now) {
    g_clock = now;
}
}  // namespace testing

}  // namespace qx::msgstore
