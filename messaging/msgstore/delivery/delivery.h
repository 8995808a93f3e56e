// Delivery of one message to several folders, and attaching the parts of
// another message. A delivery runs on a handle opened for reading:
// QXmsg_BeginDelivery, one QXmsg_DeliverToFolder per folder, QXmsg_EndDelivery
// (or the close of the message). Folders on the message's volume list its own
// file; for each other volume one physical copy is made and reused until the
// delivery ends. A folder that already lists the message (by name, among its
// first entries) is counted but gets no second entry and no notification.
//
// A source message that cannot be opened makes QXmsg_Attach fail with
// QXmsg_eINVALID_MESSAGE (absent), QXmsg_eACCESS_CONFLICT (in use) or
// QXmsg_eFAILED, after a fault report.
//
// Thread-safety: a message handle belongs to one thread.
#pragma once

#include <cstdint>

#include "messaging/msgstore/core/item_list.h"
#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

namespace qx::msgstore {

// Appends copies of the descriptors of "source" (those passing "mask" and
// "highest") to the destination's part list, numbered and levelled from
// "level" (-1 current, -2 new, else that level), one level up per source level
// change when "step".
std::int32_t MergePartLists(QXmsg_tMessageHandle* destination, QXmsg_tItemList* source, std::int16_t level,
                            bool step, std::uint32_t mask, std::int16_t highest);

}  // namespace qx::msgstore

extern "C" {
#define QXMSG_DLV_EXPORT __attribute__((visibility("default")))
QXMSG_DLV_EXPORT std::int32_t QXmsg_BeginDelivery(QXmsg_tMessageHandle* message);
QXMSG_DLV_EXPORT std::int32_t QXmsg_DeliverToFolder(QXmsg_tMessageHandle* message,
                                                    const char16_t* destination, std::uint32_t session0,
                                                    std::uint32_t session1, std::uint32_t session2,
                                                    std::uint32_t session3, std::uint16_t flag);
QXMSG_DLV_EXPORT std::int32_t QXmsg_EndDelivery(QXmsg_tMessageHandle* message);
QXMSG_DLV_EXPORT std::int32_t QXmsg_Attach(QXmsg_tMessageHandle* destination, const char16_t* source_name,
                                           std::int16_t level, std::uint8_t step, std::uint32_t mask,
                                           std::int16_t highest);
}
