// The handlers of a replicated mailbox user ("QUORVANEUSER") and of the
// user's remote notification targets ("RNTARGETS"), with the lookups they
// share: the local language and class of service by name, and the partner's
// directory numbers made into this server's network DNs.
//
// The user handler stores the partner's master key for mailbox passwords in
// this server's security database (CQXCrypt on the root's "tarn" data
// source) and writes the local key id in its place. A key, a password or a
// salt is never traced or reported by value.
//
// Like every GR handler they first keep only the lines of their class's
// allow-list (gr_allow.h), then convert the whole record, and only then write:
// a record that fails to convert writes nothing.
//
// Callers accept GR records only from the configured, authenticated GR
// partner; nothing in a record tells where it came from.
//
// Thread-safety: each call uses only its arguments, the directory client it is
// given (one thread at a time on that client) and the address services
// installed for the process (address_seam.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/transfer/gr/apply/qxmta_gr_handlers.h"

namespace qx::transfer::gr {

// Named limits.
inline constexpr std::size_t kMaxMasterKeyBytes = 25;  // a partner's master key
inline constexpr std::size_t kMaxConvertDNUnits = 31;  // a number given to GRConvertDN

// The local language id of "name" (0 = none on an update; on an add the
// system's primary voice language, or 1).
std::uint32_t FindLanguageId(DirClient& client, std::u16string_view name, bool update);
// The local cosid of class of service "name"; 0 when there is none.
std::uint32_t FindCosId(DirClient& client, std::u16string_view name);
// The partner's directory number "number" as this server's network DN in
// *out; an empty number gives an empty DN. 0, 54185 (not convertible, longer
// than kMaxConvertDNUnits) or 54156.
QXmta_tStatus GRConvertDN(std::u16string_view number, std::u16string* out);

// Adds (empty "user_id") or updates the user of the record. 0 or a status of
// the handlers (54184 class of service unknown, 54185 a key or number that
// cannot be converted, the crypt library's or a directory call's status).
QXmta_tStatus GRReplicateUserSettings(DirClient& client, const std::u16string& user_id,
                                      const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                                      std::uint32_t manual_sync);
// Converts the record's lines of a new user as GRReplicateUserSettings does
// (the master key's text, class of service, language, directory numbers, and
// the SMTP mailbox when the address services are installed) without writing
// anything: 0, or the status that handler would fail with (reported). The
// dispatch runs it before it deletes an older local user for the partner's
// "Add", so a record that cannot be converted leaves that user as it is.
QXmta_tStatus GRCheckUserSettings(DirClient& client, const _QXmta_GRObjectRecord& record);
// Adds the record's notification targets of the user "user_id". Every entry
// is converted before the first is written. 0, 54188 or 54156.
QXmta_tStatus GRReplicateRNs(DirClient& client, const std::u16string& user_id,
                             const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                             std::uint32_t manual_sync);

}  // namespace qx::transfer::gr
