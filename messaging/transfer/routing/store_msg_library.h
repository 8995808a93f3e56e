// The transfer utilities' door to the message object library on its real
// exports (libqxmsgstore.so): every call of CQXmtaMsgLibrary made on the
// store's own QXmsg_* functions, with the address module's list record.
//
// Part searches: the door's filter keeps the content type and the number of
// parts already handed out; each GetNextPart walks a fresh store search to the
// next one, so the door holds no search between calls.
//
// Thread-safety: as the store's handles (one thread per handle). Ownership:
// handles are the store's; the caller closes what it opens.
#pragma once

#include "messaging/transfer/routing/msg_store.h"

namespace qx::transfer {

class CQXmtaStoreMsgLibrary : public CQXmtaMsgLibrary {
  public:
    std::int32_t OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                            QXmsg_tFolderHandle** folder) override;
    std::int32_t CloseFolder(QXmsg_tFolderHandle** folder) override;
    std::int32_t OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t mode,
                             QXmsg_tMessageHandle** message) override;
    std::int32_t CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard) override;
    void ReadyPartFilter(QXmta_tPartFilter* filter, std::uint32_t content_type) override;
    std::int32_t GetNextPart(QXmsg_tMessageHandle* message, QXmta_tPartFilter* filter,
                             std::uint16_t* number) override;
    void EndPartSearch(QXmta_tPartFilter* filter) override;
    std::int32_t OpenPart(QXmsg_tMessageHandle* message, std::uint16_t number,
                          QXmsg_tPartHandle** part) override;
    std::int32_t ClosePart(QXmsg_tPartHandle** part) override;
    std::int32_t GetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                QXadd_tAddressList* list) override;
    std::int32_t CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name, std::uint16_t type,
                               std::uint16_t sub_type, QXmsg_tMessageHandle** message) override;
    std::int32_t CreatePart(QXmsg_tMessageHandle* message, std::int16_t level, std::uint32_t content_type,
                            std::int16_t encoding, std::uint16_t* number, QXmsg_tPartHandle** part) override;
    std::int32_t SetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                QXadd_tAddressList* list) override;
    std::int32_t SetAddressListNoWrite(QXmsg_tPartHandle* part, std::uint32_t kind,
                                       QXadd_tAddressList* list) override;
    std::int32_t SetHandleTag(QXmsg_tMessageHandle* message, std::uint8_t set, std::uint32_t tag) override;
    std::int32_t QueryMessageHandle(QXmsg_tMessageHandle* message, QXmsg_tMsgData* data) override;
    std::int32_t GetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header) override;
    std::int32_t SetHeaderNoWrite(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) override;
    std::int32_t ChangeMode(QXmsg_tMessageHandle* message, std::uint8_t mode) override;
    std::int32_t CopyPart(QXmsg_tMessageHandle* source, std::uint16_t number, std::uint16_t level,
                          QXmsg_tMessageHandle* destination) override;
    std::int32_t Attach(QXmsg_tMessageHandle* destination, const char16_t* source_name, std::int16_t level,
                        std::uint8_t step, std::uint32_t mask, std::int16_t highest) override;
    std::int32_t AttachFax(QXmsg_tMessageHandle* destination, const char16_t* fax_name) override;
    std::int32_t DepositToMTA(QXmsg_tMessageHandle** message) override;
    std::int32_t FindPrefix(const std::uint8_t* area, const char16_t* token, std::uint32_t* found) override;
    std::int32_t AddPrefix(std::uint8_t* area, std::uint8_t* length, const char16_t* token) override;
    std::int32_t AddPrefixTcs(std::uint8_t* area, std::uint8_t* length, const char16_t* token,
                              const char16_t* text) override;
    std::int32_t AddPrefixNum(std::uint8_t* area, std::uint8_t* length, const char16_t* token,
                              std::uint32_t number) override;
    std::int32_t AddStrToFront(std::uint8_t* area, std::uint8_t* length, const char16_t* text) override;
    void MsgIdToHexStr(QXmsg_tMsgId id, char16_t* text) override;
};

// The process's one door on the store, for SetMsgLibrary. It is installed when
// the code that holds it is loaded, unless a door is installed already.
CQXmtaStoreMsgLibrary* StoreMsgLibrary();

}  // namespace qx::transfer
