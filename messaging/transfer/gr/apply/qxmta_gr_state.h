// The GR partner's state and the user counts: the maintenance status of the
// two GR servers (this server, network-server type 0, and the partner, type
// 5), the disturb mode derived from the partner's status, the resource
// parameters of the directory (401 local users, 472 GR users), and the number
// after a token in a message id.
//
// Thread-safety: every call makes its own directory client. The disturb mode
// is one process value (relaxed atomic: a plain flag read and written whole).
#pragma once

#include <cstdint>

#include "messaging/transfer/qxmta_status.h"

// Resource parameters that hold the user counts (as their current value).
inline constexpr std::uint32_t kQXmtaResParmLocalUsers = 401;
inline constexpr std::uint32_t kQXmtaResParmGRUsers = 472;

extern "C" {

// Reads "maintenancestatus" of this server (into "first") and of the GR
// partner (into "second"); either may be null. Each server is known by its
// own "netwsrvtype" (0 this server, 5 the partner), whatever order the
// directory returns them in; an output whose server has no entry is left as
// it is. Returns 0, or 54166 (no connection, a failed search, no entry, a
// value that is not a number).
QXMTA_EXPORT QXmta_tStatus QXmta_GRPartnerGetMaintenance(std::int32_t* first, std::int32_t* second);

// The disturb mode: 1 at load; QXmta_InitDisturbMode sets it to 1 when the
// partner's maintenance status is 0 (or unknown because the partner has no
// entry), else 0, and leaves it when the status cannot be read.
QXMTA_EXPORT void QXmta_InitDisturbMode();
QXMTA_EXPORT std::uint32_t QXmta_GetDisturbMode();
QXMTA_EXPORT void QXmta_SetDisturbMode(std::uint32_t mode);

// Reads the limit and the current value of resource parameter "id" (either
// output may be null; both are 0 first). Returns the search status: 0, or 4
// when the return limit was reached; 54166 without a connection; another
// failed search's status.
QXMTA_EXPORT QXmta_tStatus GetResParmValues(std::uint32_t id, std::uint32_t* limit, std::uint32_t* current);

// The numbers of GR users (parameter 472) and local users (401). Returns 0
// or the failed read's status.
QXMTA_EXPORT QXmta_tStatus QXmta_GetNumberOfUsers(std::uint32_t* gr_users, std::uint32_t* local_users);

// The decimal number after the first "prefix" in "text", read up to the next
// "#" or the end (at most 15 characters; its leading digits, 0 without any).
// Returns 0, 54166 when the prefix does not occur or the number does not fit
// 32 bits, 54151 for a null argument.
QXMTA_EXPORT QXmta_tStatus GetNumAfterPrefix(const char* text, const char* prefix, std::uint32_t* number);
}
