// Native addresses: one UTF-16 text per recipient, sender or list member.
//
//   TYPE MAILBOX [ "@" HOST ] { "|" LETTER VALUE }
//
// TYPE is one letter of "abcdeilmnosuxz"; MAILBOX runs to the first "@" or "|";
// HOST runs from the first "@" to the first "|" after it; each component is "|",
// its letter and a value up to the next "|" (values never hold "|"). An address
// holds at most 511 characters; every buffer that receives an address or a
// component value holds kQXadd_AddressUnits units.
//
// Thread-safety: every function is pure on the caller's buffers.
// Ownership: callers own every buffer; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address/qxadd_status.h"
#include "platform/uuid/uuid.h"

// Named limits: an address and a component value hold at most this many
// characters; their buffers hold one unit more for the terminator.
inline constexpr std::size_t kQXadd_AddressChars = 511;
inline constexpr std::size_t kQXadd_AddressUnits = 512;

using QXadd_tAddress = char16_t;

// Address types: the bits of QXadd_GetType; masks of several are used by the
// resolvers and the list filter. DO NOT RENUMBER.
enum QXadd_AddressType : std::uint32_t {
    QXadd_ctAMIS = 1,             // a
    QXadd_ctSMTP = 2,             // e
    QXadd_ctNetBroadcast = 4,     // n
    QXadd_ctBroadcast = 8,        // b
    QXadd_ctSharedList = 16,      // c
    QXadd_ctPersonalList = 32,    // d
    QXadd_ctMailbox = 64,         // m
    QXadd_ctDialPlanDN = 128,     // i
    QXadd_ctExternalDN = 256,     // x
    QXadd_ctEntry128 = 512,       // l
    QXadd_ctSystem = 1024,        // s
    QXadd_ctUnresolved = 2048,    // u
    QXadd_ctLocBroadcast = 4096,  // o
    QXadd_ctGRBroadcast = 8192,   // z
};
inline constexpr std::uint32_t QXadd_ctAllTypes = 16383;

// Components: the bits of QXadd_GetComponent and QXadd_SetComponent. DO NOT RENUMBER.
enum QXadd_Component : std::uint32_t {
    QXadd_ccMailbox = 16,         // after the type letter
    QXadd_ccHost = 32,            // "@"
    QXadd_ccGivenName = 64,       // "|g"
    QXadd_ccSurname = 128,        // "|s"
    QXadd_ccTitle = 256,          // "|t"
    QXadd_ccListKind = 512,       // "|c"
    QXadd_ccSpokenName = 1024,    // "|m"
    QXadd_ccLocSN = 2048,         // "|l"
    QXadd_ccP = 4096,             // "|p"
    QXadd_ccRecorded = 8192,      // "|r"
    QXadd_ccF = 16384,            // "|f"
    QXadd_ccUuid = 32768,         // "|u"
    QXadd_ccDelivStatus = 65536,  // "|x"
    QXadd_ctNotifyReq = 131072,   // "|n"
    QXadd_ccAutoLogon = 262144,   // "|a"
    QXadd_ccK = 524288,           // "|k"
    QXadd_ccCustomer = 1048576,   // "|i"
};

// The type bit of "letter", or 0 when it is no type letter.
std::uint32_t QXadd_TypeOfLetter(char16_t letter);
// The letter of exactly one type bit, or 0.
char16_t QXadd_LetterOfType(std::uint32_t type);
// The marker letter of a component bit other than 16 and 32, or 0.
char16_t QXadd_ComponentLetter(std::uint32_t component);
// Number of characters of "text" (NUL-terminated), at most "limit".
std::size_t QXadd_TextLength(const char16_t* text, std::size_t limit = kQXadd_AddressUnits);

// OUT *type: the bit of the address's type letter. 55503 null argument, 55506
// empty address (*type untouched) or a first character that is no type letter (*type 0).
QXADD_EXPORT QXadd_tStatus QXadd_GetType(const QXadd_tAddress* address, std::uint32_t* type);
// Writes the letter of "type" over the first character (an empty address
// becomes the one letter). 55503 null address; 55506 a non-empty address whose
// first character is no type letter, or a "type" that is not one of the bits.
QXADD_EXPORT QXadd_tStatus QXadd_SetType(QXadd_tAddress* address, std::uint32_t type);
// OUT "value" (kQXadd_AddressUnits units): one part or component; an absent one
// gives an empty value and 0. 55503 null argument, 55506 empty address (or
// component 16 of an address without a type letter), 55511 unknown component.
QXADD_EXPORT QXadd_tStatus QXadd_GetComponent(const QXadd_tAddress* address, std::uint32_t component,
                                              char16_t* value);
// Sets, replaces or (empty "value") removes one part or component in place;
// every "|" is dropped from the value first. 55503 null argument, 55506 empty
// address, 55511 unknown component or a mailbox holding "@", 55525 a result
// longer than 511 characters; on every error "address" is unchanged.
QXADD_EXPORT QXadd_tStatus QXadd_SetComponent(QXadd_tAddress* address, std::uint32_t component,
                                              const char16_t* value);
// OUT *uuid: the id of component "|u" (nil when absent or not a UUID text).
// 55503 null argument, 55506 empty address.
QXADD_EXPORT QXadd_tStatus QXadd_GetUuidFromAdr(const QXadd_tAddress* address, UUID* uuid);
// Writes "uuid" as its 36-character text into "|u"; the nil UUID removes "|u".
// 55503 null argument, 55506 empty address, else the status of the write.
QXADD_EXPORT QXadd_tStatus QXadd_SetUuidToAdr(QXadd_tAddress* address, const UUID* uuid);
// OUT *entry_types: the directory entry types of a mask of address types.
// 55503 null out place, 55504 when none of the types maps to an entry type.
QXADD_EXPORT QXadd_tStatus QXadd_AdrTypeToUsrType(std::uint32_t types, std::uint32_t* entry_types);
// OUT "address": "e" + "text" for a "local@domain" text. 55503 null argument,
// 55506 no "@", 55525 a text of 511 characters or more, 55505 an empty domain
// ("e" and the local part are written).
QXADD_EXPORT QXadd_tStatus QXadd_MakeSMTPAddress(const char16_t* text, QXadd_tAddress* address);
