// The GR deletion of a user's objects and the GR non-delivery notice.
#include <cstring>
#include <string>
#include <vector>

#include "directory/client/ldap_client.h"
#include "messaging/transfer/gr/core/gr_lookups.h"
#include "messaging/transfer/gr/core/qxmta_gr_delete.h"
#include "messaging/transfer/gr/core/qxmta_gr_fault.h"
#include "messaging/transfer/net_client.h"
#include "platform/ns/qxns.h"
#include "platform/text/text.h"
#include "platform/win/wrappers.h"

namespace {

using qx::transfer::DirClient;
using qx::transfer::DirEntry;

constexpr QXmta_tStatus kBadUserId = 54162;

std::string U8(const char16_t* text) {
    return text == nullptr ? std::string() : qx::text::ToUtf8(text);
}

// One class: its filter attribute (compared with the mailbox id, else the
// user id), the attribute that names each entry, and the fault text of a
// failed search.
struct ClassRow {
    const char16_t* object_class;
    const char16_t* filter_attribute;
    bool by_mailbox_id;
    const char16_t* read_attribute;
    const char* not_found;
};

constexpr ClassRow kClasses[] = {
    {u"MSGRULE", u"msgrulemailboxid", true, u"msgrulemailboxid", "Could not find MFR"},
    {u"EMAILACCOUNT", u"mailboxid", true, u"emailid", "Could not find email accounts"},
    {u"RNTARGETS", u"rntargetuserid", false, u"rntargetid", "Could not find remote notifications"},
    {u"PERSONALDISTRLIST", u"userid", false, u"pdlid", "Could not find PDLs"},
    {u"QVMSPECIALUSER", u"specialuserid", true, u"qvmappid", "Could not find special user ID"},
};

void Fault(unsigned long event, unsigned long severity, unsigned long status, const char16_t* function,
           const char16_t* step, const char* format, const std::string& a = {}, const std::string& b = {},
           const std::string& c = {}) {
    if (format == nullptr)
        QXmta_vFault(QXmta_kModGeneral, event, severity, status, function, step, nullptr);
    else
        QXmta_vFault(QXmta_kModGeneral, event, severity, status, function, step, format, a.c_str(), b.c_str(),
                     c.c_str());
}

std::u16string First(const DirEntry& e, std::u16string_view name) {
    const auto* values = e.Find(name);
    return values == nullptr || values->empty() ? std::u16string() : values->front();
}

// Deletes the objects of one class from the search result; every delete is
// tried and the first failure comes back.
QXmta_tStatus DeleteClass(DirClient& client, const ClassRow& row, const std::u16string& mailbox_id,
                          const std::u16string& user_id) {
    const std::u16string& key = row.by_mailbox_id ? mailbox_id : user_id;
    std::u16string filter = u"(&(objectclass=";
    filter += row.object_class;
    filter += u")(";
    filter += row.filter_attribute;
    filter += u"=";
    filter += qx::transfer::EscapeFilterValue(key);
    filter += u"))";
    std::vector<DirEntry> entries;
    unsigned rc = client.Search(filter, {row.read_attribute}, u"", &entries);
    if (rc != 0 && rc != qx::transfer::kDirSearchLimitReached) {
        Fault(QXmta_kEvGRStep, QXmta_kSev17, rc, u"QXmta_DeleteGR", u"objLDAPClientResult.Search()", "%s%s%s",
              row.not_found);
        return 0;
    }
    if (entries.empty()) return 0;
    const std::u16string klass = row.object_class;
    if (klass == u"QVMSPECIALUSER") {
        // The special user's applications are emptied: its one value list is
        // empty. The entry is the user's own and stays, so this is a replace:
        // an add of an attribute without values is refused by the protocol.
        std::u16string name = u"specialuserid=" + EscapeDNValue(mailbox_id);
        return client.Update(name, {u"qvmappid"}, {{}}, 1);
    }
    QXmta_tStatus first_failure = 0;
    std::size_t count = klass == u"MSGRULE" ? 1 : entries.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::u16string value = First(entries[i], row.read_attribute);
        QXmta_tStatus status;
        if (!qx::transfer::gr::IsDigits(value)) {
            // An entry whose name cannot be read cannot be deleted.
            status = QXmta_eFAILED;
            Fault(QXmta_kEvGRStep, QXmta_kSev17, status, u"QXmta_DeleteGR", u"GetValue", "%s%s%s",
                  qx::text::ToUtf8(row.read_attribute));
        } else {
            std::u16string name = std::u16string(row.read_attribute) + u"=" + value;
            // The directory names a personal list by its user first.
            if (klass == u"PERSONALDISTRLIST") name = u"userid=" + EscapeDNValue(user_id) + u"," + name;
            status = client.Delete(name, 1);
        }
        if (status != 0 && first_failure == 0) first_failure = status;
    }
    return first_failure;
}

