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
};

// The process's one door on the store, for SetMsgLibrary. It is installed when
// the code that holds it is loaded, unless a door is installed already.
CQXmtaStoreMsgLibrary* StoreMsgLibrary();

}  // namespace qx::transfer
