// Manual resynchronisation: the user sets.
#include <string>
#include <vector>

#include "messaging/transfer/gr/core/gr_lookups.h"
#include "messaging/transfer/gr/core/qxmta_gr_resync.h"
#include "messaging/transfer/net_client.h"
#include "platform/text/text.h"

namespace {

using qx::transfer::DirClient;
using qx::transfer::DirEntry;

// Named limits: characters of a user search's filter, of a user id.
constexpr std::size_t kFilterChars = 1023;
// FindUsers cuts a longer "userid" value to this length before it is used in an entry name.
constexpr std::size_t kUserIdChars = 36;
// SetManualResyncStatus takes this status as a user that is gone since the search and does not
// count it as a failure.
constexpr QXmta_tStatus kNoSuchEntry = 60696;
// DeleteUsers reports this status and goes on with the next user.
constexpr QXmta_tStatus kLoggedIn = 60664;

std::string U8(const std::u16string& s) {
    return qx::text::ToUtf8(s);
}

void Fault(unsigned long status, const char16_t* function, const char16_t* step) {
    QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, status, function, step, nullptr);
}

// An attribute that is missing and one without values both give an empty text, so callers cannot
// tell them apart.
std::u16string First(const DirEntry& e, std::u16string_view name) {
    const auto* values = e.Find(name);
    return values == nullptr || values->empty() ? std::u16string() : values->front();
}

// The users of the fragment in mailbox id order, as many as "limit" allows.
bool FindUsers(DirClient& client, const std::u16string& fragment, std::vector<std::u16string>* list,
               std::uint16_t* limit) {
    list->clear();
    unsigned long long next = 0;
    unsigned rc = 0;
    client.SetSearchRetLimit(qx::transfer::kDirPageEntries);
    // The search returns at most one page at a time. The loop below asks again from the next
    // mailbox id for as long as the directory says that its limit was reached.
    do {
        // The limit is read as a signed number: 1 to 32767 allow that many users, while 0 and
        // values from 32768 allow none, and no search is made. The mark 65535 reads as -1, so it
        // also stops the loop here after a page was left early.
        if (limit != nullptr && static_cast<std::int16_t>(*limit) < 1) {
            *limit = 65535;
            break;
        }
        // The fragment goes in as it stands, so the caller must pass complete filter terms with
        // their values escaped. "(x=1)" gives "(&(objectclass=QUORVANEUSER)(x=1)(mailboxid>=0))"
        // for the first page.
        std::u16string filter = u"(&(objectclass=QUORVANEUSER)" + fragment + u"(mailboxid>=" +
                                qx::text::FromUtf8(std::to_string(next)) + u"))";
        // A filter that is too long is refused and not cut. The test is repeated for each page
        // because the number in the filter can grow.
        if (filter.size() > kFilterChars) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, 0, u"FindUsers", u"_sntprintf",
                         "buffer overflow");
            list->clear();
            return false;
        }
        std::vector<DirEntry> entries;
        rc = client.Search(filter, {u"mailboxid", u"userid"}, u"mailboxid", &entries);
        // A reached limit is not an error: the page is full and its entries count. After a real
        // error the list is emptied, so that a caller never works on part of the set.
        if (rc != 0 && rc != qx::transfer::kDirSearchLimitReached) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, rc, u"FindUsers",
                         u"CLDAPClient::Search", "LDAP request: %s", U8(filter).c_str());
            list->clear();
            return false;
        }
        const DirEntry* current = nullptr;
        for (const DirEntry& e : entries) {
            current = &e;
            // The limit counts down with each user taken. With a limit of 2 and three users, the
            // third finds 0 and turns it into 65535, which tells the caller that there were more.
            // With exactly two users on a last page it ends as 0.
            if (limit != nullptr && *limit == 0) {
                *limit = 65535;
                break;
            }
            list->push_back(First(e, u"userid").substr(0, kUserIdChars));
            if (limit != nullptr) --*limit;
        }
        if (current != nullptr) {
            auto id = qx::text::ParseUInt(First(*current, u"mailboxid"));
            if (!id) {
                // A page that cannot be continued: the users past it would be lost.
                QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, QXmta_eFAILED,
                             u"FindUsers", u"mailboxid", nullptr);
                list->clear();
                return false;
            }
            // A page that ends with mailbox id 1041 makes the next one start at 1042. This needs
            // the entries in ascending mailbox id order, which the search is asked for.
            next = *id + 1;
        }
    } while (rc == qx::transfer::kDirSearchLimitReached);
    return true;
}

// Returns 0 even when some updates failed; the failures are reported once, as a count. A cancel
// returns at once without that report, and users already updated keep the new status.
QXmta_tStatus SetManualResyncStatus(DirClient& client, QXmta_ManualResyncCancel cancel,
                                    const std::vector<std::u16string>& users, std::int32_t status) {
    std::u16string value = qx::text::FromUtf8(std::to_string(status));
    int failures = 0;
    unsigned kept = 0;
    for (const std::u16string& user : users) {
        // Cancelling is possible between two users, not during an update.
        if (cancel != nullptr && cancel() != 0) return QXmta_eCANCELLED;
        unsigned rc =
            client.Update(u"userid=" + EscapeDNValue(user), {u"usermanualresyncstatus"}, {{value}}, 0);
        if (rc != 0) {
            QXmta_vTrace(QXmta_kModGeneral,
                         "SetManualResyncStatus: CLDAPClient::Update(user ID: %s, status: %d)",
                         U8(user).c_str(), status);
            if (rc != kNoSuchEntry) {
                ++failures;
                // The summary fault has room for one status, so it shows that of the last failure.
                kept = rc;
            }
        }
    }
    if (failures > 0)
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev33, kept, u"SetManualResyncStatus",
                     u"CLDAPClient::Update", "Number of invalid operations with users: %d of %d", failures,
                     static_cast<int>(users.size()));
    return 0;
}

