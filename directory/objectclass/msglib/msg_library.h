// The directory's one door to the message object library: every QXmsg_* call
// that the directory's classes make goes through CQXMsgLibrary, with the
// library's own arguments and results. The process uses the object installed
// with SetMsgLibrary, else the real message object library (store_msg_library.h);
// tests install the recording stand-in on the multimedia volumes
// (mmfs_msg_library.h).
//
// Handles are opaque to callers: each implementation makes its own and takes
// back only the ones it made.
//
// Thread-safety: the installed object is chosen before the server's threads
// start; CQXStoreMsgLibrary holds no state and CQXMmfsMsgLibrary serialises
// its own bookkeeping. A handle belongs to
// the thread that uses it. Ownership: the caller owns the object it installs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address/qxadd_list.h"
#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "messaging/msgstore/qxmsg_status.h"

// Kinds of folders and address lists (the shared records, content types and
// tags come from the library's own messaging/msgstore/qxmsg_records.h).
inline constexpr std::uint16_t QXmsg_fkUser = 1;
inline constexpr std::uint16_t QXmsg_fkSubFolder = 3;
inline constexpr std::uint16_t QXmsg_fkCustomer = 4;
inline constexpr std::uint32_t QXmsg_alFrom = 2;
inline constexpr std::uint32_t QXmsg_kAddressListKinds = 13;
inline constexpr std::uint32_t QXmsg_kAudioBlockBytes = 8192;
// Open modes of QXmsg_OpenMessage and write modes of QXmsg_WritePart.
inline constexpr std::uint8_t QXmsg_kOpenRead = 0;
inline constexpr std::uint8_t QXmsg_kOpenWrite = 1;
inline constexpr std::uint32_t QXmsg_kWriteData = 0;
inline constexpr std::uint32_t QXmsg_kWriteFromFile = 1;
// The kind of QXmsg_CreateUserFile that makes a mailbox's "recordings" file.
inline constexpr std::uint16_t QXmsg_ufRecordings = 0;
inline constexpr std::size_t QXmsg_kUserFileIdChars = 31;

// A part search: the parts whose content type shares a bit with
// "contentTypes" (and, unless -1, of that encoding and level). "search" is the
// implementation's cursor (null: not ready).
struct CQXMsgPartFilter {
    void* search = nullptr;
    std::uint32_t contentTypes = 0;
    std::int16_t encoding = -1;
    std::int16_t level = -1;
};

// Each call has the message library's contract; results are 0 or a QXmsg_e* code.
class CQXMsgLibrary {
  public:
    virtual ~CQXMsgLibrary() = default;

