// Message filters: the selection words turned into tag masks, the match test,
// the filter callback the cabinet service runs for every candidate entry, the
// plain cabinet search, and the look-ups by name (or identifier text) and by
// file id.
//
// Thread-safety: a filter and its search state belong to one thread.
#pragma once

#include <cstdint>

#include "messaging/msgstore/core/item_list.h"
#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "platform/mmfs/kwosa_file.h"

namespace qx::msgstore {

inline constexpr std::uint32_t kFlagsNoHeaders = 233;
inline constexpr std::uint32_t kFlagsHeaders = 505;
inline constexpr std::uint32_t kFlagEnvelope = 0x80;
inline constexpr std::uint32_t kFlagSummary = 0x100;
inline constexpr std::uint32_t kFlagExtra = 0x20000;

struct TagMasks {
    std::uint32_t clientSet = 0, clientClear = 0, systemSet = 0, systemClear = 0;
};

struct SearchState {
    QXmsg_tFolderHandle* folder = nullptr;
    QXmsg_tItem* current = nullptr;
    QXmsg_tItemList* view = nullptr;
    KWosa_tFindHandle find = 0;
    KWosa_tFileFilter cabFilter{};
    std::uint32_t flags = 0;
    bool flagsFixed = false;
    bool atEnd = false;
    bool atStart = true;
    TagMasks include, exclude;
    bool haveSource = false;
    std::uint32_t source = 0;
};

inline bool IsRunning(const QXmsg_tMsgFilter* f) {
    return f->state && f->state != QXmsg_kFilterReady;
}
inline SearchState* StateOf(const QXmsg_tMsgFilter* f) {
    return IsRunning(f) ? static_cast<SearchState*>(f->state) : nullptr;
}

void SetMsgFilterFlags(QXmsg_tMsgFilter* filter);
// "envelope": the first 52 bytes of a message data record; "summary": header bytes.
bool MsgMatch(const QXmsg_tMsgFilter* filter, const QXmsg_tMsgData* envelope, const std::uint8_t* summary);
std::int32_t InitMsgFilter(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter);
// Ends a search: closes its find handle, frees the state, state null.
void EndSearch(QXmsg_tMsgFilter* filter);
std::int32_t LocateFileInCab(QXmsg_tFolderHandle* folder, const char16_t* name, KWosa_tFileInfo* info,
                             QXmsg_tMsgData* data, bool headers, std::uint32_t category);
// The message file "file_name" ("_F" + its file id text) of folder "folder_path".
// Returns 0, QXmsg_eINVALID_MESSAGE when there is no such folder or file or the
// name is no file id, or QXmsg_eFAILED after a report: never the service's code.
std::int32_t FileInfoByFIDS(const char16_t* folder_path, const char16_t* file_name, QXmsg_tMsgData* data,
                            KWosa_tFileInfo* info);
// Whether "code" means that there is no such folder.
bool NoSuchFolder(int code);
// The filter callback's body (MsgFilterFn).
int MsgFilterFnImpl(const KWosa_tFileFilter* filter, const KWosa_tFileInfo* entry, std::uint32_t flags,
                    int* match);

}  // namespace qx::msgstore

extern "C" {
#define QXMSG_EXPORT __attribute__((visibility("default")))
QXMSG_EXPORT void QXmsg_ReadyMessageFilter(QXmsg_tMsgFilter* filter);
QXMSG_EXPORT std::int32_t QXmsg_GetNextMessageWithFilter(QXmsg_tFolderHandle* folder,
                                                         QXmsg_tMsgFilter* filter, std::uint32_t sort,
                                                         std::uint16_t* position, std::uint16_t* view_size,
                                                         QXmsg_tMsgData* data);
QXMSG_EXPORT std::int32_t QXmsg_GetNextMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                               std::uint32_t unused, std::uint16_t* position,
                                               std::uint16_t* view_size, QXmsg_tMsgData* data);
QXMSG_EXPORT std::int32_t QXmsg_EndMessageSearch(QXmsg_tMsgFilter* filter);
}
