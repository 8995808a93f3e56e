// One outgoing message on the real neighbours of the transfer utilities: the
// message store on the root's volume 1, the address module's services (the
// default of the library) on a handle opened on the root, whose network comes
// from the directory that notify_e2e_test.py filled through qxdirsrv. The
// message is expanded, its outcomes are marked in its registry keys, and the
// positive notice deposited into the agent's box is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "address/qxadd_address.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_list.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/ldap_dir_client.h"
#include "messaging/transfer/module_addresses.h"
#include "messaging/transfer/notify/qxmta_expand.h"
#include "messaging/transfer/notify/qxmta_msgkeys.h"
#include "messaging/transfer/notify/qxmta_notify.h"
#include "messaging/transfer/qxmta_list.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/store_msg_library.h"
#include "platform/text/text.h"

namespace {

using qx::text::ToUtf8;
using Addresses = std::vector<std::u16string>;
using Jobs = std::vector<std::pair<std::uint32_t, std::string>>;

// The bases (type, mailbox, host) of "list".
std::vector<std::string> Bases(QXadd_tAddressList* list) {
    std::vector<std::string> out;
    std::uint16_t count = 0;
    if (list == nullptr || QXadd_ListSize(list, &count) != 0) return out;
    QXadd_tAddressFilter f{};
    QXadd_ReadyAddressFilter(&f);
    char16_t a[kQXadd_AddressUnits] = {};
    std::uint16_t at = 0;
    while (QXadd_GetNextAddress(list, &f, a, &at) == 0) {
        std::string s = ToUtf8(a);
        out.push_back(s.substr(0, s.find('|')));
    }
    return out;
}

class MessageOnTheRealNeighbours : public ::testing::Test {
  protected:
    static constexpr const char16_t* kFolder = u"_F1\\agent";

