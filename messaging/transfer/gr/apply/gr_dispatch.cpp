// The object-class table and its step of the GR dispatch.
#include <atomic>

#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/gr/apply/qxmta_gr_user.h"
#include "messaging/transfer/gr/core/qxmta_gr_delete.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

using Handler = QXmta_tStatus (*)(DirClient&, const std::u16string&, const std::u16string&,
                                  const _QXmta_GRObjectRecord&, std::uint32_t);

struct ClassRow {
    std::u16string_view object_class;
    bool pre_handler;  // the user's objects of the class are removed first
    Handler handler;   // null: not in this library yet
};

constexpr ClassRow kClassTable[] = {
    {u"QUORVANEUSER", false, GRReplicateUserSettings},
    {u"QVMSPECIALUSER", true, GRReplicateAdminRights},
    {u"RNTARGETS", true, GRReplicateRNs},
    {u"EMAILACCOUNT", true, GRReplicateEAs},
    {u"MSGRULE", true, GRReplicateMFR},
    {u"PERSONALDISTRLIST", true, nullptr},
    {u"SYSCUSTPROF", false, GRReplicateSysInfo},
    {u"EMAILSERVER", false, GRReplicateEmailServer},
};

std::atomic<GRPreHandler> g_pre_handler{nullptr};  // acquire/release: installed before use

void Fault(QXmta_tStatus status, const char16_t* step, const std::string& text) {
    QXmta_vFault(QXmta_kModGeneral, 54104, 17, status, u"GRHandleObjectClass", step, "%s", text.c_str());
}

}  // namespace

void SetGRPreHandler(GRPreHandler pre_handler) {
    g_pre_handler.store(pre_handler, std::memory_order_release);
}

bool IsGRNumber(std::u16string_view text) {
    if (text.empty() || text.size() > 30) return false;
    for (char16_t c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

QXmta_tStatus GRHandleObjectClass(DirClient& client, const std::u16string& user_id,
                                  const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                                  std::uint32_t manual_sync) {
    const std::u16string object_class = RecordText(record.attributes.szObjectClass);
    for (const ClassRow& row : kClassTable) {
        if (row.object_class != object_class) continue;
        const std::u16string mailbox = RecordText(record.mailbox), location = RecordText(record.location);
        const bool per_user = row.object_class != u"SYSCUSTPROF" && row.object_class != u"EMAILSERVER";
        if (per_user && (!IsGRNumber(mailbox) || !IsGRNumber(location))) {
            Fault(QXmta_eFAILED, u"record", "mailbox or location of the record is not a number");
            return QXmta_eFAILED;
        }
        const std::string what = "mailbox: " + qx::text::ToUtf8(mailbox) +
                                 ", location: " + qx::text::ToUtf8(location) +
                                 ", object class: " + qx::text::ToUtf8(object_class);
        if (row.handler == nullptr) {
            Fault(QXmta_eFAILED, u"handler", "no handler for the class here (" + what + ")");
            return QXmta_eFAILED;
        }
        if (row.pre_handler) {
            GRPreHandler pre = g_pre_handler.load(std::memory_order_acquire);
            const QXmta_tStatus rc =
                pre != nullptr ? pre(1, mailbox, location, object_class)
                               : QXmta_DeleteGR(1, mailbox.c_str(), location.c_str(), object_class.c_str());
            if (rc != 0) {
                Fault(rc, u"preHandler", "customer: 1, " + what);
                return rc;
            }
        }
        if (QXmta_tStatus rc = row.handler(client, user_id, mailbox_id, record, manual_sync); rc != 0) {
            Fault(rc, u"handler",
                  "user ID: " + qx::text::ToUtf8(user_id) + ", mailbox ID: " + qx::text::ToUtf8(mailbox_id) +
                      ", object class: " + qx::text::ToUtf8(object_class));
            return rc;
        }
        return 0;
    }
    return 0;  // a class no row names changes nothing
}

}  // namespace qx::transfer::gr
