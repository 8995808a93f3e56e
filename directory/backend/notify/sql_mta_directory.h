// SqlMtaDirectory: the directory data of the transfer-agent notifier, read
// from the "tarn" database through the SQL classes. Every outside value (a
// mailbox number, a mailbox id, a user id, a location) reaches SQL as a
// FormatValue literal, which the SQL library binds as a parameter, so no value
// can change a statement; a value that does not fit its column's type (a
// mailbox id with letters, a user id that is not hexadecimal) is refused with
// 54759 before any query runs.
//
// The notifier's queries name the mailbox-user columns as the message layout
// knows them; where this schema stores the same value under another name
// ("UserLocation" is LocationID, "UserGivenName" FirstName, "UserSurName"
// LastName) the column is translated here, in one table.
//
// Thread-safety: every call opens its own statement (a leased connection of
// "sql"), so any number of notifiers may call one instance at once.
// Ownership: "sql" is borrowed and must stay open while calls run; the back
// end drains its notifier pool before it closes the connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include "directory/backend/notify/mta_directory.h"

class CQXSQL;

namespace qx::notify {

// Rows read per query at most: a user's lists, targets, accounts and
// stations are a handful each, so a bigger answer is a damaged table, not
// data worth a GR message of unbounded size.
inline constexpr std::size_t kMaxCollectedRows = 1000;
// The message library's status for a GR question that could not be answered.
inline constexpr long kGRCheckFailed = 55301;  // QXmsg_eFAILED

// Answers whether a GR partner is configured: 0 with *configured set, or a failure.
using GRCheckFn = std::function<long(int* configured)>;

class SqlMtaDirectory : public MtaDirectory {
  public:
    // "gr_check" answers IsGRConfigured (the message library's IsGRConfigured
    // in the server); none makes every check fail with kGRCheckFailed.
    SqlMtaDirectory(CQXSQL* sql, GRCheckFn gr_check);
    // Replaces the connection (null: every read answers 54751). REQUIRES: no
    // call of this directory runs (the back end's pool is drained or not started).
    void SetConnection(CQXSQL* sql) { sql_.store(sql, std::memory_order_release); }

    long IsGRConfigured(int* configured) override;
    long ServerIdOfLocation(unsigned long location, unsigned long* server_id) override;
    long OwnerByMailboxId(const std::u16string& mailbox_id, std::u16string* mailbox_num,
                          unsigned long* location) override;
    long OwnerByUserId(const std::u16string& user_id, std::u16string* mailbox_num,
                       unsigned long* location) override;
    long VpimPrefix(unsigned long location, std::u16string* code) override;
    long UserColumns(unsigned long location, const std::u16string& mailbox_num,
                     const std::vector<std::string>& columns, std::vector<std::u16string>* values) override;
    long CosName(const std::u16string& cos_id, std::u16string* name) override;
    long LanguageName(const std::u16string& lang_id, std::u16string* name) override;
    long MasterKeyRecord(unsigned long key_id, std::u16string* hex, unsigned long* size,
                         unsigned long* version) override;
    long CollectFromDB(int class_index, const MtaKeys& keys, GRLines* data, int* entries,
                       unsigned long* voice_items) override;
    long MarkResyncDone(const std::u16string& user_id, bool manual) override;

  private:
    long CollectUserCore(const MtaKeys& keys, GRLines* data, unsigned long* voice_items);
    long CollectAdminRights(const MtaKeys& keys, GRLines* data, int* entries);
    long CollectRnTargets(const MtaKeys& keys, GRLines* data, int* entries);
    long CollectMsgRules(const MtaKeys& keys, GRLines* data);
    long CollectEmailAccounts(const MtaKeys& keys, GRLines* data, int* entries);
    long CollectPdls(const MtaKeys& keys, GRLines* data, int* entries);

    CQXSQL* Sql() const { return sql_.load(std::memory_order_acquire); }

    std::atomic<CQXSQL*> sql_;  // acquire/release: a new connection is seen whole by the pool's threads
    GRCheckFn gr_check_;
};

}  // namespace qx::notify
