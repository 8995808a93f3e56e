// Personal distribution lists: numbered lists of addresses that a user keeps,
// stored in the directory as PERSONALDISTRLIST entries named
// "userid=OWNER+pdlid=N" whose "memberslist" holds the members in an address
// list's buffer text. Each call makes its own directory client, and after a
// successful connect clears its result and disconnects on every path.
//
// Thread-safety: any thread; the directory orders concurrent writes of one list.
// Ownership: callers own every record and list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address/qxadd_address.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_list.h"
#include "address/qxadd_status.h"
#include "platform/uuid/uuid.h"

// Named limits: a list name in UTF-16 units (at most 30 characters are read),
// and the longest member text read from the directory.
inline constexpr std::size_t kQXadd_PDLNameUnits = 32;
inline constexpr std::size_t kQXadd_PDLNameChars = 30;
inline constexpr std::size_t kQXadd_PDLMembersChars = 32767;

// Modes of QXadd_ReadPDLByPDLNumber.
inline constexpr std::uint32_t kQXadd_PDLReadRecord = 1;
inline constexpr std::uint32_t kQXadd_PDLReadMembers = 2;

// DO NOT REORDER: callers pass arrays of it.
struct QXadd_tPDL {
    UUID owner;                          // userid of the owning user
    std::uint32_t number;                // pdlid
    char16_t name[kQXadd_PDLNameUnits];  // pdlname
    std::int32_t spoken_name_recorded;   // 0 or 1
    std::uint16_t member_count;          // numberofmembers
    std::uint16_t reserved;
};
static_assert(sizeof(QXadd_tPDL) == 92);

// OUT the first *count (capacity on entry) lists of "owner" and *count the
// number of lists found. 55501 null argument or a directory failure
// (reported), 55520 no list.
QXADD_EXPORT QXadd_tStatus QXadd_ReadPDLs(UUID owner, QXadd_tPDL* lists, std::uint32_t* count);
// Reads the list of pdl->owner and pdl->number: mode 1 fills *pdl, mode 2
// appends the members to "list", mode 3 both. 55501 null record, mode 0 or a
// directory failure (reported), 55520 no such list.
QXADD_EXPORT QXadd_tStatus QXadd_ReadPDLByPDLNumber(std::uint32_t mode, QXadd_tAddressList* list,
                                                    QXadd_tPDL* pdl);
// Removes the list's entry ("flag" goes to the client's Delete). 55501 after a report.
QXADD_EXPORT QXadd_tStatus QXadd_DeletePDL(UUID owner, std::uint32_t number, std::uint32_t flag);
// Replaces or creates the list's entry from *pdl and "list"; pdl->member_count
// becomes the list's count. When the new entry cannot be added after the old
// one was deleted, the old entry is added back as it was read. 55501 null
// argument or a directory failure (reported).
QXADD_EXPORT QXadd_tStatus QXadd_WritePDL(QXadd_tAddressList* list, QXadd_tPDL* pdl, std::uint32_t flag);

// Appends "count" members in the buffer's text format to "list"; empty entries
// are dropped. 55503 null text, 55502 null list, 55501 growth.
QXadd_tStatus ADD_InsertList(QXadd_tAddressList* list, std::size_t chars, std::uint16_t count,
                             const char16_t* text);
// OUT *type and "address" (kQXadd_AddressUnits): the d address of the handle
// user's list "keyed". 55518 a handle without user id, 55505 list 0 or a
// missing list without "accept_missing" (the fallback m address is written),
// 55501 a directory failure (reported).
QXadd_tStatus MakePDLAdr(const QXadd_tHandle* handle, const char16_t* keyed, bool accept_missing,
                         std::uint32_t* type, QXadd_tAddress* address);

// The fallback address "m" + digits + "@" + the handle's location; type m; 55505.
QXadd_tStatus MakeFakeMailboxAdr(const QXadd_tHandle* handle, const char16_t* digits, std::uint32_t* type,
                                 QXadd_tAddress* address);
