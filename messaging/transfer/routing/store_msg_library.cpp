#include "messaging/transfer/routing/store_msg_library.h"

#include "address/qxadd_list.h"
#include "messaging/msgstore/appdata/app_tokens.h"
#include "messaging/msgstore/batch/print_batch.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/delivery/delivery.h"
#include "messaging/msgstore/delivery/deposit.h"
#include "messaging/msgstore/tags/tags.h"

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

std::int32_t CQXmtaStoreMsgLibrary::CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name,
                                                  std::uint16_t type, std::uint16_t sub_type,
                                                  QXmsg_tMessageHandle** message) {
    return QXmsg_CreateMessage(folder, name, type, sub_type, message);
}

std::int32_t CQXmtaStoreMsgLibrary::CreatePart(QXmsg_tMessageHandle* message, std::int16_t level,
                                               std::uint32_t content_type, std::int16_t encoding,
                                               std::uint16_t* number, QXmsg_tPartHandle** part) {
    QXmsg_tPartDesc desc{};
    std::int32_t rc = QXmsg_CreatePart(message, level, content_type, encoding, &desc, part);
    if (rc == 0 && number != nullptr) *number = desc.number;
    return rc;
}

std::int32_t CQXmtaStoreMsgLibrary::SetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                                   QXadd_tAddressList* list) {
    return QXmsg_SetAddressList(part, static_cast<std::int32_t>(kind), list);
}

std::int32_t CQXmtaStoreMsgLibrary::SetAddressListNoWrite(QXmsg_tPartHandle* part, std::uint32_t kind,
                                                          QXadd_tAddressList* list) {
    return QXmsg_SetAddressListNoWrite(part, static_cast<std::int32_t>(kind), list);
}

std::int32_t CQXmtaStoreMsgLibrary::SetHandleTag(QXmsg_tMessageHandle* message, std::uint8_t set,
                                                 std::uint32_t tag) {
    return QXmsg_SetHandleTag(message, set, tag);
}

std::int32_t CQXmtaStoreMsgLibrary::QueryMessageHandle(QXmsg_tMessageHandle* message, QXmsg_tMsgData* data) {
    return QXmsg_QueryMessageHandle(message, data);
}

std::int32_t CQXmtaStoreMsgLibrary::GetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header) {
    return QXmsg_GetHeader(part, header);
}

std::int32_t CQXmtaStoreMsgLibrary::SetHeaderNoWrite(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) {
    return QXmsg_SetHeaderNoWrite(part, header);
}

std::int32_t CQXmtaStoreMsgLibrary::ChangeMode(QXmsg_tMessageHandle* message, std::uint8_t mode) {
    return QXmsg_ChangeMode(message, mode);
}

std::int32_t CQXmtaStoreMsgLibrary::CopyPart(QXmsg_tMessageHandle* source, std::uint16_t number,
                                             std::uint16_t level, QXmsg_tMessageHandle* destination) {
    return QXmsg_CopyPart(source, number, level, destination);
}

std::int32_t CQXmtaStoreMsgLibrary::Attach(QXmsg_tMessageHandle* destination, const char16_t* source_name,
                                           std::int16_t level, std::uint8_t step, std::uint32_t mask,
                                           std::int16_t highest) {
    return QXmsg_Attach(destination, source_name, level, step, mask, highest);
}

std::int32_t CQXmtaStoreMsgLibrary::AttachFax(QXmsg_tMessageHandle* destination, const char16_t* fax_name) {
    return static_cast<std::int32_t>(QXbch_AttachFax(destination, fax_name));
}

std::int32_t CQXmtaStoreMsgLibrary::DepositToMTA(QXmsg_tMessageHandle** message) {
    return QXmsg_DepositToMTA(message, 0);
}

std::int32_t CQXmtaStoreMsgLibrary::FindPrefix(const std::uint8_t* area, const char16_t* token,
                                               std::uint32_t* found) {
    std::uint8_t f = 0;
    std::int32_t rc = QXmsg_FindPrefix(area, token, &f);
    *found = f;
    return rc;
}

std::int32_t CQXmtaStoreMsgLibrary::AddPrefix(std::uint8_t* area, std::uint8_t* length,
                                              const char16_t* token) {
    return QXmsg_AddPrefix(area, length, token);
}

std::int32_t CQXmtaStoreMsgLibrary::AddPrefixTcs(std::uint8_t* area, std::uint8_t* length,
                                                 const char16_t* token, const char16_t* text) {
    return QXmsg_AddPrefixTcs(area, length, token, text);
}

std::int32_t CQXmtaStoreMsgLibrary::AddPrefixNum(std::uint8_t* area, std::uint8_t* length,
                                                 const char16_t* token, std::uint32_t number) {
    return QXmsg_AddPrefixNum(area, length, token, number);
}

std::int32_t CQXmtaStoreMsgLibrary::AddStrToFront(std::uint8_t* area, std::uint8_t* length,
                                                  const char16_t* text) {
    return QXmsg_AddStrToFront(area, length, text);
}

void CQXmtaStoreMsgLibrary::MsgIdToHexStr(QXmsg_tMsgId id, char16_t* text) {
    QXmsg_MsgIdToHexStr(id, text);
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
