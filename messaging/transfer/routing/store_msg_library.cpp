#include "messaging/transfer/routing/store_msg_library.h"

#include "address/qxadd_list.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/parts.h"

namespace qx::transfer {

std::int32_t CQXmtaStoreMsgLibrary::OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                                               QXmsg_tFolderHandle** folder) {
    return QXmsg_OpenFolder(path, env, folder);
}

std::int32_t CQXmtaStoreMsgLibrary::CloseFolder(QXmsg_tFolderHandle** folder) {
    return QXmsg_CloseFolder(folder);
}

std::int32_t CQXmtaStoreMsgLibrary::OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name,
                                                std::uint8_t mode, QXmsg_tMessageHandle** message) {
    return QXmsg_OpenMessage(folder, name, mode, message);
}

std::int32_t CQXmtaStoreMsgLibrary::CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard) {
    return QXmsg_CloseMessage(message, discard);
}

void CQXmtaStoreMsgLibrary::ReadyPartFilter(QXmta_tPartFilter* filter, std::uint32_t content_type) {
    *filter = QXmta_tPartFilter{content_type, 0};
}

std::int32_t CQXmtaStoreMsgLibrary::GetNextPart(QXmsg_tMessageHandle* message, QXmta_tPartFilter* filter,
                                                std::uint16_t* number) {
    QXmsg_tPartFilter search{};
    QXmsg_ReadyPartFilter(&search);
    search.contentTypes = filter->content_type;
    QXmsg_tPartDesc desc{};
    std::int32_t rc = 0;
    for (std::uint32_t i = 0; i <= filter->next && rc == 0; ++i)
        rc = QXmsg_GetNextPart(message, &search, &desc);
    QXmsg_EndPartSearch(&search);
    if (rc != 0) return rc;
    ++filter->next;
    *number = desc.number;
    return 0;
}

void CQXmtaStoreMsgLibrary::EndPartSearch(QXmta_tPartFilter* filter) {
    filter->next = 0;
}

std::int32_t CQXmtaStoreMsgLibrary::OpenPart(QXmsg_tMessageHandle* message, std::uint16_t number,
                                             QXmsg_tPartHandle** part) {
    return QXmsg_OpenPart(message, number, part);
}

std::int32_t CQXmtaStoreMsgLibrary::ClosePart(QXmsg_tPartHandle** part) {
    return QXmsg_ClosePart(part);
}

std::int32_t CQXmtaStoreMsgLibrary::GetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                                   QXadd_tAddressList* list) {
    return QXmsg_GetAddressList(part, static_cast<std::int32_t>(kind), list);
}

CQXmtaStoreMsgLibrary* StoreMsgLibrary() {
    static CQXmtaStoreMsgLibrary library;
    return &library;
}

namespace {

// Where the door is linked in (the shared library), the routing reads stored
// messages through the store itself from the moment the library is loaded;
// a caller that installed a door of its own before keeps it.
struct InstallStoreDoorAtLoad {
    InstallStoreDoorAtLoad() {
        if (GetMsgLibrary() == nullptr) SetMsgLibrary(StoreMsgLibrary());
    }
} g_install_store_door;

}  // namespace

}  // namespace qx::transfer
