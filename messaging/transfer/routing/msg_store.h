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
};

namespace qx::transfer {

// The installed library, or null.
CQXmtaMsgLibrary* GetMsgLibrary();
// Installs "library" (null: none); returns the one it replaces.
CQXmtaMsgLibrary* SetMsgLibrary(CQXmtaMsgLibrary* library);

}  // namespace qx::transfer
