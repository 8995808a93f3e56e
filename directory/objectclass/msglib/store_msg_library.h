// The directory's message library on the real message object library
// (libqxmsgstore.so): every call goes straight to its QXmsg_* export with the
// caller's arguments, and its result comes back unchanged. This is the object
// MsgLibrary() gives until a test installs another.
//
// Thread-safety: as the exports (a handle belongs to one thread); the object
// itself holds no state. Ownership: handles are the library's; close them with
// their calls.
#pragma once

#include "directory/objectclass/msglib/msg_library.h"

class CQXStoreMsgLibrary : public CQXMsgLibrary {
  public:
    std::int32_t OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                            QXmsg_tFolderHandle** folder) override;
    std::int32_t CreateFolder(const char16_t* volume, std::uint16_t kind, char16_t* name,
                              QXmsg_tFolderHandle** folder) override;
    std::int32_t CloseFolder(QXmsg_tFolderHandle** folder) override;
    std::int32_t QueryFolder(const char16_t* path, QXmsg_tFolderData* data) override;
    std::int32_t QueryFolderHandle(QXmsg_tFolderHandle* folder, QXmsg_tFolderData* data) override;
    std::int32_t SetFolderData(QXmsg_tFolderHandle* folder, const QXmsg_tFolderData* data) override;
    std::int32_t CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name, std::uint16_t type,
                               std::uint16_t sub_type, QXmsg_tMessageHandle** message) override;
    std::int32_t OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t mode,
                             QXmsg_tMessageHandle** message) override;
    std::int32_t CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard) override;
    std::int32_t SetHandleTag(QXmsg_tMessageHandle* message, std::uint8_t set, std::uint32_t tag) override;
    std::int32_t SetMessageTag(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t set,
                               std::uint32_t tag) override;
    std::int32_t CreatePart(QXmsg_tMessageHandle* message, std::int16_t level, std::uint32_t content_type,
                            std::int16_t encoding, QXmsg_tPartDesc* desc, QXmsg_tPartHandle** part) override;
    std::int32_t DeletePart(QXmsg_tMessageHandle* message, std::uint16_t number) override;
    std::int32_t ClosePart(QXmsg_tPartHandle** part) override;
    std::int32_t WritePart(QXmsg_tPartHandle* part, std::uint32_t bytes, const void* data,
                           std::uint32_t mode) override;
    std::int32_t SetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                const QXadd_tAddressList* list) override;
    void ReadyMessageFilter(QXmsg_tMsgFilter* filter) override;
    std::int32_t GetNextMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, std::uint32_t unused,
                                std::uint16_t* position, std::uint16_t* view_size,
                                QXmsg_tMsgData* data) override;
    void EndMessageSearch(QXmsg_tMsgFilter* filter) override;

    std::int32_t CreateUserFile(QXmsg_tFolderHandle* folder, std::uint16_t kind, char16_t* id) override;
    std::int32_t DeleteFolder(const char16_t* path) override;
    std::int32_t CopyToFolder(QXmsg_tFolderHandle* folder, const char16_t* name, const char16_t* destination,
                              char16_t* copy_name) override;
    std::int32_t SetMsgSystemTags(QXmsg_tMessageHandle* message, std::uint32_t tags) override;
    // The library's own part filter lives behind "search" from the first
    // GetNextPart to EndPartSearch, with the seam filter's criteria.
    void ReadyPartFilter(CQXMsgPartFilter* filter) override;
    std::int32_t GetNextPart(QXmsg_tMessageHandle* message, CQXMsgPartFilter* filter,
                             QXmsg_tPartDesc* desc) override;
    void EndPartSearch(CQXMsgPartFilter* filter) override;
    std::int32_t OpenPart(QXmsg_tMessageHandle* message, std::uint16_t number,
                          QXmsg_tPartHandle** part) override;
    std::int32_t GetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header) override;
    std::int32_t SetHeader(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) override;
};
