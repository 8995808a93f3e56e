// Addresses made from keyed digits and directory numbers: the system's
// prefixes decide whether the digits name an AMIS system, an Internet mailbox,
// a broadcast, a personal list, a telephone number or a mailbox; the user is
// then looked up in the directory and the address filled from the entry. The
// exports take the read lock of the network addressing data once, after their
// argument checks, and release it on every path; the internal resolvers run
// under a lock their caller holds, and each directory search uses a client of
// its own (null base, subtree scope, cleared and disconnected on every path
// after its connect). Every value that reaches a filter is checked (digits
// where a number is meant) and escaped.
//
// Statuses of the resolvers: 0 a verified address; 55504 and 55505 an address
// that was written but not verified (a fallback m or u form, or a type outside
// the mask); 55501 a directory failure (reported); 55513, 55518 and 55520 as
// the steps below say; 55525 an address that does not fit its 512 units (the
// out address is then empty).
//
// Thread-safety: any thread with its own handle.
// Ownership: callers own every buffer; addresses hold kQXadd_AddressUnits units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address/making/qxadd_making.h"
#include "address/making/qxadd_pdl.h"
#include "address/qxadd_address.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_status.h"

// Modes of QXadd_MakeAddress.
inline constexpr std::uint32_t kQXadd_MakeFromDN = 0;
inline constexpr std::uint32_t kQXadd_MakeFromType = 1;

// The host marker of QXadd_MakeAddress that leaves the SMTP shortcut off.
inline constexpr char16_t kQXadd_NoSmtpShortcut[] = u"QXadd_cNO_O_SMTP";

// Named limits of QXadd_MakeSharedDNAddresses: the users that may share one
// number, and the units of each address slot of the caller's array.
inline constexpr std::uint32_t kQXadd_SharedDNMax = 9;
inline constexpr std::size_t kQXadd_SharedDNUnits = 513;

// The address types MakeSmtpAdrFromParts asks MakeMailboxAdr for (b, c, m, l, z).
inline constexpr std::uint32_t kQXadd_SmtpMailboxMask = 8792;

// OUT *type and "address" for "number" (a directory number keyed or dialled)
// of the types in "mask" (i and x used), looked up as seen from "loc" (the
// location the number was dialled at). A number that is not a dial string
// gives "u" + number; a mask without i gives "x" + number, or 55504 without
// x either. REQUIRES: the read lock.
QXadd_tStatus DN_To_DTT_Adr(const QXadd_tHandle* handle, const QXadd_tLocationRec* loc,
                            const char16_t* number, std::uint32_t mask, std::uint32_t* type,
                            QXadd_tAddress* address);

// OUT *type and "address" for "digits" of DN type "dn_type" (TranslateDNByType's
// types) dialled at "loc", of the types in "mask" (m, i and x used). 55553 an
// address made from the first of several users of the number.
// REQUIRES: the read lock.
QXadd_tStatus MakeAdrByDNType(const QXadd_tHandle* handle, const char16_t* digits, std::uint32_t dn_type,
                              const QXadd_tLocationRec* loc, std::uint32_t mask, std::uint32_t* type,
                              QXadd_tAddress* address);

// OUT *type and "address" for "text" (local part digits, optionally "@" and a
// host): the mailbox of the location whose SMTP prefix begins the digits, else
// the e form of the text. "shortcut" resolves digits of an open SMTP prefix (one
// without location) into "e" + digits + "@" + its FQDN; "keypad" marks digits
// keyed behind the SMTP prefix. REQUIRES: the read lock.
QXadd_tStatus MakeSmtpAdrFromParts(const QXadd_tHandle* handle, const char16_t* text, bool shortcut,
                                   bool keypad, std::uint32_t* type, QXadd_tAddress* address);

// OUT *type and "address" for "digits" keyed on a telephone at "loc" (the
// handle's location record), of the types in "mask"; "shortcut" as above.
// REQUIRES: the read lock (taken once: the GR partner is read without it again).
QXadd_tStatus MakeAdrFromKeypadString(const QXadd_tHandle* handle, const char16_t* digits,
                                      const QXadd_tLocationRec* loc, std::uint32_t mask, bool shortcut,
                                      std::uint32_t* type, QXadd_tAddress* address);

// OUT *loc the location whose SMTP prefix is exactly "digits". 55520 when the
// digits match no prefix, only part of them match one, or the prefix is an open
// one without location. REQUIRES: the read lock.
QXadd_tStatus FindSmtpPrefixLocation(const QXadd_tHandle* handle, const char16_t* digits,
                                     const QXadd_tLocationRec** loc);

// OUT *out_type and "address": "text" resolved in "mode". kQXadd_MakeFromType
// resolves it as "type" (1024 the system mailbox, 1 an AMIS mailbox at "host",
// 2 an SMTP text, 128/256/384 a directory number, any other value a mask for
// keyed digits); kQXadd_MakeFromDN resolves a directory number of "dn_type".
// A "host" other than kQXadd_NoSmtpShortcut turns the SMTP shortcut on.
// 55502 null handle, 55503 null outputs, a null text (except for types s and
// a) or another mode, 55513 a handle without location text; an empty text of
// another type gives "u" with type 2048; otherwise the resolver's status.
QXADD_EXPORT QXadd_tStatus QXadd_MakeAddress(QXadd_tHandle* handle, const char16_t* text, std::uint32_t mode,
                                             std::uint32_t dn_type, std::uint32_t type, const char16_t* host,
                                             std::uint32_t* out_type, QXadd_tAddress* address);

// OUT "addresses" (kQXadd_SharedDNMax slots of kQXadd_SharedDNUnits units, one
// after another) and *count: one address per user who shares directory number
// "number" of "dn_type", in the order of their initialisation, of the types in
// "mask". 55502, 55503 a null argument, 55515 the handle's location unknown,
// 55516 a number with other characters than digits besides "*", "," and "#",
// 55554 more than nine users (count 0), 55501 a directory failure.
QXADD_EXPORT QXadd_tStatus QXadd_MakeSharedDNAddresses(QXadd_tHandle* handle, const char16_t* number,
                                                       std::uint32_t dn_type, std::uint32_t mask,
                                                       char16_t* addresses, std::uint32_t* count);
