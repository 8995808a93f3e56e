// The change collector (CQXAdmJourNotify): one per add, modify or delete of a
// directory object. From the object class's notification category it decides
// which consumers learn of the change (admin journal, notification server,
// transfer agent, service manager, IMAP server, reporter), lets each
// notifier take what it needs from the operation's maps while the handler
// still holds them, and after the commit hands the notifiers to the back
// end's notifier pool, which delivers them with up to three attempts 10 s
// apart (waiting in the pool's timed queue, not on a thread) and logs event
// 36211 for what still fails.
//
// Calling order at the handler interface (the object-class handlers keep it):
//  1. Construct after the access check, with the request context's bound-user
//     proxy (null without one), the operation's internal-request flag and the
//     back end's directory data (clOdbcBackEnd::MtaData()).
//  2. Set once, after the SQL statements and validators succeeded and before
//     the commit; a non-zero result fails the operation (LDAP 1, rolled back).
//  3. A modify then calls its SetNotifyInfo_v hook (which may call SetNSTexts);
//     a non-zero result fails the operation as in 2.
//  4. After the commit (a delete: before its SQL delete), copy into the request
//     map the value of every name in the list that Set handed out.
//  5. After the commit, Notify(pool). After a rollback, never.
//  6. Destroy the collector when the operation returns.
//
// Thread-safety: a collector belongs to the operation's thread; the category
// table is built once at back-end start (BuildCategoryMap) and read without a
// lock afterwards. Ownership: the maps and the proxy are borrowed until the
// handler returns; the notifiers are the collector's until Notify hands them
// to a job of the pool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "directory/backend/notify/admin_journal.h"
#include "directory/backend/notify/attributes.h"
#include "directory/backend/notify/notifier_pool.h"
#include "directory/backend/notify/notify_mta.h"
#include "directory/backend/notify/service_notifiers.h"

namespace qx::notify {

inline constexpr int kOutOfMemory = 60672;  // QXldap_BE_eOutOfMemory
inline constexpr int kNullValue = 60605;    // QXldap_BE_eNullValue
inline constexpr int kNotifyAttempts = 3;
inline constexpr std::chrono::milliseconds kNotifyRetryPause{10000};

struct ConsumerFlags {
    bool journal = false, any = false, ns = false, mta = false, sm = false, imap = false, reporter = false;
};

// The consumers of "category" for "operation" (0 when the class has none).
ConsumerFlags ConsumersOf(int category, int operation);

class CQXAdmJourNotify {
  public:
    // "class_index" is the object class's index in the schema map's class table.
    // "directory" serves the transfer-agent notifier (null: the notifier fails its lookups).
    CQXAdmJourNotify(int operation, int class_index, const NotifyUserProxy* proxy, int internal_request,
                     MtaDirectory* directory = nullptr);
    ~CQXAdmJourNotify();
    CQXAdmJourNotify(const CQXAdmJourNotify&) = delete;
    CQXAdmJourNotify& operator=(const CQXAdmJourNotify&) = delete;

    // Creates and fills the notifiers. OUT: *names, the list of attribute names
    // whose values the journal needs. Returns 0, or kOutOfMemory (names untouched).
    int Set(NotifyAttributes* request, const NotifyAttributes* naming, const NotifyAttributes* stored,
            std::vector<std::string>** names);
    // Returns 0, or kNullValue without a notification-server notifier.
    int SetNSTexts(std::u16string first, const std::u16string& second);
    // Collects the journal's values on this thread and hands the delivery to "pool".
    void Notify(NotifierPool& pool);

    // Fills the category table (idempotent).
    static void BuildCategoryMap();
    // The category of "class_index", 0 when it has none.
    static int CategoryOf(int class_index);

    int category() const { return category_; }
    const ConsumerFlags& flags() const { return flags_; }
    // The notifiers Set created (null when not created or handed over), for tests.
    CQXBeAdminJournal* journal() const { return journal_.get(); }
    CQXBeNotifyMTA* mta() const { return mta_.get(); }
    CQXBeNotifyNS* ns() const { return ns_.get(); }
    CQXBeNotifySM* sm() const { return sm_.get(); }
    CQXBeNotifyIMAP* imap() const { return imap_.get(); }
    CQXBeNotifyReporter* reporter() const { return reporter_.get(); }

  private:
    int operation_;
    int class_index_;
    const NotifyUserProxy* proxy_;
    int category_ = 0;
    std::vector<std::string> names_;
    NotifyAttributes* request_ = nullptr;
    const NotifyAttributes* naming_ = nullptr;
    const NotifyAttributes* stored_ = nullptr;
    ConsumerFlags flags_;
    int internal_request_;
    MtaDirectory* directory_;
    std::unique_ptr<CQXBeAdminJournal> journal_;
    std::unique_ptr<CQXBeNotifyNS> ns_;
    std::unique_ptr<CQXBeNotifyMTA> mta_;
    std::unique_ptr<CQXBeNotifySM> sm_;
    std::unique_ptr<CQXBeNotifyIMAP> imap_;
    std::unique_ptr<CQXBeNotifyReporter> reporter_;
};

// The delivery of one change on the pool: the journal first, then up to three
// attempts for every consumer still pending, each a step of its own 10 s after
// the one before; a last step after the pause that follows a failed third
// attempt logs event 36211 per consumer still pending. Exposed for tests.
class ChangeDelivery : public NotifyJob {
  public:
    ChangeDelivery(ConsumerFlags flags, std::unique_ptr<CQXBeAdminJournal> journal,
                   std::unique_ptr<CQXBeNotifyNS> ns, std::unique_ptr<CQXBeNotifyMTA> mta,
                   std::unique_ptr<CQXBeNotifySM> sm, std::unique_ptr<CQXBeNotifyIMAP> imap,
                   std::unique_ptr<CQXBeNotifyReporter> reporter);
    std::optional<std::chrono::milliseconds> Run() override;
    // Consumers still to be delivered (none once delivered or reported).
    int pending() const;

  private:
    ConsumerFlags flags_;
    bool journal_done_ = false;
    int attempts_made_ = 0;
    bool pending_[5] = {};
    unsigned long last_[5] = {};
    std::unique_ptr<CQXBeAdminJournal> journal_;
    std::unique_ptr<CQXBeNotifyNS> ns_;
    std::unique_ptr<CQXBeNotifyMTA> mta_;
    std::unique_ptr<CQXBeNotifySM> sm_;
    std::unique_ptr<CQXBeNotifyIMAP> imap_;
    std::unique_ptr<CQXBeNotifyReporter> reporter_;
};

}  // namespace qx::notify
