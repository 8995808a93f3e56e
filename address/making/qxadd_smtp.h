// The SMTP forms of native addresses: the form in which an address is sent to
// another server (QXadd_AddressToSMTP) and the form in which this server shows
// it to Internet and IMAP clients (QXadd_AddressToIMAP), the native type
// carried in the local part ("VOICE=", "FAX=", "AMIS=", "VPIM=",
// "X-DRAVIK-NET=", the broadcast names, the postmaster, "Unknown"). Both read
// the network addressing data under its read lock, taken once.
//
// Thread-safety: any thread with its own handle.
// Ownership: callers own every buffer; each text output holds kQXadd_AddressUnits
// units, and a form that does not fit gives 55525 with both outputs empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "address/qxadd_address.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_status.h"

// OUT *type, "host" and "local". 55502 null handle, 55503 null argument, 55524
// a type without SMTP form (a, d, i, x, u) or missing SMTP data, 55506 an empty
// mailbox or host part, 55515 an unknown location, 55525 too long.
QXADD_EXPORT QXadd_tStatus QXadd_AddressToSMTP(QXadd_tHandle* handle, const QXadd_tAddress* address,
                                               std::uint32_t* type, char16_t* host, char16_t* local);
// OUT *type, "local" and "host"; "fax" bits 0 or 1 give "FAX=" for i and x.
// 55502, 55503, 55506 a malformed address or a list that is not the handle
// user's, 55518 a handle without user id, 55524 a missing code, 55525 too long.
QXADD_EXPORT QXadd_tStatus QXadd_AddressToIMAP(QXadd_tHandle* handle, const QXadd_tAddress* address,
                                               std::uint32_t fax, std::uint32_t* type, char16_t* local,
                                               char16_t* host);

// OUT "mailbox" and "location" (31 units each) of the user "user" of the
// handle's customer. 55503 null output or a nil id, 55520 not exactly one user,
// 55501 a directory failure (reported).
QXadd_tStatus GetUserInfo(const QXadd_tHandle* handle, const std::uint32_t user[4], char16_t* mailbox,
                          char16_t* location);

// OUT "address" (kQXadd_AddressUnits units), *type and *local_host (optional):
// the native address of the SMTP address "smtp" (local part "@" host, or a bare
// postmaster name). "mask" lists the accepted types (65535: all), "shortcut"
// turns on the SMTP shortcut of open SMTP prefixes, and "keep" returns what the
// resolution made even when its type is not in the mask. On every failure the
// output holds the fallback "e" + "smtp" with type e, except 55525 (an "smtp"
// of 510 characters or more), which leaves it empty. 55502, 55503 null
// argument, 55504 a type outside the mask, 55506 malformed, 55511 a forbidden
// character or non-digit, 55518 a handle without user id (lists), 55520 not
// resolvable, 55501 a directory failure or an exception.
QXADD_EXPORT QXadd_tStatus QXadd_ResolveSMTPAdr(QXadd_tHandle* handle, const char16_t* smtp,
                                                std::uint32_t mask, std::uint32_t shortcut,
                                                QXadd_tAddress* address, std::uint32_t* type, int* local_host,
                                                int keep);

// Checks that the m address "address" belongs to the GR partner server: the
// server of location "location" must be the configured partner. 55502 null
// handle, 55501 null address or location, or an unknown location, 55504 a type
// other than m, 55520 not the partner's (or no partner configured).
QXADD_EXPORT QXadd_tStatus QXadd_ValidateGRAddress(QXadd_tHandle* handle, const QXadd_tAddress* address,
                                                   const char16_t* location);

// The split of an SMTP address into local part and host: the host follows the
// first "@" outside a leading quoted string; a local part written between
// double quotes loses them (and its quoted pairs their backslash). *has_at
// tells whether there was an "@". 55506 an empty text, local part or host
// after an "@", 55511 a "|" in the local part, or an "@" or "|" in the host.
QXadd_tStatus SplitSmtpAddress(std::u16string_view text, std::u16string* local, std::u16string* host,
                               bool* has_at);
