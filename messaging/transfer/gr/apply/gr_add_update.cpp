// QXmta_AddUpdateUser: the per-object mutex, the time-stamp decision, the
// buffering and the replay of a user's waiting changes.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "messaging/transfer/gr/apply/gr_allow.h"
#include "messaging/transfer/gr/apply/qxmta_gr_add_update.h"
#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/gr/apply/qxmta_gr_user.h"
#include "messaging/transfer/gr/core/gr_lookups.h"
#include "messaging/transfer/gr/core/qxmta_gr_delete.h"
#include "messaging/transfer/gr/core/qxmta_gr_fault.h"
#include "messaging/transfer/gr/core/qxmta_gr_resync.h"
#include "messaging/transfer/net_client.h"
#include "platform/mta/qxmta.h"
#include "platform/text/text.h"
#include "platform/win/named_mutex.h"

namespace qx::transfer::gr {
namespace {

using qx::text::ToUtf8;

std::atomic<DWORD> g_wait_ms{kQXmtaGRAddUpdateWaitMs};

std::string U8(const std::u16string& text) {
    return ToUtf8(text);
}

void Fault(QXmta_tStatus status, const char16_t* function, const char16_t* step, const std::string& text,
           unsigned long severity = QXmta_kSev17, unsigned long event = QXmta_kEvGRStep) {
    if (text.empty())
        QXmta_vFault(QXmta_kModGeneral, event, severity, status, function, step, nullptr);
    else
        QXmta_vFault(QXmta_kModGeneral, event, severity, status, function, step, "%s", text.c_str());
}

bool EqualsNoCase(const std::string& a, const char* b) {
    return qx::text::EqualsNoCase(qx::text::FromUtf8(a), qx::text::FromUtf8(b));
}

// An 8-byte time stamp as the directory shows it: 16 hexadecimal digits, low byte first.
std::u16string TimestampText(std::uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::u16string out;
    for (int i = 0; i < 8; ++i) {
        unsigned byte = static_cast<unsigned>((v >> (8 * i)) & 0xFF);
        out += static_cast<char16_t>(kDigits[byte >> 4]);
        out += static_cast<char16_t>(kDigits[byte & 0xF]);
    }
    return out;
}

// The users of customer 1 with this mailbox and location, as a fragment of
// conditions (values are digit strings, escaped all the same).
std::u16string UserConditions(const std::u16string& mailbox, const std::u16string& location) {
    return u"(|(entrytype=8)(entrytype=40))(customerid=1)(usermailboxnum=" + EscapeFilterValue(mailbox) +
           u")(locationid=" + EscapeFilterValue(location) + u")";
}

// What of a local user read before the partner's "Add" replaced it is added
// back when the partner's user cannot be written: its ids, its class of
// service and language by their local ids, and the core data a partner's user
// carries; not what the directory derives from other tables (the class of
// service's name, the storage counters), which an add does not take, nor a
// password, salt or key (the directory makes the user a new password).
bool RestorableUserAttribute(const std::u16string& name) {
    if (name == u"userid" || name == u"mailboxid" || name == u"usercosid" || name == u"userpreflanguages" ||
        name == u"usersmtpmailadr")
        return true;
    if (name == u"cosname" || name == u"locallangname" || IsSecretGRAttribute(name)) return false;
    return IsAllowedGRAttribute(u"QUORVANEUSER", name);
}

// The directory calls raise a status after their report; the export's
// boundary turns it into its result.
struct Failure {
    QXmta_tStatus status;
};

class AddUpdate {
  public:
    AddUpdate(_QXmta_GRObjectRecord& record, std::string action, std::int32_t manual_sync,
              std::int32_t replay, std::int32_t* converted)
        : record_(record),
          action_(std::move(action)),
          m_(manual_sync),
          replay_(replay),
          converted_(converted) {}

    QXmta_tStatus Run();

  private:
    QXmta_tStatus Decide(DirClient& client, bool* apply, bool* stamp);
    void UpdateTimestamps(DirClient& client, const std::u16string& stamp_attribute);
    void Replay();
    void RestoreUser(DirClient& client);

