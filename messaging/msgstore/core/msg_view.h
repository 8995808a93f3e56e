// The in-memory view of a folder opened with environment flag 0x1: its
// messages in a list built once from the cabinet (in the passes of a sort
// code), walked forwards and backwards, addressed by position, name or
// identifier, with header summaries loaded lazily in batches (the header
// cache: the wanted entry and the 18 after it).
//
// Thread-safety: the view belongs to the folder handle and its one thread.
#pragma once

#include <cstdint>

#include "messaging/msgstore/core/item_list.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

namespace qx::msgstore {

inline constexpr int kHeaderCacheBatch = 18;

inline ViewEntry* EntryOf(QXmsg_tItem* item) {
    return item->As<ViewEntry>();
}
inline QXmsg_tMsgData* EnvelopeOf(ViewEntry* e) {
    return reinterpret_cast<QXmsg_tMsgData*>(e->envelope);
}

std::int32_t InitViewRetrieval(QXmsg_tFolderHandle* folder, std::uint32_t sort, QXmsg_tMsgFilter* filter);
std::int32_t GetNextViewMsg(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, std::uint16_t* position,
                            std::uint16_t* view_size, QXmsg_tMsgData* data);
std::int32_t GetPrevViewMsg(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, std::uint16_t* position,
                            std::uint16_t* view_size, QXmsg_tMsgData* data);
// The view look-up of the message calls: *entry the entry found (or null);
// "out" (QXmsg_kNameChars) the name, for a position the entry's name.
std::int32_t ValidateMsgName(QXmsg_tFolderHandle* folder, const char16_t* name, char16_t* out,
                             QXmsg_tItem** entry);
std::int32_t LoadHeaderCache(QXmsg_tFolderHandle* folder, QXmsg_tItem* wanted);
// Closes the header cache's search of the folder.
void CloseHeaderCache(QXmsg_tFolderHandle* folder);
// Appends a view entry for "info"; OUT: *item.
std::int32_t AppendViewEntry(QXmsg_tItemList* view, const KWosa_tFileInfo& info, bool pending,
                             QXmsg_tItem** item);

}  // namespace qx::msgstore

extern "C" {
#define QXMSG_EXPORT __attribute__((visibility("default")))
QXMSG_EXPORT std::int32_t QXmsg_SetView(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter);
QXMSG_EXPORT std::int32_t QXmsg_GetPreviousMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                                   std::uint16_t* position, std::uint16_t* view_size,
                                                   QXmsg_tMsgData* data);
QXMSG_EXPORT std::int32_t QXmsg_GetLastMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                               std::uint16_t* position, std::uint16_t* view_size,
                                               QXmsg_tMsgData* data);
QXMSG_EXPORT std::int32_t QXmsg_GetMessageNumber(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                                 std::uint16_t position, QXmsg_tMsgData* data);
QXMSG_EXPORT std::int32_t QXmsg_GetMessageByID(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                               std::uint32_t sequence, std::uint16_t* position,
                                               QXmsg_tMsgData* data);
QXMSG_EXPORT std::int32_t QXmsg_AddMessageToView(QXmsg_tFolderHandle* folder, const char16_t* name,
                                                 std::uint16_t* position, QXmsg_tMsgData* data);
QXMSG_EXPORT std::int32_t QXmsg_InView(QXmsg_tFolderHandle* folder, const char16_t* name,
                                       std::uint16_t* position, QXmsg_tMsgData* data);
QXMSG_EXPORT std::int32_t QXmsg_ViewSize(QXmsg_tFolderHandle* folder, std::uint16_t* size);
}
