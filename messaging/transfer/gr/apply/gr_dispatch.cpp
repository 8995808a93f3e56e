// The object-class table and its step of the GR dispatch.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/gr/apply/qxmta_gr_pdl.h"
#include "messaging/transfer/gr/apply/qxmta_gr_user.h"
#include "messaging/transfer/gr/core/gr_lookups.h"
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
    {u"PERSONALDISTRLIST", true, GRReplicatePDLs},
    {u"SYSCUSTPROF", false, GRReplicateSysInfo},
    {u"EMAILSERVER", false, GRReplicateEmailServer},
};

void Fault(QXmta_tStatus status, const char16_t* step, const std::string& text) {
    QXmta_vFault(QXmta_kModGeneral, 54104, 17, status, u"GRHandleObjectClass", step, "%s", text.c_str());
}

std::atomic<GRPreHandler> g_pre_handler{nullptr};  // acquire/release: installed before use
// Handlers installed over the table's, one per row.
std::atomic<Handler> g_handlers[std::size(kClassTable)] = {};

// Where the user's objects of a class with a pre-handler are found and how an
// entry is named when it is added back: the attribute that holds the user's
// mailbox id (else the user id), and the naming attribute.
struct SavedClass {
    std::u16string_view object_class;
    std::u16string_view filter_attribute;
    bool by_mailbox_id;
    std::u16string_view naming;
};
constexpr SavedClass kSavedClasses[] = {
    {u"MSGRULE", u"msgrulemailboxid", true, u"msgrulemailboxid"},
    {u"EMAILACCOUNT", u"mailboxid", true, u"emailid"},
    {u"RNTARGETS", u"rntargetuserid", false, u"rntargetid"},
    {u"PERSONALDISTRLIST", u"userid", false, u"pdlid"},
    {u"QVMSPECIALUSER", u"specialuserid", true, u"specialuserid"},
};

// The user's objects of one class as they stand before the pre-handler.
struct SavedObjects {
    const SavedClass* row = nullptr;
    std::u16string user_id, mailbox_id, mailbox, location;
    std::vector<DirEntry> entries;
};

std::u16string First(const DirEntry& e, std::u16string_view name) {
    const auto* v = e.Find(name);
    return v == nullptr || v->empty() ? std::u16string() : v->front();
}

// Reads the user's objects of "object_class"; false when they cannot be read
// (then nothing may be removed: the old set could not be put back).
bool SaveObjects(DirClient& client, std::u16string_view object_class, const std::u16string& mailbox,
                 const std::u16string& location, SavedObjects* saved) {
    for (const SavedClass& row : kSavedClasses)
        if (row.object_class == object_class) saved->row = &row;
    if (saved->row == nullptr) return true;
    saved->mailbox = mailbox;
    saved->location = location;
    char16_t mailbox_id[kMailboxIdUnits] = {};
    char16_t user_id[kUserIdUnits] = {};
    if (GetUserIDs(client, mailbox, location, mailbox_id, user_id) != 1) return true;  // nobody to restore
    saved->user_id = user_id;
    saved->mailbox_id = mailbox_id;
    const std::u16string& key = saved->row->by_mailbox_id ? saved->mailbox_id : saved->user_id;
    const std::u16string filter = u"(&(objectclass=" + std::u16string(object_class) + u")(" +
                                  std::u16string(saved->row->filter_attribute) + u"=" +
                                  EscapeFilterValue(key) + u"))";
    unsigned rc = client.Search(filter, {}, u"", &saved->entries);
    if (rc == kDirSearchLimitReached) {
        Fault(rc, u"read", "more objects than one answer holds: not removed");
        return false;
    }
    if (rc != 0) {
        Fault(rc, u"read", "the objects of the class cannot be read: not removed");
        return false;
    }
    return true;
}

