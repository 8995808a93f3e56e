// A message file and its part list. Record 1 is the service's, record 2 the
// message data record (type 5): a field (u32 type 1, u32 length 2, the value 2)
// and per part a field (type 2, length 58, the first 58 bytes of its
// descriptor); record n + 2 holds part n. Format: docs/formats/msgstore_core.md.
//
// Reading a damaged record: a field whose length runs past the record's end
// makes the file unreadable (QXmsg_eFAILED after a fault report); a part field
// longer than a descriptor gives its first 120 bytes and the rest is skipped.
//
// Thread-safety: as the message handle (one thread).
#pragma once

#include <cstdint>

#include "messaging/msgstore/core/item_list.h"
#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

namespace qx::msgstore {

// Payload of a part-list item; the item's flag says the part is open.
struct PartPayload {
    QXmsg_tPartDesc desc;
    QXmsg_tPartHandle* open;
};

inline QXmsg_tPartDesc& DescOf(QXmsg_tItem* item) {
    return item->As<PartPayload>()->desc;
}

inline constexpr std::uint16_t kMsgDataRecord = 2;
inline constexpr std::uint16_t kMsgDataType = 5;

std::int32_t WriteMD(QXmsg_tMessageHandle* message, std::uint16_t* current);
std::int32_t LoadMD(KWosa_tFileHandle file, std::uint16_t* current, QXmsg_tItemList** parts);

struct PartBounds {
    std::uint16_t lastNumber = 0;
    std::uint16_t highestLevel = 0;
    std::uint16_t highestSubIndex = 0;
};
PartBounds GetPartListBounds(const QXmsg_tItemList* parts);
void GetMediaTotals(const QXmsg_tItemList* parts, std::uint32_t* audio, std::uint32_t* fax,
                    std::uint32_t* bytes);
// GetMediaTotals into the header's totals.
void StoreMediaTotals(QXmsg_tMessageHandle* message);
std::int32_t FlushOpenParts(QXmsg_tMessageHandle* message);
void CloseOpenParts(QXmsg_tMessageHandle* message, bool free_list);
std::int32_t ReSyncSize(QXmsg_tMessageHandle* message);
// Copies records 2 onward of "source" into a new file on volume "volume"
// (digits); OUT: *copy, open for writing. The service's code on failure.
std::int32_t PhysicalCopy(const char16_t* volume, KWosa_tFileHandle source, KWosa_tFileHandle* copy);
// "<file name>\_N<number + 1>" into desc.path.
void FillPartPath(const QXmsg_tMessageHandle* message, QXmsg_tPartDesc* desc);

}  // namespace qx::msgstore

extern "C" {
__attribute__((visibility("default"))) std::int32_t QXmsg_QueryPart(QXmsg_tMessageHandle* message,
                                                                    std::uint16_t number,
                                                                    QXmsg_tPartDesc* desc);
}
