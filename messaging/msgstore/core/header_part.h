// The header part: its fields (QXmsg_tHeader) and 13 address lists, their
// record format and the six set and get functions. Format:
// docs/formats/msgstore_core.md ("Header-part record").
//
// The record is a sequence of fields, each a u32 type and a u32 length and
// then the data: 9 (the header's first 150 bytes), 10 (subject), 12 (8-bit
// text), 11 (application data), then one field per address list in kind order.
// Reading a damaged record: a field whose length runs past the record, a list
// field whose count and size words are missing or whose size is 0, odd or
// longer than the field ends the load with QXmsg_eFAILED; a field of unknown type is
// reported and skipped by its length; a variable field longer than its target
// fills the target and the rest is skipped.
//
// Thread-safety: as the part handle (one thread).
#pragma once

#include <cstdint>

#include "address/qxadd_list.h"
#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

// Address-list kinds.
enum QXmsg_AddrListKind : std::int32_t {
    QXmsg_alTO = 0,
    QXmsg_alCC = 1,
    QXmsg_alFrom = 2,
    QXmsg_alDSN = 3,
    QXmsg_alLocal = 4,
    QXmsg_alRemote = 5,
    QXmsg_alSender = 6,
    QXmsg_alBCC = 7,
    QXmsg_alReturnPath = 8,
    QXmsg_alReplyTo = 9,
    QXmsg_alNotifyTo = 10,
    QXmsg_alInvalid = 11,
};

namespace qx::msgstore {

inline constexpr std::uint32_t kFieldFixed = 9;
inline constexpr std::uint32_t kFieldSubject = 10;
inline constexpr std::uint32_t kFieldAppData = 11;
inline constexpr std::uint32_t kFieldNarrow = 12;

// The stored field type of list kind "kind" (0..12).
std::uint32_t FieldTypeOfKind(int kind);
// The list kind of stored field type "type", or -1 when it is no list field.
int KindOfFieldType(std::uint32_t type);

// Copies slot "s" into the caller's "list" as QXmsg_GetAddressList hands it
// out: the list emptied, its buffer replaced when not larger than the slot.
// Returns 0, QXmsg_eLIST_EMPTY (an empty slot) or QXmsg_eFAILED (no memory,
// reported). REQUIRES: "list" is a valid list (its buffer may be null).
std::int32_t CopyListOut(const QXmsg_tListSlot& s, QXadd_tAddressList* list);

// Writes the part's header and slots into its record (current); sets its size.
std::int32_t WriteHeaderPart(QXmsg_tPartHandle* part);
// Reads the current record of "file" into "header" (1135 bytes) and, unless
// "header_only", into "slots" (13, freed first); the service's code of a failed
// record information, else 0 or QXmsg_eFAILED.
std::int32_t LoadHeaderPart(KWosa_tFileHandle file, bool header_only, std::uint8_t* header,
                            QXmsg_tListSlot* slots);

}  // namespace qx::msgstore

extern "C" {
#define QXMSG_HDR_EXPORT __attribute__((visibility("default")))
QXMSG_HDR_EXPORT std::int32_t QXmsg_SetHeader(QXmsg_tPartHandle* part, const QXmsg_tHeader* header);
QXMSG_HDR_EXPORT std::int32_t QXmsg_SetHeaderNoWrite(QXmsg_tPartHandle* part, const QXmsg_tHeader* header);
QXMSG_HDR_EXPORT std::int32_t QXmsg_GetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header);
QXMSG_HDR_EXPORT std::int32_t QXmsg_SetAddressList(QXmsg_tPartHandle* part, std::int32_t kind,
                                                   const QXadd_tAddressList* list);
QXMSG_HDR_EXPORT std::int32_t QXmsg_SetAddressListNoWrite(QXmsg_tPartHandle* part, std::int32_t kind,
                                                          const QXadd_tAddressList* list);
QXMSG_HDR_EXPORT std::int32_t QXmsg_GetAddressList(QXmsg_tPartHandle* part, std::int32_t kind,
                                                   QXadd_tAddressList* list);
}