    void SetUp() override {
        ASSERT_NE(std::getenv("QX_ROOT"), nullptr) << "run by notify_e2e_test.py";
        // Both doors are the library's defaults, installed when it was loaded.
        ASSERT_EQ(qx::transfer::GetAddressServices(), qx::transfer::ModuleAddresses());
        ASSERT_EQ(qx::transfer::GetMsgLibrary(), qx::transfer::StoreMsgLibrary());
        ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &handle_), 0u);
        // The addressing data may have been loaded before the network was added.
        const std::uint32_t everything = 0xFFFFFFFF;
        ASSERT_EQ(QXadd_UpdateNetwkTable(handle_, &everything), 0u);
    }
    void TearDown() override {
        if (handle_ != nullptr) QXadd_CloseHandle(&handle_);
    }

    // A message from "sender" with the three lists in its header part; its name.
    std::u16string Create(const Addresses& to, const Addresses& cc, const Addresses& bcc) {
        QXmsg_tFolderHandle* f = nullptr;
        EXPECT_EQ(QXmsg_OpenFolder(kFolder, nullptr, &f), 0);
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 1, &d, &p), 0);
        header_part_ = d.number;
        const std::pair<std::int32_t, Addresses> lists[] = {
            {QXmsg_alTO, to}, {QXmsg_alCC, cc}, {QXmsg_alBCC, bcc}, {QXmsg_alFrom, {sender_}}};
        for (const auto& [kind, addresses] : lists) {
            if (addresses.empty()) continue;
            QXadd_tAddressList* l = nullptr;
            EXPECT_EQ(QXadd_CreateAddressList(&l), 0u);
            std::uint16_t at = 0;
            for (const auto& a : addresses)
                EXPECT_EQ(QXadd_AddAddressToList(a.c_str(), QXadd_kAddAsGiven, l, &at), 0u);
            EXPECT_EQ(QXmsg_SetAddressList(p, kind, l), 0);
            QXadd_DestroyAddressList(&l);
        }
        EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        const char audio[] = "a voice part";
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctText, 1, &d, &p), 0);
        EXPECT_EQ(QXmsg_WritePart(p, sizeof audio, audio, 0), 0);
        EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        EXPECT_EQ(QXmsg_CloseFolder(&f), 0);
        return name;
    }

    // Expands "name" as the agent does; the job list's entries land in jobs_.
    std::uint32_t Expand(const std::u16string& name, std::uint32_t tags) {
        QXmsg_tFolderHandle* f = nullptr;
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_OpenFolder(kFolder, nullptr, &f), 0);
        EXPECT_EQ(QXmsg_OpenMessage(f, name.c_str(), 1, &m), 0);
        QXmta_tMsgJob job{};
        std::memcpy(job.name, name.c_str(), (name.size() + 1) * 2);
        std::memcpy(job.sender, sender_.c_str(), (sender_.size() + 1) * 2);
        job.tags = tags;
        QXmta_tList* list = nullptr;
        QXmta_ulListCreate(&list, sizeof(QXmta_tJobDest), 0, 0);
        std::uint32_t o[7] = {};
        std::uint32_t rc = QXmta_ulExpandRecipients(handle_, 0, &m, header_part_, &job, list, 0, 0, 0, &o[0],
                                                    &o[1], &o[2], &o[3], &o[4], &o[5], &o[6]);
        jobs_.clear();
        for (void* p = QXmta_pvListGetFirst(list); p != nullptr; p = QXmta_pvListGetNext(p)) {
            const auto* j = static_cast<const QXmta_tJobDest*>(p);
            jobs_.emplace_back(j->method, ToUtf8(j->destination));
        }
        QXmta_vListDestroy(&list);
        if (m != nullptr) {
            EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        }
        EXPECT_EQ(QXmsg_CloseFolder(&f), 0);
        return rc;
    }

    // The stored lists of "name" by kind.
    std::map<std::int32_t, std::vector<std::string>> Lists(const char16_t* folder, const std::u16string& name,
                                                           std::uint32_t* client_tags = nullptr) {
        std::map<std::int32_t, std::vector<std::string>> out;
        QXmsg_tFolderHandle* f = nullptr;
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_OpenFolder(folder, nullptr, &f), 0);
        EXPECT_EQ(QXmsg_OpenMessage(f, name.c_str(), 0, &m), 0);
        if (m == nullptr) return out;
        if (client_tags != nullptr) {
            QXmsg_tMsgData data{};
            EXPECT_EQ(QXmsg_QueryMessageHandle(m, &data), 0);
            *client_tags = data.clientTags;
        }
        QXmsg_tPartHandle* p = nullptr;
        for (std::uint16_t n = 1; QXmsg_OpenPart(m, n, &p) == 0; ++n) {
            for (std::int32_t kind = 0; kind <= 11; ++kind) {
                QXadd_tAddressList* l = nullptr;
                QXadd_CreateAddressList(&l);
                if (QXmsg_GetAddressList(p, kind, l) == 0) {
                    auto b = Bases(l);
                    if (!b.empty()) out[kind] = b;
                }
                QXadd_DestroyAddressList(&l);
            }
            QXmsg_ClosePart(&p);
            if (!out.empty()) break;  // the header part
        }
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        EXPECT_EQ(QXmsg_CloseFolder(&f), 0);
        return out;
    }

    // The content types of the parts of "name", in order.
    std::vector<std::uint32_t> Parts(const char16_t* folder, const std::u16string& name) {
        std::vector<std::uint32_t> out;
        QXmsg_tFolderHandle* f = nullptr;
        QXmsg_tMessageHandle* m = nullptr;
        if (QXmsg_OpenFolder(folder, nullptr, &f) != 0) return out;
        if (QXmsg_OpenMessage(f, name.c_str(), 0, &m) == 0) {
            QXmsg_tPartFilter filter{};
            QXmsg_ReadyPartFilter(&filter);
            QXmsg_tPartDesc desc{};
            while (QXmsg_GetNextPart(m, &filter, &desc) == 0) out.push_back(desc.contentType);
            QXmsg_EndPartSearch(&filter);
            QXmsg_CloseMessage(&m, 0);
        }
        QXmsg_CloseFolder(&f);
        return out;
    }

    // The names of the messages in "folder".
    std::vector<std::u16string> Names(const char16_t* folder) {
        std::vector<std::u16string> out;
        QXmsg_tFolderHandle* f = nullptr;
        if (QXmsg_OpenFolder(folder, nullptr, &f) != 0) return out;
        QXmsg_tMsgFilter filter{};
        QXmsg_ReadyMessageFilter(&filter);
        QXmsg_tMsgData data{};
        std::uint16_t position = 0, size = 0;
        while (QXmsg_GetNextMessage(f, &filter, 0, &position, &size, &data) == 0) out.emplace_back(data.name);
        QXmsg_EndMessageSearch(&filter);
        QXmsg_CloseFolder(&f);
        return out;
    }

    QXadd_tHandle* handle_ = nullptr;
    std::uint16_t header_part_ = 1;
    std::u16string sender_ = u"m1000@1";
    Jobs jobs_;
};

