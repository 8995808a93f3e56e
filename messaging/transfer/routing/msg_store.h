// The transfer utilities' door to the message object library: the QXmsg_*
// calls of the recipient routing, with the library's own arguments and
// results. Until the library's header parts and address lists are built,
// the process has none installed and every call answers 55301; tests install
// a recording fake.
//
// Thread-safety: installed before the routing runs. Ownership: the caller
// owns the object it installs; handles are the installed object's.
#pragma once

#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

struct QXadd_tAddressList;

// Address-list kinds of a header part that the routing reads.
inline constexpr std::uint32_t QXmsg_alTo = 0;
inline constexpr std::uint32_t QXmsg_alCc = 1;
inline constexpr std::uint32_t QXmsg_alBcc = 7;
// (the message library's header names them too; these are the door's own)
inline constexpr std::uint32_t QXmta_kListFrom = 2;
inline constexpr std::uint32_t QXmta_kListDR = 3;
inline constexpr std::uint32_t QXmta_kListLocal = 4;
inline constexpr std::uint32_t QXmta_kListRemote = 5;
inline constexpr std::uint32_t QXmta_kListReturnPath = 8;
inline constexpr std::uint32_t QXmta_kListNotifyTo = 10;
inline constexpr std::uint32_t QXmta_kListInvalid = 11;
inline constexpr std::int32_t QXmsg_kListEmpty = 55328;
inline constexpr std::int32_t QXmsg_kNoMoreParts = 55311;
inline constexpr std::int32_t QXmsg_kLibraryAbsent = 55301;

// A part search: the content type looked for and the search's position.
struct QXmta_tPartFilter {
    std::uint32_t content_type;
    std::uint16_t next;
};

class CQXmtaMsgLibrary {
  public:
    virtual ~CQXmtaMsgLibrary() = default;
    virtual std::int32_t OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                                    QXmsg_tFolderHandle** folder) = 0;
    virtual std::int32_t CloseFolder(QXmsg_tFolderHandle** folder) = 0;
    virtual std::int32_t OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t mode,
                                     QXmsg_tMessageHandle** message) = 0;
    virtual std::int32_t CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard) = 0;
    virtual void ReadyPartFilter(QXmta_tPartFilter* filter, std::uint32_t content_type) = 0;
    // 0 and the next part's number, or 55311 when none is left.
    virtual std::int32_t GetNextPart(QXmsg_tMessageHandle* message, QXmta_tPartFilter* filter,
                                     std::uint16_t* number) = 0;
    virtual void EndPartSearch(QXmta_tPartFilter* filter) = 0;
    virtual std::int32_t OpenPart(QXmsg_tMessageHandle* message, std::uint16_t number,
                                  QXmsg_tPartHandle** part) = 0;
    virtual std::int32_t ClosePart(QXmsg_tPartHandle** part) = 0;
    // Empties "list", then copies the stored list of "kind" into it; 55328 when there is none.
    virtual std::int32_t GetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                        QXadd_tAddressList* list) = 0;

    // The calls of the notifications and the expansion; each answers 55301
    // until a library provides it.
    // Creates a message of "type" and "sub_type" open for writing; an empty
    // "name" (QXmsg_kNameChars units) receives the name the library makes.
    virtual std::int32_t CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name, std::uint16_t type,
                                       std::uint16_t sub_type, QXmsg_tMessageHandle** message) {
        (void)folder, (void)name, (void)type, (void)sub_type;
        *message = nullptr;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t CreatePart(QXmsg_tMessageHandle* message, std::int16_t level,
                                    std::uint32_t content_type, std::int16_t encoding, std::uint16_t* number,
                                    QXmsg_tPartHandle** part) {
        (void)message, (void)level, (void)content_type, (void)encoding, (void)number;
        *part = nullptr;
        return QXmsg_kLibraryAbsent;
    }
    // Replaces the stored list of "kind" by a copy of "list" (null or empty: none).
    virtual std::int32_t SetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                        QXadd_tAddressList* list) {
        (void)part, (void)kind, (void)list;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t SetAddressListNoWrite(QXmsg_tPartHandle* part, std::uint32_t kind,
                                               QXadd_tAddressList* list) {
        (void)part, (void)kind, (void)list;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t SetHandleTag(QXmsg_tMessageHandle* message, std::uint8_t set, std::uint32_t tag) {
        (void)message, (void)set, (void)tag;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t QueryMessageHandle(QXmsg_tMessageHandle* message, QXmsg_tMsgData* data) {
        (void)message, (void)data;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t GetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header) {
        (void)part, (void)header;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t SetHeaderNoWrite(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) {
        (void)part, (void)header;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t ChangeMode(QXmsg_tMessageHandle* message, std::uint8_t mode) {
        (void)message, (void)mode;
        return QXmsg_kLibraryAbsent;
    }
    // Copies part "number" of "source" (not open) into "destination".
    virtual std::int32_t CopyPart(QXmsg_tMessageHandle* source, std::uint16_t number, std::uint16_t level,
                                  QXmsg_tMessageHandle* destination) {
        (void)source, (void)number, (void)level, (void)destination;
        return QXmsg_kLibraryAbsent;
    }
    // Merges every part of message "source_name" of the destination's folder into "destination".
    virtual std::int32_t Attach(QXmsg_tMessageHandle* destination, const char16_t* source_name,
                                std::int16_t level, std::uint8_t step, std::uint32_t mask,
                                std::int16_t highest) {
        (void)destination, (void)source_name, (void)level, (void)step, (void)mask, (void)highest;
        return QXmsg_kLibraryAbsent;
    }
    // Attaches the fax pages that the print batch of fax message "fax_name" names.
    virtual std::int32_t AttachFax(QXmsg_tMessageHandle* destination, const char16_t* fax_name) {
        (void)destination, (void)fax_name;
        return QXmsg_kLibraryAbsent;
    }
    // Deposits into the transfer agent's box; the handle is released and cleared.
    virtual std::int32_t DepositToMTA(QXmsg_tMessageHandle** message) {
        (void)message;
        return QXmsg_kLibraryAbsent;
    }
    // AppData tokens ("#" and letters) of a header: "area" is its 255 bytes,
    // "length" its length byte.
    virtual std::int32_t FindPrefix(const std::uint8_t* area, const char16_t* token, std::uint32_t* found) {
        (void)area, (void)token;
        *found = 0;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t AddPrefix(std::uint8_t* area, std::uint8_t* length, const char16_t* token) {
        (void)area, (void)length, (void)token;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t AddPrefixTcs(std::uint8_t* area, std::uint8_t* length, const char16_t* token,
                                      const char16_t* text) {
        (void)area, (void)length, (void)token, (void)text;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t AddPrefixNum(std::uint8_t* area, std::uint8_t* length, const char16_t* token,
                                      std::uint32_t number) {
        (void)area, (void)length, (void)token, (void)number;
        return QXmsg_kLibraryAbsent;
    }
    virtual std::int32_t AddStrToFront(std::uint8_t* area, std::uint8_t* length, const char16_t* text) {
        (void)area, (void)length, (void)text;
        return QXmsg_kLibraryAbsent;
    }
    // "_" and 16 upper-case hexadecimal digits.
    virtual void MsgIdToHexStr(QXmsg_tMsgId id, char16_t* text) {
        (void)id;
        text[0] = 0;
    }
};

namespace qx::transfer {

// The installed library, or null.
CQXmtaMsgLibrary* GetMsgLibrary();
// Installs "library" (null: none); returns the one it replaces.
CQXmtaMsgLibrary* SetMsgLibrary(CQXmtaMsgLibrary* library);

}  // namespace qx::transfer
