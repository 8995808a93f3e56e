// The counters a folder cabinet keeps in its summary area (bytes 32..69 of the
// cabinet information), kept by the summary callback at every add and remove,
// read and set as QXmsg_tFolderData, and recounted by the audits.
//
// When the identifier sequence counter (18 bits) wraps, the callback starts a
// new id epoch (the current time, at least the old epoch + 1), so that no two
// messages of a folder ever share an identifier.
//
// Thread-safety: the callback runs inside the cabinet service's transaction.
#pragma once

#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "platform/mmfs/kwosa_file.h"

namespace qx::msgstore {
int SummaryFn(std::uint8_t* summary, const KWosa_tFileInfo* entry, int direction);
void InfoToFolderData(const KWosa_tFileInfo& cab, QXmsg_tFolderData* data, bool view_folder);
}  // namespace qx::msgstore

extern "C" {
#define QXMSG_EXPORT __attribute__((visibility("default")))
QXMSG_EXPORT std::int32_t QXmsg_QueryFolderHandle(QXmsg_tFolderHandle* folder, QXmsg_tFolderData* data);
QXMSG_EXPORT std::int32_t QXmsg_QueryFolderId(QXmsg_tFolderHandle* folder, std::uint32_t* id);
QXMSG_EXPORT std::int32_t QXmsg_QueryFolder(const char16_t* path, QXmsg_tFolderData* data);
QXMSG_EXPORT std::int32_t QXmsg_QueryVFFolder(const char16_t* path, QXmsg_tFolderData* data);
QXMSG_EXPORT std::int32_t QXmsg_SetFolderData(QXmsg_tFolderHandle* folder, const QXmsg_tFolderData* data);
QXMSG_EXPORT std::int32_t QXmsg_AuditFolder(QXmsg_tFolderHandle* folder, std::uint32_t what,
                                            std::uint32_t how, std::uint32_t* verdict,
                                            std::uint32_t* repaired);
QXMSG_EXPORT std::int32_t QXmsg_AuditVFfolder(const char16_t* path);
}
