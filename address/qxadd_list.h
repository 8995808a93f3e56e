// Address lists: the addresses of one role of a message, of a personal list or
// of a recipient expansion, in one growable UTF-16 buffer. The header layout
// and the buffer's text are interfaces: the message library stores a list's
// used bytes and count in a message and restores them by writing the header.
//
// Buffer text: the entries one after another, separated by one carriage return
// (U+000D), one NUL after the last; no entry is empty and none holds a carriage
// return. The buffer comes from malloc and grows through realloc in whole steps
// of kQXadd_ListStepBytes (by at least half its size at a time); whoever
// regrows it uses the same heap.
//
// Thread-safety: a list and its filters belong to one thread at a time; the
// cursor is shared by every search, so one search at a time per list.
// Ownership: a list from QXadd_CreateAddressList is the caller's until
// QXadd_DestroyAddressList; filters are plain caller records.
//
// This header is the one that other subsystems include for the list record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address/qxadd_status.h"

inline constexpr std::uint32_t kQXadd_ListStepBytes = 1000;
inline constexpr char16_t kQXadd_ListSeparator = u'\r';

// DO NOT REORDER: the message library writes these fields directly.
struct QXadd_tAddressList {
    char16_t* buffer;             // the entries (malloc)
    char16_t* end;                // after the last entry, where the NUL stands
    char16_t* current;            // start of the current entry
    std::uint16_t current_index;  // 1-based position of the current entry; 0 before the first
    char16_t* next;               // start of the entry the next forward step takes (end after the last)
    std::uint32_t size;           // buffer bytes
    std::uint32_t free_bytes;     // bytes between end and the end of the buffer
    std::uint16_t count;          // entries
};

// Filter kinds and limits.
inline constexpr std::int32_t QXadd_kFilterByType = 0;
inline constexpr std::int32_t QXadd_kFilterByAddress = 1;
inline constexpr std::int32_t QXadd_kFilterByPosition = 2;
inline constexpr std::size_t kQXadd_FilterAddressUnits = 513;
inline constexpr std::size_t kQXadd_FilterLetterUnits = 16;
// A start position above this means the last entry.
inline constexpr std::uint16_t kQXadd_LastPosition = 65534;

struct QXadd_tAddressFilter {
    std::int32_t kind;                                // by type letters, by address, by position
    std::uint32_t type_mask;                          // address type bits; 65535 all
    char16_t address[kQXadd_FilterAddressUnits];      // for kind 1
    std::uint16_t start_position;                     // 1-based
    std::int32_t first_call;                          // set by QXadd_ReadyAddressFilter
    char16_t type_letters[kQXadd_FilterLetterUnits];  // for kind 0; built from the mask when empty
};

// Flags of QXadd_AddAddressToList beside the component bits (QXadd_Component).
inline constexpr std::uint32_t QXadd_kAddNoDuplicate = 1;
inline constexpr std::uint32_t QXadd_kAddReplace = 2;
inline constexpr std::uint32_t QXadd_kAddAsGivenReplace = 0x20000000;
inline constexpr std::uint32_t QXadd_kAddAsGivenNoDuplicate = 0x40000000;
inline constexpr std::uint32_t QXadd_kAddAsGiven = 0x80000000;

// OUT *list: a new empty list. 55503 null out place; 55501 allocation (reported).
QXADD_EXPORT QXadd_tStatus QXadd_CreateAddressList(QXadd_tAddressList** list);
// Frees *list and clears it. 55502 null pointer or list.
QXADD_EXPORT QXadd_tStatus QXadd_DestroyAddressList(QXadd_tAddressList** list);
// Empties the list; the buffer keeps its size. 55502 null list.
QXADD_EXPORT QXadd_tStatus QXadd_ResetList(QXadd_tAddressList* list);
// Adds "address" in the form "flags" select and OUT *position its position.
// 55502 null list, 55503 null argument, 55506 empty or malformed address,
// 55521 a duplicate (flag 1 or 0x40000000), 55525 a stored form of more than
// 511 characters, 55501 growth (reported); on every error the list is unchanged.
QXADD_EXPORT QXadd_tStatus QXadd_AddAddressToList(const char16_t* address, std::uint32_t flags,
                                                  QXadd_tAddressList* list, std::uint16_t* position);