// Unlike SetManualResyncStatus, this stops at the first error other than a logged-in user. Users
// deleted before an error or a cancel are not restored.
QXmta_tStatus DeleteUsers(DirClient& client, QXmta_ManualResyncCancel cancel,
                          const std::vector<std::u16string>& users) {
    for (const std::u16string& user : users) {
        if (cancel != nullptr && cancel() != 0) return QXmta_eCANCELLED;
        // The user id is escaped because a comma or a similar character in it would otherwise
        // change the entry name.
        unsigned rc = client.Delete(u"userid=" + EscapeDNValue(user), 1);
        if (rc == kLoggedIn) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev33, 0,
                         u"User is logged in and could not be deleted", nullptr, "user ID: %s",
                         U8(user).c_str());
        } else if (rc != 0) {
            QXmta_vFault(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev33, rc, u"DeleteUsers",
                         u"CLDAPClient::Delete", "user ID: %s", U8(user).c_str());
            return QXmta_eFAILED;
        }
    }
    return 0;
}

// A connected client, or null after the fault.
std::unique_ptr<DirClient> Connect(const char16_t* function) {
    std::unique_ptr<DirClient> client = qx::transfer::MakeDirClient();
    // A client that could not be made is reported in the same way as one that could not connect.
    unsigned rc = client == nullptr ? QXmta_eFAILED : client->Connect();
    if (rc != 0) {
        Fault(rc, function, u"CLDAPClient::Connect");
        return nullptr;
    }
    return client;
}

// A null fragment becomes an empty one, which adds no condition to the filter. The set is then all
// the QUORVANEUSER entries the search finds, also for QXmta_DeleteUsers.
std::u16string Fragment(const char16_t* fragment) {
    return fragment != nullptr ? std::u16string(fragment) : std::u16string();
}

}  // namespace

extern "C" {

// The users are collected completely before the first update, so the updates cannot disturb the
// paging. "limit" may be null for no limit; otherwise it is changed as FindUsers describes.
QXmta_tStatus QXmta_SetUserManualResyncStatus(const char16_t* fragment, QXmta_ManualResyncCancel cancel,
                                              std::int32_t status, std::uint16_t* limit) {
    const char16_t* fn = u"QXmta_SetUserManualResynStatus";
    try {
        auto client = Connect(fn);
        if (!client) return QXmta_eFAILED;
        std::vector<std::u16string> users;
        if (!FindUsers(*client, Fragment(fragment), &users, limit)) {
            Fault(QXmta_eFAILED, fn, u"FindUsers");
            return QXmta_eFAILED;
        }
        QXmta_tStatus rc = SetManualResyncStatus(*client, cancel, users, status);
        // A cancel is passed on to the caller under its own status and without a fault; other
        // failures become QXmta_eFAILED.
        if (rc != 0 && rc != QXmta_eCANCELLED) {
            Fault(rc, fn, u"SetManualResyncStatus");
            return QXmta_eFAILED;
        }
        return rc;
    } catch (...) {
        // The functions here are called through a C interface, so no exception may leave them.
        Fault(QXmta_eEXCEPTION, fn, u"Unexpected exception");
        return QXmta_eFAILED;
    }
}

// Deletes without a limit: FindUsers gets no counter and reads on to the last page.
QXmta_tStatus QXmta_DeleteUsers(const char16_t* fragment, QXmta_ManualResyncCancel cancel) {
    const char16_t* fn = u"QXmta_DeleteUsers";
    try {
        auto client = Connect(fn);
        if (!client) return QXmta_eFAILED;
        std::vector<std::u16string> users;
        if (!FindUsers(*client, Fragment(fragment), &users, nullptr)) {
            Fault(QXmta_eFAILED, fn, u"FindUsers");
            return QXmta_eFAILED;
        }
        QXmta_tStatus rc = DeleteUsers(*client, cancel, users);
        if (rc != 0 && rc != QXmta_eCANCELLED) {
            Fault(rc, fn, u"DeleteUsers");
            return QXmta_eFAILED;
        }
        return rc;
    } catch (...) {
        Fault(QXmta_eEXCEPTION, fn, u"Unexpected exception");
        return QXmta_eFAILED;
    }
}

QXmta_tStatus QXmta_CountUsers(const char16_t* fragment, std::uint32_t* count) {
    const char16_t* fn = u"QXmta_CountUsers";
    if (count == nullptr) return QXmta_eBAD_ARGUMENT;
    *count = 0;
    // *count is already 0 here, so it is 0 after each failure below.
    try {
        auto client = Connect(fn);
        if (!client) return QXmta_eFAILED;
        std::vector<std::u16string> users;
        // The number comes from reading all the matching entries page by page, so a count costs as
        // much as the search before a deletion.
        if (!FindUsers(*client, Fragment(fragment), &users, nullptr)) {
            Fault(QXmta_eFAILED, fn, u"FindUsers");
            return QXmta_eFAILED;
        }
        *count = static_cast<std::uint32_t>(users.size());
        return 0;
    } catch (...) {
        Fault(QXmta_eEXCEPTION, fn, u"Unexpected exception");
        return QXmta_eFAILED;
    }
}
}
