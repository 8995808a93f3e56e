// The admin journal: one record per journaled administrative change (who
// changed what object how), built in three steps -- Set during the operation,
// CollectChanges after it on the same thread, ExecuteAdminJournaling on the
// notifier thread, which pegs the record (peg 136) through the measurement
// library. The record's layout is in docs/formats/admin_journal.md.
//
// Thread-safety: one object belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "directory/backend/notify/attributes.h"
#include "directory/backend/notify/user_proxy.h"

namespace qx::notify {

// The record's layout. DO NOT CHANGE: the measurement store reads it as it is.
inline constexpr std::size_t kJournalRecordBytes = 882;
inline constexpr std::size_t kJrUserId = 0;           // 16 bytes
inline constexpr std::size_t kJrGivenName = 16;       // 130 bytes
inline constexpr std::size_t kJrMiddleName = 146;     // 130
inline constexpr std::size_t kJrSurname = 276;        // 130
inline constexpr std::size_t kJrObjectCode = 406;     // 4
inline constexpr std::size_t kJrClientAddress = 410;  // 66
inline constexpr std::size_t kJrData = 476;           // 130
inline constexpr std::size_t kJrOperation = 606;      // 4: 1 add, 2 modify, 3 delete
inline constexpr std::size_t kJrAction = 610;         // 4
inline constexpr std::size_t kJrName = 614;           // 130
inline constexpr std::size_t kJrSecondName = 744;     // 138
inline constexpr std::size_t kJrNameBytes = 130;
inline constexpr std::size_t kJrAddressBytes = 66;
inline constexpr std::size_t kJrSecondNameBytes = 138;
inline constexpr unsigned long kJournalPeg = 136;

using JournalRecord = std::array<std::uint8_t, kJournalRecordBytes>;

// Decodes the acting user's id into the record's 16 bytes: 32 hexadecimal
// digits (the proxy's form) give the bytes in the order of the digits, as the
// notification-server notifier decodes the same id; a dashed GUID text gives
// the GUID's memory layout (its first three groups little-endian). Returns
// false (and zeros) for any other text.
bool DecodeJournalUserId(std::u16string_view text, std::uint8_t out[16]);

class CQXBeAdminJournal {
  public:
    CQXBeAdminJournal() { record_.fill(0); }
    virtual ~CQXBeAdminJournal() = default;

    // Fills who, the object code, the operation and the action; appends the
    // category's name attribute to "names". "proxy" null means the server itself.
    // Returns 0.
    int Set(const NotifyUserProxy* proxy, int category, int operation, std::vector<std::string>* names);
    // Takes the object's name from "request" and refines a user's action. Returns 0.
    int CollectChanges(int operation, const NotifyAttributes& request);
    // Pegs the record (KWom_Peg 136). Returns 0; a failed peg is only traced.
    int ExecuteAdminJournaling();

    const JournalRecord& record() const { return record_; }
    std::uint32_t object_code() const;
    std::uint32_t action_code() const;

  private:
    void PutText(std::size_t offset, std::size_t bytes, std::u16string_view text);
    void PutU32(std::size_t offset, std::uint32_t v);
    std::u16string Text(std::size_t offset, std::size_t bytes) const;

    JournalRecord record_;
    int category_ = 0;
};

}  // namespace qx::notify