// Adds back the objects read before the removal; the first failure comes back.
QXmta_tStatus RestoreObjects(DirClient& client, const SavedObjects& saved) {
    QXmta_tStatus first = 0;
    if (saved.row == nullptr || saved.entries.empty()) return 0;
    if (saved.row->object_class == u"QVMSPECIALUSER") {
        // The special user's entry is the user's own and stays: its
        // applications are put back as they were read.
        const auto* apps = saved.entries.front().Find(u"qvmappid");
        std::vector<std::u16string> values = apps != nullptr ? *apps : std::vector<std::u16string>{};
        return client.Update(u"specialuserid=" + EscapeDNValue(saved.mailbox_id), {u"qvmappid"},
                             {std::move(values)}, 1);
    }
    // Those still there stay as they are.
    std::vector<std::u16string> present;
    SavedObjects now;
    if (!SaveObjects(client, saved.row->object_class, saved.mailbox, saved.location, &now))
        return QXmta_eFAILED;
    for (const DirEntry& e : now.entries) present.push_back(First(e, saved.row->naming));
    for (const DirEntry& e : saved.entries) {
        std::u16string value = First(e, saved.row->naming);
        if (std::find(present.begin(), present.end(), value) != present.end()) continue;
        std::u16string name = std::u16string(saved.row->naming) + u"=" + EscapeDNValue(value);
        if (saved.row->object_class == u"PERSONALDISTRLIST")
            name = u"userid=" + EscapeDNValue(saved.user_id) + u"," + name;
        std::vector<std::u16string> attributes;
        std::vector<std::vector<std::u16string>> values;
        for (const auto& [a, v] : e.attributes) {
            if (qx::text::EqualsNoCase(a, u"objectclass")) continue;
            attributes.push_back(a);
            values.push_back(v);
        }
        if (unsigned rc = client.Add(name, attributes, values, 1); rc != 0 && first == 0) first = rc;
    }
    return first;
}

}  // namespace

void SetGRClassHandler(std::u16string_view object_class, GRClassHandler handler) {
    for (std::size_t i = 0; i < std::size(kClassTable); ++i)
        if (kClassTable[i].object_class == object_class)
            g_handlers[i].store(handler, std::memory_order_release);
}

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
    for (std::size_t index = 0; index < std::size(kClassTable); ++index) {
        const ClassRow& row = kClassTable[index];
        if (row.object_class != object_class) continue;
        Handler installed = g_handlers[index].load(std::memory_order_acquire);
        const Handler handler = installed != nullptr ? installed : row.handler;
        const std::u16string mailbox = RecordText(record.mailbox), location = RecordText(record.location);
        const bool per_user = row.object_class != u"SYSCUSTPROF" && row.object_class != u"EMAILSERVER";
        if (per_user && (!IsGRNumber(mailbox) || !IsGRNumber(location))) {
            Fault(QXmta_eFAILED, u"record", "mailbox or location of the record is not a number");
            return QXmta_eFAILED;
        }
        const std::string what = "mailbox: " + qx::text::ToUtf8(mailbox) +
                                 ", location: " + qx::text::ToUtf8(location) +
                                 ", object class: " + qx::text::ToUtf8(object_class);
        if (handler == nullptr) {
            Fault(QXmta_eFAILED, u"handler", "no handler for the class here (" + what + ")");
            return QXmta_eFAILED;
        }
        GRPreHandler pre = g_pre_handler.load(std::memory_order_acquire);
        auto run_pre = [&] {
            return pre != nullptr
                       ? pre(1, mailbox, location, object_class)
                       : QXmta_DeleteGR(1, mailbox.c_str(), location.c_str(), object_class.c_str());
        };
        SavedObjects saved;
        if (row.pre_handler) {
            if (!SaveObjects(client, object_class, mailbox, location, &saved)) return QXmta_eFAILED;
            if (const QXmta_tStatus rc = run_pre(); rc != 0) {
                Fault(rc, u"preHandler", "customer: 1, " + what);
                // A removal that stopped half-way: what it removed comes back.
                if (QXmta_tStatus undo = RestoreObjects(client, saved); undo != 0)
                    Fault(undo, u"restore", "the old objects were not all added back (" + what + ")");
                return rc;
            }
        }
        if (QXmta_tStatus rc = handler(client, user_id, mailbox_id, record, manual_sync); rc != 0) {
            Fault(rc, u"handler",
                  "user ID: " + qx::text::ToUtf8(user_id) + ", mailbox ID: " + qx::text::ToUtf8(mailbox_id) +
                      ", object class: " + qx::text::ToUtf8(object_class));
            if (row.pre_handler) {
                // What the handler wrote goes again, and the old objects come back.
                QXmta_tStatus undo = run_pre();
                if (QXmta_tStatus added = RestoreObjects(client, saved); undo == 0) undo = added;
                if (undo != 0)
                    Fault(undo, u"restore", "the old objects were not all added back (" + what + ")");
            }
            return rc;
        }
        return 0;
    }
    return 0;  // a class no row names changes nothing
}

}  // namespace qx::transfer::gr
