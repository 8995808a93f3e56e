// The message life cycle: create, open, write back, close, query, re-mode and
// delete a message of a folder, or of a pseudo-folder (1: by file name, 2: by
// folder path and file name).
//
// A caller's name longer than 20 characters at create is refused with
// QXmsg_eINVALID_MESSAGE before any file is made.
//
// Thread-safety: a message handle belongs to one thread.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

namespace qx::msgstore {

// The volume digits of a folder path ("_F12\users\x" and "_F12.57" give "12"); empty when malformed.
std::u16string VolumeOf(const char16_t* path);
std::int32_t CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name, std::uint16_t type,
                           std::uint16_t sub_type, QXmsg_tMessageHandle** out);
std::int32_t OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t mode,
                         std::uint32_t options, QXmsg_tMessageHandle** out);
std::int32_t FlushMessage(QXmsg_tMessageHandle* message, bool add);
// OUT: *final_data (when not null) the message data as the close left it.
std::int32_t CloseMessage(QXmsg_tMessageHandle* message, bool discard, QXmsg_tMsgData* final_data = nullptr);
void SyncViewEntry(QXmsg_tMessageHandle* message);
// A delivery list item: the open copy of the message on one other volume.
struct DeliveryCopy {
    KWosa_tFileHandle file;
    std::uint16_t volume;
};
// Closes (discarding) every copy of the delivery list, frees it, count 0.
void ReleaseDelivery(QXmsg_tMessageHandle* message);
// Sends a message notification for "folder" and reports its loss under "step".
void Notify(QXmsg_tFolderHandle* folder, unsigned long code, unsigned long flag, const QXmsg_tMsgData& data,
            const char* function, const char* step);

}  // namespace qx::msgstore

extern "C" {
#define QXMSG_EXPORT __attribute__((visibility("default")))
QXMSG_EXPORT std::int32_t QXmsg_CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name, std::uint16_t type,
                                              std::uint16_t sub_type, QXmsg_tMessageHandle** message);
QXMSG_EXPORT std::int32_t QXmsg_OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name,
                                            std::uint8_t mode, QXmsg_tMessageHandle** message);
QXMSG_EXPORT std::int32_t QXmsg_OpenMessageWithFlags(QXmsg_tFolderHandle* folder, const char16_t* name,
                                                     std::uint8_t mode, std::uint32_t options,
                                                     QXmsg_tMessageHandle** message);
QXMSG_EXPORT std::int32_t QXmsg_CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard);
QXMSG_EXPORT std::int32_t QXmsg_CommitMessage(QXmsg_tMessageHandle* message, std::uint16_t* position,
                                              std::uint16_t* number);
QXMSG_EXPORT std::int32_t QXmsg_QueryMessage(QXmsg_tFolderHandle* folder, const char16_t* name,
                                             QXmsg_tMsgData* data);
QXMSG_EXPORT std::int32_t QXmsg_QueryMessageHandle(QXmsg_tMessageHandle* message, QXmsg_tMsgData* data);
QXMSG_EXPORT std::int32_t QXmsg_ChangeMode(QXmsg_tMessageHandle* message, std::uint8_t mode);
QXMSG_EXPORT std::int32_t QXmsg_DeleteMessage(QXmsg_tFolderHandle* folder, const char16_t* name);
}
