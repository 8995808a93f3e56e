// The directory's message library on the exports of libqxmsgstore.so.
#include "directory/objectclass/msglib/store_msg_library.h"

#include "directory/objectclass/msglib/store_lists.h"

#include <new>

#include "messaging/msgstore/core/counters.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/delivery/deposit.h"
#include "messaging/msgstore/shared/user_files.h"
#include "messaging/msgstore/tags/tags.h"

// Hands the directory's message calls to the QXmsg_* functions, the header-part ones by way of
// store_lists.h, and keeps nothing in the object between calls. The part search is the one place
// with logic of its own: its cursor is a library filter on the heap, tied to the caller's
// CQXMsgPartFilter through search. A search runs in a fixed order: ReadyPartFilter, then the
// caller's criteria, then GetNextPart until it stops answering 0, then EndPartSearch or another
// ReadyPartFilter. Leaving out that last step leaks the library's filter, even after the end of
// the list.
std::int32_t CQXStoreMsgLibrary::OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                                            QXmsg_tFolderHandle** folder) {
    return QXmsg_OpenFolder(path, env, folder);
}

std::int32_t CQXStoreMsgLibrary::CreateFolder(const char16_t* volume, std::uint16_t kind, char16_t* name,
                                              QXmsg_tFolderHandle** folder) {
    return QXmsg_CreateFolder(volume, kind, name, folder);
}

std::int32_t CQXStoreMsgLibrary::CloseFolder(QXmsg_tFolderHandle** folder) {
    return QXmsg_CloseFolder(folder);
}

std::int32_t CQXStoreMsgLibrary::QueryFolder(const char16_t* path, QXmsg_tFolderData* data) {
    return QXmsg_QueryFolder(path, data);
}

std::int32_t CQXStoreMsgLibrary::QueryFolderHandle(QXmsg_tFolderHandle* folder, QXmsg_tFolderData* data) {
    return QXmsg_QueryFolderHandle(folder, data);
}

std::int32_t CQXStoreMsgLibrary::SetFolderData(QXmsg_tFolderHandle* folder, const QXmsg_tFolderData* data) {
    return QXmsg_SetFolderData(folder, data);
}

std::int32_t CQXStoreMsgLibrary::CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name,
                                               std::uint16_t type, std::uint16_t sub_type,
                                               QXmsg_tMessageHandle** message) {
    return QXmsg_CreateMessage(folder, name, type, sub_type, message);
}

std::int32_t CQXStoreMsgLibrary::OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name,
                                             std::uint8_t mode, QXmsg_tMessageHandle** message) {
    return QXmsg_OpenMessage(folder, name, mode, message);
}

std::int32_t CQXStoreMsgLibrary::CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard) {
    return QXmsg_CloseMessage(message, discard);
}

std::int32_t CQXStoreMsgLibrary::SetHandleTag(QXmsg_tMessageHandle* message, std::uint8_t set,
                                              std::uint32_t tag) {
    return QXmsg_SetHandleTag(message, set, tag);
}

std::int32_t CQXStoreMsgLibrary::SetMessageTag(QXmsg_tFolderHandle* folder, const char16_t* name,
                                               std::uint8_t set, std::uint32_t tag) {
    return QXmsg_SetMessageTag(folder, name, set, tag);
}

std::int32_t CQXStoreMsgLibrary::CreatePart(QXmsg_tMessageHandle* message, std::int16_t level,
                                            std::uint32_t content_type, std::int16_t encoding,
                                            QXmsg_tPartDesc* desc, QXmsg_tPartHandle** part) {
    return QXmsg_CreatePart(message, level, content_type, encoding, desc, part);
}

std::int32_t CQXStoreMsgLibrary::DeletePart(QXmsg_tMessageHandle* message, std::uint16_t number) {
    return QXmsg_DeletePart(message, number);
}

std::int32_t CQXStoreMsgLibrary::ClosePart(QXmsg_tPartHandle** part) {
    return QXmsg_ClosePart(part);
}

std::int32_t CQXStoreMsgLibrary::WritePart(QXmsg_tPartHandle* part, std::uint32_t bytes, const void* data,
                                           std::uint32_t mode) {
    return QXmsg_WritePart(part, bytes, data, mode);
}

std::int32_t CQXStoreMsgLibrary::SetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                                const QXadd_tAddressList* list) {
    // The detour turns the unsigned kind into the library's signed one: 0xFFFFFFFF arrives there
    // as -1, which is outside 0..12 and is refused just as 13 is.
    return StoreSetAddressList(part, kind, list);
}

