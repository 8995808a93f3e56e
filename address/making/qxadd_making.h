// Addresses made from directory records: the record the transfer utilities
// fill for an entry, the address types an entry can take, the address of one
// record (QXadd_MakeAddressFromDR), the address of a mailbox at a location
// found in the directory (MakeMailboxAdr), and the validation of native
// addresses against their type's rules, the addressing data and the directory
// (QXadd_ValidateAddress). Exports run under the read lock, taken once and
// released on every path; their directory searches run inside it.
//
// Thread-safety: any thread with its own handle.
// Ownership: callers own every record and buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address/qxadd_address.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_status.h"

// DO NOT REORDER: the transfer utilities fill it (1340 bytes, zeroed before use).
struct QXadd_tDirRecord {
    std::uint32_t mailbox_id;  // mailboxid, or a shared list's sdlid
    std::uint8_t user_id[16];
    std::uint32_t customer_id;
    std::uint32_t entry_type;
    char16_t entry_name[130];       // at most 64 characters read
    char16_t surname[64];           // at most 63
    char16_t given_name[64];        // at most 63
    std::uint8_t reserved[468];     // fields this module does not touch
    char16_t spoken_name_path[31];  // at most 30
    std::uint32_t spoken_name_recorded;
    char16_t location[62];
    char16_t mailbox[34];
    char16_t callback_dn[32];  // at most 30
    std::uint32_t dn_auto_logon;
};
static_assert(sizeof(QXadd_tDirRecord) == 1340);
static_assert(offsetof(QXadd_tDirRecord, entry_name) == 28);
static_assert(offsetof(QXadd_tDirRecord, spoken_name_path) == 1012);
static_assert(offsetof(QXadd_tDirRecord, location) == 1080);
static_assert(offsetof(QXadd_tDirRecord, dn_auto_logon) == 1336);

// Validation modes of QXadd_ValidateAddress.
inline constexpr std::uint32_t kQXadd_ValidateCheck = 0;
inline constexpr std::uint32_t kQXadd_ValidateRewrite = 1;
inline constexpr std::uint32_t kQXadd_ValidateRewriteAny = 2;

// The address types an entry of "entry_type" can take (0 for none).
std::uint32_t EntryTypeToAdrTypes(std::uint32_t entry_type, const char16_t* callback_dn);

// OUT *type and "address": the address of "type" built from "rec" ("loc", when
// given, supplies "|l"; an i address without callback number falls back to
// the m form at loc's number, or at the record's own location without loc).
// 55504 a type no record makes or a fallback, 55501 a directory failure,
// 55525 an address that does not fit. REQUIRES: the read lock.
QXadd_tStatus MakeaddressfromDR(const QXadd_tHandle* handle, std::uint32_t type, const QXadd_tDirRecord* rec,
                                const QXadd_tLocationRec* loc, std::uint32_t* out_type,
                                QXadd_tAddress* address);
// OUT *type and "address" for the mailbox "mailbox" (digits) at "loc", the
// entry's type chosen from "mask". 55505 no such entry at a local location
// (the fallback m address), 55504 an entry of a type outside the mask, 55506
// a mailbox that is not digits, 55501 a directory failure. REQUIRES: the read lock.
QXadd_tStatus MakeMailboxAdr(const QXadd_tHandle* handle, const QXadd_tLocationRec* loc,
                             const char16_t* mailbox, std::uint32_t mask, std::uint32_t* type,
                             QXadd_tAddress* address);

// OUT "address" and *type: the address of "rec" for "requested" (2048: the
// entry's own type). 55502, 55503, 55514 a record without location, 55504.
QXADD_EXPORT QXadd_tStatus QXadd_MakeAddressFromDR(QXadd_tHandle* handle, const QXadd_tDirRecord* rec,
                                                   std::uint32_t requested, QXadd_tAddress* address,
                                                   std::uint32_t* type);
// Checks "address" (kQXadd_AddressUnits units) by its type's rules; modes 1
// and 2 rewrite b, c, m and z into the form built from the directory. 55502,
// 55503 null address or bad mode, 55506 invalid, 55501 a directory failure.
QXADD_EXPORT QXadd_tStatus QXadd_ValidateAddress(QXadd_tHandle* handle, std::uint32_t mode,
                                                 QXadd_tAddress* address);
