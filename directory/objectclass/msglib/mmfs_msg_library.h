// A stand-in for the message object library on the real multimedia volumes:
// folders are cabinets ("_F1\cust\cust1\imm"), a message is a file of its
// folder's volume (record 2 its message data, part n in record n + 2, audio in
// type-253 records of 8192-byte blocks), listed in the folder under its name
// when it is kept. So whatever copies or reads message files (KWosa_FileCopy,
// qxmmfs) works on what it makes. It records every call by name, and a test
// may make the n-th call of a name fail with a code.
//
// A user folder made without a name is named after its file id ("_F1.57"),
// as is the "recordings" user file made in it; deleting a folder removes its
// cabinet with everything in it. A header part's record holds the header.
// Closing a folder removes the messages marked deleted (client tag 4).
// Not kept here: views, notifications, header fields, folder counters and the
// address lists' contents (a list is only counted per kind).
//
// Thread-safety: every call may be made from any thread (one lock guards the
// handle set and the log); one handle must not be used by two threads at once.
// Ownership: handles are the library's; close them with their calls.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "directory/objectclass/msglib/msg_library.h"

class CQXMmfsMsgLibrary : public CQXMsgLibrary {
  public:
    CQXMmfsMsgLibrary() = default;
    ~CQXMmfsMsgLibrary() override;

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
    std::int32_t GetNextMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, std::uint32_t,
                                std::uint16_t* position, std::uint16_t* view_size,
                                QXmsg_tMsgData* data) override;
    void EndMessageSearch(QXmsg_tMsgFilter* filter) override;
    std::int32_t CreateUserFile(QXmsg_tFolderHandle* folder, std::uint16_t kind, char16_t* id) override;
    std::int32_t DeleteFolder(const char16_t* path) override;
    std::int32_t CopyToFolder(QXmsg_tFolderHandle* folder, const char16_t* name, const char16_t* destination,
                              char16_t* copy_name) override;
    std::int32_t SetMsgSystemTags(QXmsg_tMessageHandle* message, std::uint32_t tags) override;
    void ReadyPartFilter(CQXMsgPartFilter* filter) override;
    std::int32_t GetNextPart(QXmsg_tMessageHandle* message, CQXMsgPartFilter* filter,
                             QXmsg_tPartDesc* desc) override;
    void EndPartSearch(CQXMsgPartFilter* filter) override;
    std::int32_t OpenPart(QXmsg_tMessageHandle* message, std::uint16_t number,
                          QXmsg_tPartHandle** part) override;
    // The header is the header part's record (zero when never written).
    std::int32_t GetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header) override;
    std::int32_t SetHeader(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) override;

    // The calls made so far, by name without the "QXmsg_" prefix ("CreatePart"), in order.
    std::vector<std::string> Calls() const;
    void ClearCalls();
    // The "nth" (1: the next) call of "name" from now returns "code" without doing anything.
    void FailCall(const std::string& name, int nth, std::int32_t code);
    // Address lists set per kind on header parts, and handles still open.
    int AddressListsSet(std::uint32_t kind) const;
    std::size_t OpenHandles() const;
    // The folder environment of the last OpenFolder call that gave one (zero before).
    QXmsg_tFolderEnv LastFolderEnv() const;

    struct Folder;
    struct Message;
    struct Part;

  private:
    // Logs "name"; returns the injected code for this call, else 0.
    std::int32_t Enter(const char* name);
    bool Live(const void* handle) const;
    void Adopt(const void* handle);
    void Drop(const void* handle);
    std::int32_t WriteMessageData(Message& m);
    std::int32_t KeepMessage(Message& m);

    mutable std::mutex mu_;
    std::vector<std::string> calls_;
    std::map<std::string, std::vector<std::pair<int, std::int32_t>>> failures_;  // name -> (countdown, code)
    std::set<const void*> handles_;
    std::map<std::uint32_t, int> lists_set_;
    QXmsg_tFolderEnv last_env_{};
};