void CQXStoreMsgLibrary::ReadyMessageFilter(QXmsg_tMsgFilter* filter) {
    QXmsg_ReadyMessageFilter(filter);
}

std::int32_t CQXStoreMsgLibrary::GetNextMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                                std::uint32_t unused, std::uint16_t* position,
                                                std::uint16_t* view_size, QXmsg_tMsgData* data) {
    return QXmsg_GetNextMessage(folder, filter, unused, position, view_size, data);
}

void CQXStoreMsgLibrary::EndMessageSearch(QXmsg_tMsgFilter* filter) {
    QXmsg_EndMessageSearch(filter);
}

std::int32_t CQXStoreMsgLibrary::CreateUserFile(QXmsg_tFolderHandle* folder, std::uint16_t kind,
                                                char16_t* id) {
    return QXmsg_CreateUserFile(folder, kind, id);
}

std::int32_t CQXStoreMsgLibrary::DeleteFolder(const char16_t* path) {
    return QXmsg_DeleteFolder(path);
}

std::int32_t CQXStoreMsgLibrary::CopyToFolder(QXmsg_tFolderHandle* folder, const char16_t* name,
                                              const char16_t* destination, char16_t* copy_name) {
    return QXmsg_CopyToFolder(folder, name, destination, copy_name);
}

std::int32_t CQXStoreMsgLibrary::SetMsgSystemTags(QXmsg_tMessageHandle* message, std::uint32_t tags) {
    return QXmsg_SetMsgSystemTags(message, tags);
}

// The filter must already hold a null or live search, as a default-constructed one does, since
// that pointer is read before it is replaced.
void CQXStoreMsgLibrary::ReadyPartFilter(CQXMsgPartFilter* filter) {
    if (!filter) return;
    // Ends a search still under way before the assignment below nulls its pointer; the other way
    // round, the library's filter could no longer be freed.
    EndPartSearch(filter);
    *filter = CQXMsgPartFilter{};
}

// The first call of a search builds the library's filter and later calls carry it on. The criteria
// are copied only at that first call, so a change to contentTypes in mid-search has no effect
// until the search is ended and begun again.
std::int32_t CQXStoreMsgLibrary::GetNextPart(QXmsg_tMessageHandle* message, CQXMsgPartFilter* filter,
                                             QXmsg_tPartDesc* desc) {
    if (!filter) return QXmsg_eINVALID_FILTER;
    // Holds only for a cursor set by this class: a filter whose search another implementation
    // began must not be passed here.
    auto* own = static_cast<QXmsg_tPartFilter*>(filter->search);
    if (!own) {
        // With nothrow, a failed allocation becomes a result code instead of an exception, and
        // search stays null, so a later call tries again.
        own = new (std::nothrow) QXmsg_tPartFilter{};
        if (!own) return QXmsg_eFAILED;
        // Readied first, so that nothing this sets can overwrite the criteria copied next.
        QXmsg_ReadyPartFilter(own);
        own->contentTypes = filter->contentTypes;
        own->encoding = filter->encoding;
        own->level = filter->level;
        // Stored before the library is asked, so that EndPartSearch can free the filter even when
        // the call below fails.
        filter->search = own;
    }
    return QXmsg_GetNextPart(message, own, desc);
}

// Does nothing for a null filter or one with no search, so a search may be ended twice.
void CQXStoreMsgLibrary::EndPartSearch(CQXMsgPartFilter* filter) {
    if (!filter || !filter->search) return;
    auto* own = static_cast<QXmsg_tPartFilter*>(filter->search);
    // The library has to finish with its filter while the memory still exists.
    QXmsg_EndPartSearch(own);
    delete own;
    // Null stops a second delete. The criteria stay, so a GetNextPart after this builds a new
    // library filter from them.
    filter->search = nullptr;
}

std::int32_t CQXStoreMsgLibrary::OpenPart(QXmsg_tMessageHandle* message, std::uint16_t number,
                                          QXmsg_tPartHandle** part) {
    return QXmsg_OpenPart(message, number, part);
}

std::int32_t CQXStoreMsgLibrary::GetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header) {
    return StoreGetHeader(part, header);
}

std::int32_t CQXStoreMsgLibrary::SetHeader(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) {
    return StoreSetHeader(part, header);
}
