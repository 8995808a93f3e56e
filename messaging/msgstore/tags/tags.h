// Tags of messages, their notifications, the print status and the archival
// time. Client tag changes reach the message's cabinet entry, its view entry
// and the notification server (codes by tag and message kind; only for folders
// opened with environment flag 2 or 4), and with GR configured a tag change of
// a message with application data is also sent as a tag notification under its
// "#GI" identifier (never for tag 0x4 or a folder of kind 3).
//
// A failed cabinet update gives QXmsg_eFAILED after its fault report. A
// message that is not yet in its cabinet keeps its tags in the handle until it
// is written back.
//
// Thread-safety: a message handle belongs to one thread.
#pragma once

#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

namespace qx::msgstore {

// Sets or clears "tag" in *word; QXmsg_eINVALID_TAG unless it is exactly one bit.
std::int32_t SetClientTag(bool set, std::uint32_t tag, std::uint32_t* word);
// The same on a message data record, through an aligned copy of its packed word.
inline std::int32_t SetClientTag(bool set, std::uint32_t tag, QXmsg_tMsgData& data) {
    std::uint32_t word = data.clientTags;
    std::int32_t rc = SetClientTag(set, tag, &word);
    data.clientTags = word;
    return rc;
}

}  // namespace qx::msgstore

extern "C" {
#define QXMSG_TAG_EXPORT __attribute__((visibility("default")))
QXMSG_TAG_EXPORT std::int32_t QXmsg_SetMessageTag(QXmsg_tFolderHandle* folder, const char16_t* name,
                                                  std::uint8_t set, std::uint32_t tag);
QXMSG_TAG_EXPORT std::int32_t QXmsg_SetHandleTag(QXmsg_tMessageHandle* message, std::uint8_t set,
                                                 std::uint32_t tag);
QXMSG_TAG_EXPORT std::int32_t QXmsg_SetMsgSystemClientTags(QXmsg_tMessageHandle* message,
                                                           std::uint32_t client, std::uint32_t system);
QXMSG_TAG_EXPORT std::int32_t QXmsg_SetMsgSystemTags(QXmsg_tMessageHandle* message, std::uint32_t system);
QXMSG_TAG_EXPORT std::int32_t QXmsg_SetPrintStatus(QXmsg_tMessageHandle* message, std::uint32_t unused,
                                                   std::uint32_t status, const char16_t* text);
QXMSG_TAG_EXPORT std::int32_t QXmsg_SetArchivalTime(QXmsg_tMessageHandle** message, std::uint32_t time);
QXMSG_TAG_EXPORT std::int32_t QXmsg_GetArchivalTime(QXmsg_tMessageHandle** message, std::uint32_t* time);
}