QXmta_tStatus DeleteGR(const char16_t* mailbox, const char16_t* location, const char16_t* object_class) {
    std::string mbox8 = U8(mailbox), loc8 = U8(location), class8 = U8(object_class);
    std::unique_ptr<DirClient> client = qx::transfer::MakeDirClient();
    if (client == nullptr || client->Connect() != 0) {
        Fault(QXmta_kEvCallFailed, QXmta_kSev17, QXmta_eFAILED, u"QXmta_DeleteGR", u"objLDAPClient.Connect",
              "Mbox: %s, Loc: %s%s", mbox8, loc8);
        return QXmta_eFAILED;
    }
    char16_t mailbox_id[qx::transfer::gr::kMailboxIdUnits] = {};
    char16_t user_id[qx::transfer::gr::kUserIdUnits] = {};
    if (qx::transfer::gr::GetUserIDs(*client, mailbox != nullptr ? mailbox : u"",
                                     location != nullptr ? location : u"", mailbox_id, user_id) != 1) {
        Fault(QXmta_kEvGRStep, QXmta_kSev17, 0, u"QXmta_DeleteGR", u"GetUserIDs", "%s%s%s",
              "Could not find user");
        return 0;
    }
    QXns_tUserId id{};
    if (CLDAPClientResult::bStringToBinary(user_id, id.data(), id.size()) != 0) {
        Fault(QXmta_kEvCallFailed, QXmta_kSev17, kBadUserId, u"QXmta_DeleteGR", u"bStringToBinary",
              "MailBox: %s, LocationID: %s, ObjectClass: %s", mbox8, loc8, class8);
        QXmta_vFaultSendGR(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eEXCEPTION,
                           u"QXmta_DeleteGR", nullptr, "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
    std::uint32_t logged_in = 0;
    unsigned long ns = QXns_QueryLogin(id, &logged_in);
    if (ns != 0) {
        Fault(QXmta_kEvCallFailed, QXmta_kSev17, ns, u"QXmta_DeleteGR", u"QXns_QueryLogin",
              "MailBox: %s, LocationID: %s, ObjectClass: %s", mbox8, loc8, class8);
        return QXmta_eFAILED;
    }
    if (logged_in != 0) {
        Fault(QXmta_kEvCallFailed, QXmta_kSev17, 0, u"QXmta_DeleteGR", u"bGRTUIlogin",
              "User is locked by TUI: MailBox: %s, LocationID: %s, ObjectClass: %s", mbox8, loc8, class8);
        return QXmta_eFAILED;
    }
    std::u16string klass = object_class != nullptr ? object_class : u"";
    if (klass == u"0") {
        Wrappers::CreateAndWaitMutex lock(kQXmtaGRUserDeleteMutexName, INFINITE);
        return client->Delete(u"userid=" + EscapeDNValue(user_id), 1);
    }
    for (const ClassRow& row : kClasses)
        if (klass == row.object_class) return DeleteClass(*client, row, mailbox_id, user_id);
    Fault(QXmta_kEvGRStep, QXmta_kSev33, 0, u"QXmta_DeleteGR", u"Unexpected object class", nullptr);
    return 0;
}

QXmta_tStatus ProcessGRNDN(unsigned long customer_id, const char16_t* mailbox, const char16_t* location) {
    std::string mbox8 = U8(mailbox), loc8 = U8(location);
    std::unique_ptr<DirClient> client = qx::transfer::MakeDirClient();
    if (client == nullptr || client->Connect() != 0) {
        Fault(QXmta_kEvCallFailed, QXmta_kSev17, QXmta_eFAILED, u"QXmta_ProcessGRNDN",
              u"objLDAPClient.Connect", "MailBox: %s, LocationID: %s%s", mbox8, loc8);
        return QXmta_eFAILED;
    }
    std::u16string mbox = mailbox != nullptr ? mailbox : u"";
    std::u16string loc = location != nullptr ? location : u"";
    if (!qx::transfer::gr::IsDigits(mbox) || !qx::transfer::gr::IsDigits(loc)) return 0;  // nobody has it
    std::u16string filter = u"(&(objectclass=QUORVANEUSER)(customerid=" +
                            qx::text::FromUtf8(std::to_string(customer_id)) + u")(usermailboxnum=" +
                            qx::transfer::EscapeFilterValue(mbox) + u")(locationid=" +
                            qx::transfer::EscapeFilterValue(loc) + u"))";
    std::vector<DirEntry> entries;
    unsigned rc = client->Search(filter, {u"entrytype", u"userid"}, u"", &entries);
    if (rc != 0 && rc != qx::transfer::kDirSearchLimitReached) {
        Fault(QXmta_kEvCallFailed, QXmta_kSev17, rc, u"QXmta_ProcessGRNDN", u"objLDAPClient.Search",
              "MailBox: %s, LocationID: %s%s", mbox8, loc8);
        return QXmta_eFAILED;
    }
    if (entries.size() > 1) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev33, QXmta_eFAILED,
                     u"QXmta_ProcessGRNDN", u"LDAP entry count", "Count: %u, MailBox: %s, LocationID: %s",
                     static_cast<unsigned>(entries.size()), mbox8.c_str(), loc8.c_str());
        return QXmta_eFAILED;
    }
    if (entries.empty()) return 0;
    auto type = qx::text::ParseInt(First(entries[0], u"entrytype"));
    if (type && *type == qx::transfer::gr::kEntryLocalUser) {
        std::u16string user_id = First(entries[0], u"userid").substr(0, 36);
        unsigned up = client->Update(u"userid=" + EscapeDNValue(user_id), {u"usersyncstatus"}, {{u"1"}}, 0);
        if (up != 0) {
            Fault(QXmta_kEvGRStep, QXmta_kSev33, up, u"QXmta_ProcessGRNDN", u"objLDAPClient.Update",
                  "MailBox: %s, LocationID: %s, Attribute: %s", mbox8, loc8, "usersyncstatus");
            return QXmta_eFAILED;
        }
        Fault(54121, 65, 0, u"User is synced", u"Operation: replication", "MailBox: %s, LocationID: %s%s",
              mbox8, loc8);
        QXmta_vTrace(QXmta_kModGeneral, "Attribute QX_aUserSyncStatus has been changed to 1");
        return 0;
    }
    if (type && *type == qx::transfer::gr::kEntryGRUser) {
        QXmta_tStatus del = QXmta_DeleteGR(customer_id, mailbox, location, u"0");
        if (del != 0) {
            Fault(QXmta_kEvGRStep, QXmta_kSev33, del, u"QXmta_ProcessGRNDN", u"QXmta_DeleteGR",
                  "MailBox: %s, LocationID: %s%s", mbox8, loc8);
            return QXmta_eFAILED;
        }
        Fault(54121, 65, 0, u"User is synced", u"Operation: deletion", "MailBox: %s, LocationID: %s%s", mbox8,
              loc8);
        return 0;
    }
    return 0;
}

}  // namespace

extern "C" {

QXmta_tStatus QXmta_DeleteGR(unsigned long customer_id, const char16_t* mailbox, const char16_t* location,
                             const char16_t* object_class) {
    (void)customer_id;
    try {
        return DeleteGR(mailbox, location, object_class);
    } catch (QXmta_tStatus status) {
        return status;
    } catch (const Wrappers::GenericError&) {
        QXmta_vFaultSendGR(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eFAILED, u"QXmta_DeleteGR",
                           u"Wrappers::GenericError", nullptr);
        return QXmta_eFAILED;
    } catch (...) {
        QXmta_vFaultSendGR(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eEXCEPTION,
                           u"QXmta_DeleteGR", nullptr, "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

QXmta_tStatus QXmta_ProcessGRNDN(unsigned long customer_id, const char16_t* mailbox,
                                 const char16_t* location) {
    try {
        return ProcessGRNDN(customer_id, mailbox, location);
    } catch (QXmta_tStatus status) {
        return status;
    } catch (...) {
        QXmta_vFaultSendGR(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eEXCEPTION,
                           u"QXmta_ProcessGRNDN", nullptr, "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}
}