TEST_F(MessageOnTheRealNeighbours, ExpandedMarkedAndNotified) {
    const struct Case {
        const char* what;
        Addresses to, cc, bcc;
        std::uint32_t tags;
        std::vector<std::string> local, remote, invalid, stored_bcc;
        Jobs jobs;
        bool notice;  // the local recipient asked for a positive notice
    } cases[] = {
        {"local, two SMTP recipients of one host and an unknown location",
         // The local recipient asks for positive notices ("|n3").
         {u"m1000@1|n3", u"ejoe@example.com"},
         {u"eann@EXAMPLE.com"},
         {u"m77@999"},
         0,
         {"m1000@1"},
         // The local user stands in the remote list too, as the partner copy.
         {"m1000@1", "ejoe@example.com", "eann@EXAMPLE.com"},
         {"m77@999"},
         {"m77@999"},
         {{7, "example.com"}},
         true},
        // The script set "ArchiveDestination" to archive@vault.example: the BCC
        // list becomes that address alone, resolved by the address module.
        {"an archive message",
         {u"m1000@1"},
         {},
         {u"m1000@1"},
         QXmta_kTagArchive,
         // What To produced is dropped, save the remote working list's partner copy.
         {},
         {"m1000@1", "earchive@vault.example"},
         {},
         {"earchive@vault.example"},
         {{7, "vault.example"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string name = Create(c.to, c.cc, c.bcc);
        EXPECT_EQ(Expand(name, c.tags), 0u);
        auto lists = Lists(kFolder, name);
        EXPECT_EQ(lists[QXmsg_alLocal], c.local);
        EXPECT_EQ(lists[QXmsg_alRemote], c.remote);
        EXPECT_EQ(lists[QXmsg_alInvalid], c.invalid);
        EXPECT_EQ(lists[QXmsg_alBCC], c.stored_bcc);
        EXPECT_EQ(jobs_, c.jobs);

        if (!c.notice) continue;
        // The local attempt succeeded as a whole: one positive notice.
        const std::vector<std::u16string> before = Names(u"_F1\\server\\MTABox");
        HKEY attempt = nullptr;
        ASSERT_EQ(MMmta_OpenRegKey(2, kFolder, name.c_str(), nullptr, &attempt, kQXmtaKeyReadSetCreate), 0);
        EXPECT_EQ(QXmta_ulMarkRecipient(kFolder, name.c_str(), attempt, 2, nullptr, 4), 0u);
        RegCloseKey(attempt);
        EXPECT_EQ(QXmta_ulGeneratePDN(handle_, kFolder, name.c_str(), nullptr, 2), 0u);
        std::vector<std::u16string> notices;
        for (const auto& n : Names(u"_F1\\server\\MTABox"))
            if (std::find(before.begin(), before.end(), n) == before.end()) notices.push_back(n);
        ASSERT_EQ(notices.size(), 1u);
        std::uint32_t tags = 0;
        auto notice = Lists(u"_F1\\server\\MTABox", notices[0], &tags);
        EXPECT_EQ(notice[QXmsg_alTO], std::vector<std::string>{"m1000@1"});
        EXPECT_FALSE(notice[QXmsg_alFrom].empty());
        EXPECT_EQ(notice[QXmsg_alDSN], std::vector<std::string>{"m1000@1"});
        EXPECT_NE(tags & 0x8000u, 0u);
        // Its own header part, then the reported message's parts attached.
        EXPECT_EQ(Parts(u"_F1\\server\\MTABox", notices[0]),
                  (std::vector<std::uint32_t>{QXmsg_ctHeader, QXmsg_ctHeader, QXmsg_ctText}));

        // The attempt is now marked notified.
        HKEY key = nullptr;
        ASSERT_EQ(MMmta_OpenRegKey(2, kFolder, name.c_str(), nullptr, &key, kQXmtaKeyRead), 0);
        std::uint32_t status = 0;
        EXPECT_EQ(QXmta_GetDeliveryStatusInRegKey(key, nullptr, &status), 0);
        EXPECT_EQ(status, kQXmtaNotified);
        RegCloseKey(key);
        std::printf("message=%s\n", ToUtf8(name).c_str());

        // The invalid recipient's notice: the invalid list is emptied, and a second
        // call finds nothing; the header part is open again after each call.
        const std::vector<std::u16string> known = Names(u"_F1\\server\\MTABox");
        QXmsg_tFolderHandle* f = nullptr;
        QXmsg_tMessageHandle* m = nullptr;
        QXmsg_tPartHandle* p = nullptr;
        ASSERT_EQ(QXmsg_OpenFolder(kFolder, nullptr, &f), 0);
        ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 1, &m), 0);
        ASSERT_EQ(QXmsg_OpenPart(m, header_part_, &p), 0);
        EXPECT_EQ(QXmta_ulGenerateNDNForInvalidRecip(handle_, kFolder, name.c_str(), m, f, &p), 0u);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(QXmta_ulGenerateNDNForInvalidRecip(handle_, kFolder, name.c_str(), m, f, &p), 55328u);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        EXPECT_EQ(QXmsg_CloseFolder(&f), 0);
        EXPECT_EQ(Lists(kFolder, name).count(QXmsg_alInvalid), 0u);
        std::vector<std::vector<std::string>> reported;
        for (const auto& n : Names(u"_F1\\server\\MTABox"))
            if (std::find(known.begin(), known.end(), n) == known.end())
                reported.push_back(Lists(u"_F1\\server\\MTABox", n)[QXmsg_alDSN]);
        EXPECT_EQ(reported, (std::vector<std::vector<std::string>>{{"m77@999"}}));
    }
}

}  // namespace
