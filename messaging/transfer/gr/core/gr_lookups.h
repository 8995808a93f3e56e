// The user lookups of the GR code: the user attribute that holds each per-user
// family's GR time stamp, the comparison of a record's time stamp with the
// local user's, the ids of the local user, and the value of a record's
// attribute line.
//
// A user is a QUORVANEUSER of customer 1, a local user (entry type 8) or a GR
// copy of a partner's user (40), found by mailbox number and location id. Both
// must be digit strings (anything else finds nobody) and go into filters
// escaped.
//
// Thread-safety: the functions keep no state; a client belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/transfer/gr/core/qxmta_gr_record.h"
#include "messaging/transfer/net_client.h"

namespace qx::transfer::gr {

// Entry types of the users the GR code looks up.
inline constexpr int kEntryLocalUser = 8;  // QXshr_u_enLocalUser
inline constexpr int kEntryGRUser = 40;    // QXshr_u_enGR
inline constexpr int kGRCustomerId = 1;

// Named limits: UTF-16 units of the ids GetUserIDs copies, with their terminator.
inline constexpr std::size_t kMailboxIdUnits = 256;
inline constexpr std::size_t kUserIdUnits = 37;

// Results of GRCompareUserTimestamp.
inline constexpr int kGRLocalNewer = 0;
inline constexpr int kGRUserNotFound = 1;
inline constexpr int kGRApply = 2;  // the local time stamp is older or equal

// The time-stamp attribute of the user for "object_class" (exact), or null.
const char16_t* GetLdapTimestampName(std::u16string_view object_class);

// Whether "text" is a non-empty string of the digits 0-9.
bool IsDigits(std::u16string_view text);

// The filter of the user with that mailbox and location; empty when either is
// not a digit string.
std::u16string UserFilter(std::u16string_view mailbox, std::u16string_view location);

// Compares the local user's "timestamp_attribute" with "record_timestamp"
// (unsigned): 2 when the local one is older or equal, 0 when it is newer, 1
// when no user is found or the search fails (then the outs are 0, 0 and -1).
int GRCompareUserTimestamp(DirClient& client, const std::u16string& timestamp_attribute,
                           std::u16string_view mailbox, std::u16string_view location,
                           std::uint64_t record_timestamp, std::uint64_t* local_timestamp,
                           std::uint32_t* local_last_modified, std::int32_t* local_resync_status);

// 1 when exactly one user matches: its "mailboxid" goes to "mailbox_id"
// (kMailboxIdUnits) and its "userid" to "user_id" (kUserIdUnits); else 0 and
// nothing is copied. A failed search is reported.
int GetUserIDs(DirClient& client, std::u16string_view mailbox, std::u16string_view location,
               char16_t* mailbox_id, char16_t* user_id);

// The value of the first attribute line named "name" (without regard to
// case), or an empty text.
std::u16string GetAttributeValue(const _QXmta_GRObjectRecord& record, std::u16string_view name);

// An 8-byte binary value as the directory shows it (16 hexadecimal digits,
// the low byte first) as a number; 0 when it is not of that form.
std::uint64_t TimestampFromHex(std::u16string_view hex);

}  // namespace qx::transfer::gr
