// The address module's handle: the location on whose behalf addresses are
// made, the customer and the calling user. The first handle opened in a process
// loads the network addressing data (when no other process has); handles hold
// no lock between calls.
//
// Thread-safety: any thread with its own handle; one thread at a time per handle.
// Ownership: a handle from QXadd_OpenHandle is the caller's until QXadd_CloseHandle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address/nad/nad_context.h"
#include "address/nad/nad_records.h"
#include "address/qxadd_status.h"

// Named limit: the handle's location text in UTF-16 units, terminator included.
inline constexpr std::size_t kQXadd_LocationChars = 32;

struct QXadd_tHandle {
    QXadd_tNADContext* context;
    char16_t location[kQXadd_LocationChars];
    std::uint32_t customer;
    std::uint32_t user[4];
};

// OUT *handle for "location" (empty or null: the prime location), "customer" and
// the four words of the user id. 55503 null out place, 55515 a location that is
// not all digits or not in the addressing data, 55501 allocation, or the status
// of a failed lock or load; *handle stays null on failure.
QXADD_EXPORT QXadd_tStatus QXadd_OpenHandle(const char16_t* location, std::uint32_t customer,
                                            std::uint32_t w0, std::uint32_t w1, std::uint32_t w2,
                                            std::uint32_t w3, QXadd_tHandle** handle);
// Frees *handle and clears it. 55502 for a null pointer or handle.
QXADD_EXPORT QXadd_tStatus QXadd_CloseHandle(QXadd_tHandle** handle);
// The full rebuild of the addressing data; "change" begins with a 32-bit change
// mask (0: nothing changes). 55502 null handle, 55503 null change.
QXADD_EXPORT QXadd_tStatus QXadd_UpdateNetwkTable(QXadd_tHandle* handle, const void* change);

// The mapped location folder's record "row" (1-based); null when not mapped or
// beyond its rows. REQUIRES: the read lock.
const QXadd_tLocationRec* QXadd_LocationRecord(const QXadd_tNADContext* context, std::uint32_t row);
// Records in use of the location folder. REQUIRES: the read lock.
std::uint32_t QXadd_LocationCount(const QXadd_tNADContext* context);
// The SMTP folder's record "row" (1-based), or null. REQUIRES: the read lock.
const QXadd_tSMTPRec* QXadd_SMTPRecord(const QXadd_tNADContext* context, std::uint32_t row);

// The prefixes a user keys in front of a number when addressing a message.
struct QXadd_tComposePfx {
    std::uint32_t customer;
    std::uint32_t server;
    char16_t prime_location[kQXadd_CodeChars];
    char16_t amis[kQXadd_CodeChars];
    char16_t smtp[kQXadd_CodeChars];
    QXadd_tDttPair dtt[5];
    char16_t name_dial[kQXadd_CodeChars];
};

// OUT the handle's location (kQXadd_LocationChars units), customer and user
// words. 55502 null handle, 55503 a null out place.
QXADD_EXPORT QXadd_tStatus QXadd_GetHandleContext(const QXadd_tHandle* handle, char16_t* location,
                                                  std::uint32_t* customer, std::uint32_t* w0,
                                                  std::uint32_t* w1, std::uint32_t* w2, std::uint32_t* w3);
// Moves the handle to "location" (empty or null: the prime location) and sets
// the customer and user words, all together or (on failure) none of them.
// 55502 null handle, 55515 an unknown location, or a failed lock's status.
QXADD_EXPORT QXadd_tStatus QXadd_SetHandleContext(QXadd_tHandle* handle, const char16_t* location,
                                                  std::uint32_t customer, std::uint32_t w0, std::uint32_t w1,
                                                  std::uint32_t w2, std::uint32_t w3);
// OUT the prime location's number as decimal text (kQXadd_LocationChars units).
QXADD_EXPORT QXadd_tStatus QXadd_PrimeLocation(const QXadd_tHandle* handle, char16_t* out);
QXADD_EXPORT QXadd_tStatus QXadd_GetComposePfx(const QXadd_tHandle* handle, QXadd_tComposePfx* out);
// OUT the legacy ids of "location" (both cleared first). 55503 null argument,
// 55514 empty location, 55515 unknown location.
QXADD_EXPORT QXadd_tStatus QXadd_LocationToLegacyIDs(const QXadd_tHandle* handle, const char16_t* location,
                                                     std::uint32_t* site, std::uint32_t* legacy_location);
// OUT the location (kQXadd_LocationChars units) of a legacy pair; 55515 and an
// empty text for an unknown pair, 55501 when the legacy tree is not loaded.
QXADD_EXPORT QXadd_tStatus QXadd_LegacyIDsToLocation(const QXadd_tHandle* handle, std::uint32_t site,
                                                     std::uint32_t legacy_location, char16_t* out);
// OUT a copy of the whole system record.
QXADD_EXPORT QXadd_tStatus QXadd_netGetSystemInfo(const QXadd_tHandle* handle, QXadd_tSystemInfoRec* out);