    // Folders. OpenFolder clears *folder first and sets it only on success.
    virtual std::int32_t OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                                    QXmsg_tFolderHandle** folder) = 0;
    // "name" (in/out, QXmsg_kFolderPathChars) receives the new folder's full path;
    // 55306 (with the path) when it exists, 55335 for an unknown volume.
    virtual std::int32_t CreateFolder(const char16_t* volume, std::uint16_t kind, char16_t* name,
                                      QXmsg_tFolderHandle** folder) = 0;
    // 55313 while messages of the folder are open; clears *folder otherwise.
    virtual std::int32_t CloseFolder(QXmsg_tFolderHandle** folder) = 0;
    virtual std::int32_t QueryFolder(const char16_t* path, QXmsg_tFolderData* data) = 0;
    virtual std::int32_t QueryFolderHandle(QXmsg_tFolderHandle* folder, QXmsg_tFolderData* data) = 0;
    virtual std::int32_t SetFolderData(QXmsg_tFolderHandle* folder, const QXmsg_tFolderData* data) = 0;

    // Messages. An empty "name" (in/out, QXmsg_kNameChars) receives the name made from the new file id.
    virtual std::int32_t CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name, std::uint16_t type,
                                       std::uint16_t sub_type, QXmsg_tMessageHandle** message) = 0;
    // Mode 0 read, 1 write; 55305 no such message, 55308 in use, 55307 bad mode.
    virtual std::int32_t OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t mode,
                                     QXmsg_tMessageHandle** message) = 0;
    // Discard 0 keeps the message (a new one joins its folder), 1 drops it; clears *message.
    virtual std::int32_t CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard) = 0;
    virtual std::int32_t SetHandleTag(QXmsg_tMessageHandle* message, std::uint8_t set, std::uint32_t tag) = 0;
    virtual std::int32_t SetMessageTag(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t set,
                                       std::uint32_t tag) = 0;

    // Parts. Level -1 appends at the current level; the part is open until ClosePart.
    virtual std::int32_t CreatePart(QXmsg_tMessageHandle* message, std::int16_t level,
                                    std::uint32_t content_type, std::int16_t encoding, QXmsg_tPartDesc* desc,
                                    QXmsg_tPartHandle** part) = 0;
    virtual std::int32_t DeletePart(QXmsg_tMessageHandle* message, std::uint16_t number) = 0;
    virtual std::int32_t ClosePart(QXmsg_tPartHandle** part) = 0;
    // Mode 0: "data" holds "bytes" bytes; mode 1: "data" is the path of a file to load.
    // Audio takes whole 8192-byte blocks (55329 otherwise).
    virtual std::int32_t WritePart(QXmsg_tPartHandle* part, std::uint32_t bytes, const void* data,
                                   std::uint32_t mode) = 0;
    // Kind 2 is the originator; 55322 for a kind outside 0..12.
    virtual std::int32_t SetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                        const QXadd_tAddressList* list) = 0;

    // Message search in a folder's cabinet.
    virtual void ReadyMessageFilter(QXmsg_tMsgFilter* filter) = 0;
    virtual std::int32_t GetNextMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, std::uint32_t,
                                        std::uint16_t* position, std::uint16_t* view_size,
                                        QXmsg_tMsgData* data) = 0;
    virtual void EndMessageSearch(QXmsg_tMsgFilter* filter) = 0;

    // The calls of the mailbox files and the first mailbox message. An
    // implementation without them answers QXmsg_eFAILED (the caller's
    // operation then fails as on any library failure).
    // "id" (QXmsg_kUserFileIdChars) receives the new user file's identifier.
    virtual std::int32_t CreateUserFile(QXmsg_tFolderHandle*, std::uint16_t /*kind*/, char16_t* /*id*/) {
        return QXmsg_eFAILED;
    }
    // Deletes the folder "path" with everything in it.
    virtual std::int32_t DeleteFolder(const char16_t* /*path*/) { return QXmsg_eFAILED; }
    // Copies message "name" of "folder" into the folder "destination";
    // "copy_name" (in/out, QXmsg_kNameChars) receives the copy's name.
    virtual std::int32_t CopyToFolder(QXmsg_tFolderHandle*, const char16_t* /*name*/,
                                      const char16_t* /*destination*/, char16_t* /*copy_name*/) {
        return QXmsg_eFAILED;
    }
    virtual std::int32_t SetMsgSystemTags(QXmsg_tMessageHandle*, std::uint32_t /*tags*/) {
        return QXmsg_eFAILED;
    }
    virtual void ReadyPartFilter(CQXMsgPartFilter* filter) {
        if (filter) *filter = CQXMsgPartFilter{};
    }
    // The next matching part's descriptor; QXmsg_eEND_OF_LIST after the last.
    virtual std::int32_t GetNextPart(QXmsg_tMessageHandle*, CQXMsgPartFilter*, QXmsg_tPartDesc*) {
        return QXmsg_eFAILED;
    }
    virtual void EndPartSearch(CQXMsgPartFilter* filter) {
        if (filter) filter->search = nullptr;
    }
    virtual std::int32_t OpenPart(QXmsg_tMessageHandle*, std::uint16_t /*number*/, QXmsg_tPartHandle** part) {
        if (part) *part = nullptr;
        return QXmsg_eFAILED;
    }
    virtual std::int32_t GetHeader(QXmsg_tPartHandle*, QXmsg_tHeader*) { return QXmsg_eFAILED; }
    virtual std::int32_t SetHeader(QXmsg_tPartHandle*, const QXmsg_tHeader*) { return QXmsg_eFAILED; }
};

// The object every caller uses. Never null.
CQXMsgLibrary& MsgLibrary();
// Installs "library" (null: back to the real library). Returns the one it replaces (null for the real one).
CQXMsgLibrary* SetMsgLibrary(CQXMsgLibrary* library);