// Prepares "filter": kind 0, all types, start position 1, first call. 55503 null.
QXADD_EXPORT QXadd_tStatus QXadd_ReadyAddressFilter(QXadd_tAddressFilter* filter);
// OUT "address" (512 units) and *position: the next (previous) entry that
// matches "filter". 55502 null list, 55503 null argument, 55508 empty list,
// 55512 bad start position, 55517 bad filter, 55507 no such address (kind 1),
// 55510 end (55509 start) of the list (kind 0).
QXADD_EXPORT QXadd_tStatus QXadd_GetNextAddress(QXadd_tAddressList* list, QXadd_tAddressFilter* filter,
                                                char16_t* address, std::uint16_t* position);
QXADD_EXPORT QXadd_tStatus QXadd_GetPreviousAddress(QXadd_tAddressList* list, QXadd_tAddressFilter* filter,
                                                    char16_t* address, std::uint16_t* position);
// OUT the entry at the cursor (the last one when the cursor is at the end)
// without moving it. 55502 null list, 55503 null argument, 55508 empty list.
QXADD_EXPORT QXadd_tStatus QXadd_GetCurrentAddress(QXadd_tAddressList* list, char16_t* address,
                                                   std::uint16_t* position);
// Removes the entry at *position; OUT the entry before it and its position (an
// empty address and 0 when none). 55502 null list, 55503 null argument, 55508
// empty list, 55512 position 0 or beyond the list.
QXADD_EXPORT QXadd_tStatus QXadd_DeleteAddressFromList(QXadd_tAddressList* list, std::uint16_t* position,
                                                       char16_t* address);
// Removes the entry at *position; OUT the nearest entry after it that matches
// "filter", else the nearest before it, else an empty address and 0.
QXADD_EXPORT QXadd_tStatus QXadd_DelAdrFromFilterList(QXadd_tAddressList* list, QXadd_tAddressFilter* filter,
                                                      std::uint16_t* position, char16_t* address);
// Does nothing: a filter holds no resources.
QXADD_EXPORT QXadd_tStatus QXadd_EndAddressSearch(QXadd_tAddressFilter* filter);
// Appends every entry of "source" to "destination"; the cursor goes to the last
// entry. 55502 null list, 55525 more than 65535 entries, 55501 growth (reported).
QXADD_EXPORT QXadd_tStatus QXadd_ListCat(const QXadd_tAddressList* source, QXadd_tAddressList* destination);
// OUT *count. 55503 null out place, 55502 null list.
QXADD_EXPORT QXadd_tStatus QXadd_ListSize(const QXadd_tAddressList* list, std::uint16_t* count);
// OUT the used bytes, the count and the list's own buffer (valid until the
// list changes). 55503 null out place, 55502 null list.
QXADD_EXPORT QXadd_tStatus QXadd_GetListInfo(const QXadd_tAddressList* list, std::uint32_t* bytes,
                                             std::uint16_t* count, char16_t** buffer);
// Appends a raw block of "bytes" bytes in the buffer's text format holding
// "count" entries (a NUL in it ends the copy); the cursor goes before the first
// entry. 55503 null block, 55502 null list, 55525 more than 65535 entries,
// 55501 growth (reported).
QXADD_EXPORT QXadd_tStatus QXadd_SetListInfo(QXadd_tAddressList* list, std::uint32_t bytes,
                                             std::uint16_t count, const char16_t* block);

// Adds the "n" addresses in turn as QXadd_AddAddressToList with "flags" would,
// putting each one's status into "statuses" (n places), and stops after the
// first status other than 0 and 55521; returns how many were taken. The
// duplicate check of the no-duplicate flags reads the list once for the whole
// batch rather than once per address, so n addresses cost n steps, not n
// squared. 55502 null list (no address taken), 55503 null argument.
QXADD_EXPORT QXadd_tStatus QXadd_AddAddressesToList(QXadd_tAddressList* list,
                                                    const char16_t* const* addresses, std::uint32_t n,
                                                    std::uint32_t flags, QXadd_tStatus* statuses,
                                                    std::uint32_t* taken);

// Test seam: the Nth allocation of the list code from now fails (0: none).
void QXadd_FailListAllocationAt(int n);