    _QXmta_GRObjectRecord& record_;
    std::string action_;
    std::int32_t m_;
    std::int32_t replay_;
    std::int32_t* converted_;
    std::u16string mailbox_, location_, class_;
    std::u16string stamp_attribute_;
    std::int32_t s_ = -1;
    char16_t mailbox_id_[kMailboxIdUnits] = {};
    char16_t user_id_[kUserIdUnits] = {};
    std::vector<DirEntry> saved_user_;  // the local user an "Add" replaces
    bool user_add_ = false;             // a user's repeated "Add", applied as an update
};

QXmta_tStatus AddUpdate::Run() {
    if (converted_ != nullptr) *converted_ = 0;
    mailbox_ = RecordText(record_.mailbox);
    location_ = RecordText(record_.location);
    class_ = RecordText(record_.attributes.szObjectClass);
    std::unique_ptr<DirClient> client = MakeDirClient();
    if (client == nullptr || client->Connect() != 0) {
        Fault(QXmta_eEXCEPTION, u"GRAddUpdateUser", u"LDAP Connect", {});
        return QXmta_eEXCEPTION;
    }
    bool stamp = false;
    if (!mailbox_.empty()) {
        bool apply = false;
        if (QXmta_tStatus rc = Decide(*client, &apply, &stamp); !apply) return rc;
    }
    // The user's ids for the handler; they are looked up for a change that
    // updates the user's time stamps (the rows that apply an "Update").
    if (stamp && GetUserIDs(*client, mailbox_, location_, mailbox_id_, user_id_) != 1) {
        Fault(0, u"GRAddUpdateUser", u"GetUserIDs", "Unable to get User ID");
        Fault(QXmta_eEXCEPTION, u"GRAddUpdateUser", nullptr, "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
    const std::u16string user_id(user_id_), mailbox_id(mailbox_id_);
    const QXmta_tStatus status =
        GRHandleObjectClass(*client, user_id, mailbox_id, record_, static_cast<std::uint32_t>(m_));
    if (status != 0) {
        Fault(
            status, u"GRAddUpdateUser", u"GRHandleObjectClass",
            "user ID: " + U8(user_id) + ", mailbox ID: " + U8(mailbox_id) + ", object class: " + U8(class_));
        RestoreUser(*client);
        return status;
    }
    // Only a change that was applied moves the user's time stamps forward.
    if (stamp) UpdateTimestamps(*client, stamp_attribute_);
    if (class_ == u"QUORVANEUSER" && (user_add_ || EqualsNoCase(action_, "Add")) &&
        UserReplicationBuffer::IsCreated())
        Replay();
    return 0;
}

QXmta_tStatus AddUpdate::Decide(DirClient& client, bool* apply, bool* stamp) {
    *apply = false;
    const std::string what = "(1," + U8(mailbox_) + "," + U8(location_) + ")";
    const char16_t* stamp_name = GetLdapTimestampName(class_);
    if (stamp_name == nullptr) {
        Fault(QXmta_eFAILED, u"GRAddUpdateUser", u"GetLdapTimestampName",
              "LDAP timestamp name not found for class " + U8(class_));
        return QXmta_eFAILED;
    }
    stamp_attribute_ = stamp_name;
    if (!IsDigits(mailbox_) || !IsDigits(location_)) {
        Fault(QXmta_eFAILED, u"GRAddUpdateUser", u"record",
              "mailbox or location of the record is not a number");
        return QXmta_eFAILED;
    }
    std::uint64_t local_stamp = 0;
    std::uint32_t local_modified = 0;
    int d = GRCompareUserTimestamp(client, stamp_attribute_, mailbox_, location_, record_.timestamp,
                                   &local_stamp, &local_modified, &s_);
    unsigned long sync_value = 0;
    if (d == kGRApply && m_ == 1 && action_ == "Add") {
        action_ = "Update";
        if (QXmta_ulGRGetManualSyncValues(1, &sync_value) == 0 && sync_value == 2 && converted_ != nullptr)
            *converted_ = 1;
    }
    if (d == kGRLocalNewer && replay_ != 0 && action_ == "Update") {
        // A replayed change is applied even when the local object has become newer.
        record_.timestamp = local_stamp;
        record_.usertimelastmodified = local_modified;
        // The user's own family: its time stamp is the user's time stamp,
        // which stays as well (else the user would go back to the older one
        // and the next older change of the partner would be applied).
        if (stamp_attribute_ == u"usertimestamp") record_.usertimestamp = local_stamp;
        d = kGRApply;
    }
    if (d == kGRApply && EqualsNoCase(action_, "Add")) {
        if (class_ != u"QUORVANEUSER") {
            // A family's "Add" names the user's objects of that family, not
            // the user: it replaces them as its "Update" does, and the user
            // stays (deleting the user would leave nothing to add them to).
            action_ = "Update";
        } else if (local_stamp == record_.timestamp) {
            // The same "Add" again (a message the partner sent twice): the
            // user it made is here with its time stamp. Replaced, the user
            // would get a new id and an empty mailbox; updated, it keeps both.
            action_ = "Update";
            user_add_ = true;
        }
    }
    const bool add = EqualsNoCase(action_, "Add"), update = EqualsNoCase(action_, "Update");
    if (d == kGRUserNotFound && add) {  // a
        if (m_ == 1 && QXmta_ulGRGetManualSyncValues(1, &sync_value) == 0 && sync_value == 2 &&
            GetAttributeValue(record_, u"entrytype") != u"40") {
            auto loc = qx::text::ParseUInt(location_);
            return QXmta_ulDelGrUser(mailbox_, loc ? static_cast<unsigned long>(*loc) : 0);
        }
        *apply = true;
        return 0;
    }
    if (d == kGRApply && add) {  // b
        // A partner's user that cannot be converted (an unknown class of
        // service, a bad number or key) leaves the local user as it is.
        if (class_ == u"QUORVANEUSER") {
            if (QXmta_tStatus rc = GRCheckUserSettings(client, record_); rc != 0) {
                Fault(rc, u"GRAddUpdateUser", u"GRCheckUserSettings",
                      "the partner's user cannot be converted: the local user stays " + what);
                return rc;
            }
        }
        // The user as it stands: put back when the partner's user cannot be written.
        std::vector<DirEntry> found;
        unsigned read = client.Search(UserFilter(mailbox_, location_), {}, u"", &found);
        if (read != 0 || found.size() != 1) {
            Fault(read != 0 ? read : QXmta_eFAILED, u"GRAddUpdateUser", u"LDAP Search",
                  "the local user cannot be read: not replaced " + what);
            return QXmta_eFAILED;
        }
        saved_user_ = std::move(found);
        QXmta_tStatus rc = QXmta_DeleteGR(1, mailbox_.c_str(), location_.c_str(), u"0");
        if (rc == kQXmtaUserLoggedIn) {
            Fault(rc, u"GRAddUpdateUser", u"Mailbox will not be changed because user is logged in", what,
                  QXmta_kSev33);
            return rc;
        }
        if (rc != 0) {
            Fault(rc, u"GRAddUpdateUser", u"QXmta_DeleteGR", what);
            RestoreUser(client);
            return rc;
        }
        *apply = true;
        return 0;
    }
    if (update && d == kGRApply && (s_ == 0 || s_ == 2 || (s_ == 3 && m_ == 0))) {  // c
        *apply = true;
        *stamp = true;
        return 0;
    }
    if (update && d == kGRApply && s_ == 3 && m_ == 2) return 0;  // d
    if (update && d == kGRUserNotFound) {                         // e
        UserReplicationBufferHolder holder;
        if (holder.get() == nullptr) {
            Fault(QXmta_eFAILED, u"GRAddUpdateUser", u"UserReplicationBuffer::Instance",
                  "the change of mailbox " + U8(mailbox_) + ", location " + U8(location_) + ", class " +
                      U8(class_) + " cannot wait for its user");
            return QXmta_eFAILED;
        }
        holder->Add(std::make_shared<UserRecordBuffer>(record_));
        return 0;
    }
    if (d == kGRLocalNewer && add && m_ == 1) {  // f
        const std::u16string fragment = UserConditions(mailbox_, location_);
        if (fragment.size() > 255) {
            Fault(QXmta_eFAILED, u"GRAddUpdateUser", u"_sntprintf", "buffer overflow", QXmta_kSev17,
                  QXmta_kEvCallFailed);
            return QXmta_eFAILED;
        }
        QXmta_tStatus rc = QXmta_SetUserManualResyncStatus(fragment.c_str(), nullptr, 3, nullptr);
        if (rc != 0)
            Fault(rc, u"GRAddUpdateUser", u"QXmta_SetUserManualResyncStatus", {}, QXmta_kSev17,
                  QXmta_kEvCallFailed);
        return rc;
    }
    if (m_ == 2) return 0;             // g
    if (d == kGRLocalNewer) return 0;  // h: the partner's change is older than the local object
    char text[512];
    std::snprintf(text, sizeof text,
                  "User was not updated. MB: %s, LocID: %s, Subj: %s, GRSyncState: %d, MSyncState: %d (%d)",
                  U8(mailbox_).c_str(), U8(location_).c_str(), action_.c_str(), d, m_, s_);
    Fault(QXmta_eFAILED, u"GRAddUpdateUser", nullptr, text, QXmta_kSev33);
    return QXmta_eFAILED;
}

void AddUpdate::UpdateTimestamps(DirClient& client, const std::u16string& stamp_attribute) {
    std::vector<std::u16string> names{u"usertimelastmodified", u"usertimestamp"};
    std::vector<std::vector<std::u16string>> values{
        {qx::text::FromUtf8(std::to_string(record_.usertimelastmodified))},
        {TimestampText(record_.usertimestamp)}};
    if (stamp_attribute != u"usertimestamp") {
        names.push_back(stamp_attribute);
        values.push_back({TimestampText(record_.timestamp)});
    }
    const std::u16string name = u"userid=" + EscapeDNValue(std::u16string(user_id_));
    if (unsigned rc = client.Update(name, names, values, 0); rc != 0)
        Fault(rc, u"GRAddUpdateUser", u"LDAP Update", {}, QXmta_kSev17, QXmta_kEvCallFailed);
    if (m_ == 1 && s_ != 0) {
        const std::u16string filter = u"(&" + UserConditions(mailbox_, location_) + u")";
        if (QXmta_tStatus rc = QXmta_SetUserManualResyncStatus(filter.c_str(), nullptr, 0, nullptr); rc != 0)
            Fault(rc, u"GRAddUpdateUser", u"QXmta_SetUserManualResyncStatus", U8(filter), QXmta_kSev17,
                  QXmta_kEvCallFailed);
    }
}

// After a failed "Add" over a local user: what the handler wrote of the new
// user goes, and the old user comes back as it was read.
void AddUpdate::RestoreUser(DirClient& client) {
    if (saved_user_.empty()) return;
    const DirEntry old = std::move(saved_user_.front());
    saved_user_.clear();
    char16_t mailbox_id[kMailboxIdUnits] = {};
    char16_t user_id[kUserIdUnits] = {};
    const auto* old_id = old.Find(u"userid");
    const std::u16string old_user =
        old_id != nullptr && !old_id->empty() ? old_id->front() : std::u16string();
    if (GetUserIDs(client, mailbox_, location_, mailbox_id, user_id) == 1) {
        if (std::u16string(user_id) == old_user) return;  // the old user is still there
        if (unsigned rc = client.Delete(u"userid=" + EscapeDNValue(std::u16string(user_id)), 1); rc != 0) {
            Fault(rc, u"GRAddUpdateUser", u"restore", "the partly written user was not removed");
            return;
        }
    }
    std::vector<std::u16string> names;
    std::vector<std::vector<std::u16string>> values;
    for (const auto& [a, v] : old.attributes) {
        if (!RestorableUserAttribute(a)) continue;
        names.push_back(a);
        values.push_back(v);
    }
    if (unsigned rc = client.Add(u"userid=" + EscapeDNValue(old_user), names, values, 1); rc != 0)
        Fault(rc, u"GRAddUpdateUser", u"restore", "the old user was not added back");
}

void AddUpdate::Replay() {
    UserReplicationBufferHolder holder;
    if (holder.get() == nullptr) return;
    const KeyBuf key{RecordText(record_.msglocation), mailbox_};
    for (const auto& element : holder->Get(key)) {
        QXmta_tStatus rc = element->AddToDB(static_cast<std::uint32_t>(m_));
        if (rc != 0)
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev33, rc, u"GRAddUpdateUser",
                         u"UserReplicationBufferElem::AddToDB()",
                         "Mailbox: %s, LocationID: %s, AttribClass: %s, can not add user info from buffer",
                         U8(key.mailbox).c_str(), U8(key.location).c_str(), U8(element->GetName()).c_str());
    }
    holder->Delete(key);
}

}  // namespace

void SetGRAddUpdateWaitMs(DWORD timeout_ms) {
    g_wait_ms.store(timeout_ms, std::memory_order_relaxed);
}

QXmta_tStatus GRRequestAddUpdateMutex(const char16_t* mailbox, const char16_t* location,
                                      const char16_t* object_class, HANDLE* handle) {
    if (mailbox == nullptr || location == nullptr || object_class == nullptr || handle == nullptr)
        return QXmta_eBAD_ARGUMENT;
    *handle = nullptr;
    const std::u16string m(mailbox), l(location), c(object_class);
    const std::u16string name = std::u16string(kQXmtaGRAddUpdateMutexPrefix) + u"-" + m + u"-" + l + u"-" + c;
    if (name.size() > kQXmtaGRMutexNameChars) {
        Fault(QXmta_eFAILED, u"GRRequestAddUpdateMutex", u"_sntprintf",
              "characters limit exceeded (mailbox: " + U8(m.substr(0, 64)) +
                  ", location: " + U8(l.substr(0, 64)) + ", attribute class: " + U8(c.substr(0, 64)) + ")");
        return QXmta_eFAILED;
    }
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (h == nullptr) {
        Fault(GetLastError(), u"GRRequestAddUpdateMutex", u"CreateMutex", "mutex name: " + U8(name));
        return QXmta_eFAILED;
    }
    const DWORD wait = WaitForSingleObject(h, g_wait_ms.load(std::memory_order_relaxed));
    if (wait != WAIT_OBJECT_0) {
        // An owner that ended without releasing leaves it to this thread: give it up again.
        if (wait == WAIT_ABANDONED) ReleaseMutex(h);
        Fault(wait, u"GRRequestAddUpdateMutex", u"WaitForSingleObject", "mutex name: " + U8(name));
        CloseHandle(h);
        return QXmta_eFAILED;
    }
    *handle = h;
    return 0;
}

void GRReleaseAddUpdateMutex(HANDLE* handle) {
    if (handle == nullptr || *handle == nullptr) return;
    ReleaseMutex(*handle);
    CloseHandle(*handle);
    *handle = nullptr;
}

}  // namespace qx::transfer::gr

QXmta_tStatus UserRecordBuffer::AddToDB(std::uint32_t manual_sync) {
    std::int32_t converted = 0;
    return QXmta_AddUpdateUser(&record_, "Update", static_cast<std::int32_t>(manual_sync), 1, &converted);
}

KeyBuf UserRecordBuffer::GetKey() {
    return KeyBuf{qx::transfer::gr::RecordText(record_.msglocation),
                  qx::transfer::gr::RecordText(record_.mailbox)};
}

std::u16string UserRecordBuffer::GetName() {
    return qx::transfer::gr::RecordText(record_.attributes.szObjectClass);
}

extern "C" QXmta_tStatus QXmta_AddUpdateUser(_QXmta_GRObjectRecord* record, const char* action,
                                             std::int32_t manual_sync, std::int32_t replay,
                                             std::int32_t* converted) {
    using namespace qx::transfer::gr;
    if (converted != nullptr) *converted = 0;
    if (record == nullptr || action == nullptr) return QXmta_eBAD_ARGUMENT;
    const std::u16string mailbox = RecordText(record->mailbox), location = RecordText(record->location),
                         object_class = RecordText(record->attributes.szObjectClass);
    const std::string what = "mailbox: " + qx::text::ToUtf8(mailbox) +
                             ", location: " + qx::text::ToUtf8(location) +
                             ", object class: " + qx::text::ToUtf8(object_class);
    HANDLE mutex = nullptr;
    if (QXmta_tStatus rc =
            GRRequestAddUpdateMutex(mailbox.c_str(), location.c_str(), object_class.c_str(), &mutex);
        rc != 0) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, rc, u"QXmta_AddUpdateUser",
                     u"GRRequestAddUpdateMutex", "%s", what.c_str());
        return rc;
    }
    QXmta_tStatus status;
    try {
        status = AddUpdate(*record, action, manual_sync, replay, converted).Run();
    } catch (QXmta_tStatus rc) {
        status = rc;
    } catch (...) {
        QXmta_vFaultSendGR(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eEXCEPTION,
                           u"GRAddUpdateUser", nullptr, "Unexpected exception");
        status = QXmta_eEXCEPTION;
    }
    if (status != 0)
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, status, u"QXmta_AddUpdateUser",
                     u"GRAddUpdateUser", "%s", what.c_str());
    GRReleaseAddUpdateMutex(&mutex);
    return status;
}
