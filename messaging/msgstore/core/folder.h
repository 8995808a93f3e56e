// Folder handles (open, close with the purge walk) and the folder tree
// (creation of the four kinds with their root cabinets, deletion, listing).
//
// Thread-safety: a folder handle belongs to one thread.
#pragma once

#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

namespace qx::msgstore {
inline constexpr std::uint32_t kHoldBackSeconds = 432000;  // 5 days
std::int32_t OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env, QXmsg_tFolderHandle** folder);
}  // namespace qx::msgstore

extern "C" {
#define QXMSG_EXPORT __attribute__((visibility("default")))
QXMSG_EXPORT std::int32_t QXmsg_OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                                           QXmsg_tFolderHandle** folder);
QXMSG_EXPORT std::int32_t QXmsg_OpenVF(const char16_t* path, const char* view_name,
                                       const QXmsg_tFolderEnv* env, QXmsg_tFolderHandle** folder);
QXMSG_EXPORT std::int32_t QXmsg_CloseFolder(QXmsg_tFolderHandle** folder);
QXMSG_EXPORT std::int32_t QXmsg_CreateFolder(const char16_t* volume, std::uint16_t kind, char16_t* name,
                                             QXmsg_tFolderHandle** folder);
QXMSG_EXPORT std::int32_t QXmsg_DeleteFolder(const char16_t* path);
QXMSG_EXPORT void QXmsg_ReadyFolderFilter(QXmsg_tFolderFilter* filter);
QXMSG_EXPORT std::int32_t QXmsg_GetNextFolder(QXmsg_tFolderFilter* filter, char16_t* path,
                                              QXmsg_tFolderData* data);
QXMSG_EXPORT std::int32_t QXmsg_EndFolderSearch(QXmsg_tFolderFilter* filter);
}
