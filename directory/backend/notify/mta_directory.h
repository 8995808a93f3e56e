// The directory data that the transfer-agent notifier reads beyond the
// operation's attribute maps: the mailbox-user row and its timestamps, the
// class-of-service and language names, the VPIM prefix, the owner of a user's
// object, the password master-key record, the GR configuration, and the
// collections that a resynchronisation rebuilds from the database. The back
// end implements it on its own SQL connection, passing every outside value
// (mailbox numbers, ids) as a bound value; tests use a fake.
//
// Results: 0, kNoRow (54754) when no row matched, else the SQL library's code.
// Thread-safety: one notifier uses one instance at a time; an instance shared
// by several notifiers must be safe for concurrent calls. Ownership: borrowed;
// it outlives every notifier that uses it (the back end drains the notifier
// pool before it closes).
#pragma once

#include <string>
#include <vector>

#include "directory/backend/notify/gr_message.h"

namespace qx::notify {

inline constexpr long kNoRow = 54754;

// The keys of the user whose object changed.
struct MtaKeys {
    std::u16string mailbox_num;
    unsigned long location_id = 0;
    std::u16string old_mailbox_num;
    unsigned long old_location_id = 0;
    std::u16string user_id;     // 32 hexadecimal digits
    std::u16string mailbox_id;  // decimal
    bool gr_user = false;
};

class MtaDirectory {
  public:
    virtual ~MtaDirectory() = default;
    // OUT: *configured non-zero when a GR partner is configured.
    virtual long IsGRConfigured(int* configured) = 0;
    virtual long ServerIdOfLocation(unsigned long location, unsigned long* server_id) = 0;
    // The owner of an object keyed by mailbox id (decimal) or user id (hex).
    virtual long OwnerByMailboxId(const std::u16string& mailbox_id, std::u16string* mailbox_num,
                                  unsigned long* location) = 0;
    virtual long OwnerByUserId(const std::u16string& user_id, std::u16string* mailbox_num,
                               unsigned long* location) = 0;
    virtual long VpimPrefix(unsigned long location, std::u16string* code) = 0;
    // Columns of the user's QXMBoxUser row (by location and mailbox number), as text.
    virtual long UserColumns(unsigned long location, const std::u16string& mailbox_num,
                             const std::vector<std::string>& columns,
                             std::vector<std::u16string>* values) = 0;
    virtual long CosName(const std::u16string& cos_id, std::u16string* name) = 0;
    virtual long LanguageName(const std::u16string& lang_id, std::u16string* name) = 0;
    // The master-key record of "key_id": upper-case hex text, byte size, version.
    virtual long MasterKeyRecord(unsigned long key_id, std::u16string* hex, unsigned long* size,
                                 unsigned long* version) = 0;
    // The data lines of "class_index" (23, 98, 108, 30, 128 or 74) rebuilt from
    // the database for a resynchronisation; adds to *entries as the class counts.
    // For class 23, ORs into *voice_items (may be null) the bits of the user's
    // recorded voice items, which travel apart from the message.
    virtual long CollectFromDB(int class_index, const MtaKeys& keys, GRLines* data, int* entries,
                               unsigned long* voice_items) = 0;
    // Marks the user's resynchronisation done (SyncStatus 0, and ManualResyncStatus 0 when "manual").
    virtual long MarkResyncDone(const std::u16string& user_id, bool manual) = 0;
};

}  // namespace qx::notify
