// Manual resynchronisation messages in the GR boxes of two volumes of the
// message store on the test root, with their registry keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/msgstore/appdata/app_tokens.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/msg_callbacks.h"
#include "messaging/transfer/gr/core/qxmta_gr_resync.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/win/registry.h"

namespace {

using qx::transfer::testing::MonitoredRoot;

std::u16string Box(int volume, const char16_t* box) {
    return u"_F" + qx::text::FromUtf8(std::to_string(volume)) + u"\\server\\" + box;
}

std::u16string KeyOf(const std::u16string& box, const std::u16string& name) {
    std::u16string key = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMTA";
    for (char16_t c : box) key += c == u'\\' ? u'.' : c;
    return key + u"\\" + name;
}

bool KeyExists(const std::u16string& key) {
    std::u16string sub = key.substr(std::u16string(u"HKEY_LOCAL_MACHINE\\").size());
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_READ, &h) != 0) return false;
    RegCloseKey(h);
    return true;
}

class ResyncMessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore",
                                      u"MailboxSetupWaitMs", 0)
                        .ok());
        qx::msgstore::testing::ForceGR(1);  // the GR ids of AppData are kept only where GR runs
    }
    void TearDown() override {
        qx::msgstore::testing::ForceGR(-1);
        qx::mmfs::CloseAllVolumes();
    }

    void MakeVolumes() {
        for (std::uint16_t v : {1, 2}) {
            ASSERT_TRUE(qx::mmfs::CreateVolume(v).ok());
            for (const char16_t* box : {u"GRUBox", u"GRMBox"}) {
                char16_t name[QXmsg_kFolderPathChars] = {};
                std::memcpy(name, box, 14);
                QXmsg_tFolderHandle* f = nullptr;
                std::u16string volume = qx::text::FromUtf8(std::to_string(v));
                ASSERT_EQ(QXmsg_CreateFolder(volume.c_str(), 9, name, &f), 0);
                QXmsg_CloseFolder(&f);
            }
        }
        ASSERT_TRUE(qx::msgstore::RunLoadStep());
    }

    // A message in "box" whose AppData holds "tokens" (a "#GI" id when given),
    // with a crash-flag key of the transfer agent.
    std::u16string Put(const std::u16string& box, const std::vector<const char16_t*>& tokens,
                       const char16_t* gr_id = nullptr) {
        QXmsg_tFolderEnv env{};
        QXmsg_tFolderHandle* f = nullptr;
        EXPECT_EQ(QXmsg_OpenFolder(box.c_str(), &env, &f), 0);
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 2, &d, &p), 0);
        QXmsg_tHeader h{};
        QXmsg_GetHeader(p, &h);
        for (const char16_t* t : tokens) EXPECT_EQ(QXmsg_AddPrefix(h.appData, &h.appDataLength, t), 0);
        if (gr_id) EXPECT_EQ(QXmsg_AddPrefixTcs(h.appData, &h.appDataLength, u"#GI", gr_id), 0);
        EXPECT_EQ(QXmsg_SetHeader(p, &h), 0);
        QXmsg_ClosePart(&p);
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        QXmsg_CloseFolder(&f);
        EXPECT_TRUE(qx::reg::SetDword(KeyOf(box, name) + u"\\crashflag\\1", u"count", 1).ok());
        return name;
    }

    std::vector<std::u16string> Names(const std::u16string& box) {
        QXmsg_tFolderEnv env{};
        QXmsg_tFolderHandle* f = nullptr;
        std::vector<std::u16string> out;
        if (QXmsg_OpenFolder(box.c_str(), &env, &f) != 0) return out;
        QXmsg_tMsgFilter filter;
        QXmsg_ReadyMessageFilter(&filter);
        QXmsg_tMsgData data;
        std::uint16_t pos, size;
        while (QXmsg_GetNextMessage(f, &filter, 0, &pos, &size, &data) == 0) out.emplace_back(data.name);
        QXmsg_EndMessageSearch(&filter);
        QXmsg_CloseFolder(&f);
        return out;
    }

    MonitoredRoot root_;
};

TEST_F(ResyncMessagesTest, ResyncMessagesOfTwoVolumesAreDeletedWithTheirKeys) {
    MakeVolumes();
    struct Msg {
        int volume;
        const char16_t* box;
        std::vector<const char16_t*> tokens;
        bool by_mr;   // deleted by QXmta_DeleteManualResyncMessages
        bool by_mbr;  // deleted by QXmta_DeleteManualMboxResyncMsg
        std::u16string name;
    };
    std::vector<Msg> msgs = {
        {1, u"GRUBox", {u"#MR"}, true, false, {}},   {2, u"GRUBox", {u"#X", u"#MR"}, true, false, {}},
        {1, u"GRUBox", {u"#MbRs"}, false, true, {}}, {2, u"GRUBox", {u"#MbRs"}, false, true, {}},
        {1, u"GRMBox", {u"#MbR"}, false, true, {}},  {2, u"GRMBox", {u"#MbR"}, false, true, {}},
        {1, u"GRMBox", {u"#MR"}, false, false, {}},   // the mailbox box is not searched for "#MR"
        {2, u"GRUBox", {u"#MbX"}, false, false, {}},  // another token
        {1, u"GRUBox", {}, false, false, {}},         // no AppData at all
    };
    // The mailbox box's messages carry their GR id.
    for (Msg& m : msgs)
        m.name =
            Put(Box(m.volume, m.box), m.tokens, std::u16string(m.box) == u"GRMBox" ? u"0A0B0C" : nullptr);

    auto present = [&](const Msg& m) {
        auto names = Names(Box(m.volume, m.box));
        return std::find(names.begin(), names.end(), m.name) != names.end();
    };
    EXPECT_EQ(QXmta_DeleteManualResyncMessages(), 0u);
    for (const Msg& m : msgs) EXPECT_EQ(present(m), !m.by_mr) << qx::text::ToUtf8(m.name);
    EXPECT_EQ(QXmta_DeleteManualMboxResyncMsg(), 0u);
    for (const Msg& m : msgs) {
        SCOPED_TRACE(qx::text::ToUtf8(Box(m.volume, m.box) + u" " + m.name));
        EXPECT_EQ(present(m), !m.by_mr && !m.by_mbr);
        EXPECT_EQ(KeyExists(KeyOf(Box(m.volume, m.box), m.name)), !m.by_mbr)
            << "the key goes with the mailbox resynchronisation messages";
    }
    for (const std::string& line : root_.Events())
        EXPECT_EQ(line.find("comp=15102"), std::string::npos)
            << "no fault of the transfer utilities: " << line;
}

TEST_F(ResyncMessagesTest, TheTestsSayWhatTheyFoundAndTheGRId) {
    MakeVolumes();
    std::u16string serv = Put(Box(1, u"GRUBox"), {u"#MbRs"});
    std::u16string msg = Put(Box(1, u"GRMBox"), {u"#MbR"}, u"A1B2C3");
    std::u16string other = Put(Box(1, u"GRMBox"), {u"#MR"}, u"FFFF");
    QXmsg_tFolderEnv env{};
    QXmsg_tFolderHandle* u = nullptr;
    QXmsg_tFolderHandle* mbox = nullptr;
    ASSERT_EQ(QXmsg_OpenFolder(Box(1, u"GRUBox").c_str(), &env, &u), 0);
    ASSERT_EQ(QXmsg_OpenFolder(Box(1, u"GRMBox").c_str(), &env, &mbox), 0);
    std::int32_t found = 7;
    EXPECT_EQ(QXmta_IsManualMboxResyncServ(u, serv.c_str(), &found), 0u);
    EXPECT_EQ(found, 1);
    char16_t gr_id[64] = u"unchanged";
    EXPECT_EQ(QXmta_IsManualMboxResyncMsg(mbox, msg.c_str(), &found, gr_id), 0u);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(std::u16string(gr_id), u"A1B2C3");
    std::memcpy(gr_id, u"unchanged", 20);
    EXPECT_EQ(QXmta_IsManualMboxResyncMsg(mbox, other.c_str(), &found, gr_id), 0u);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(std::u16string(gr_id), u"unchanged");
    EXPECT_EQ(QXmta_IsManualMboxResyncServ(u, u"NoSuchMessage", &found), 54166u);
    EXPECT_EQ(found, 0);
    QXmsg_CloseFolder(&u);
    QXmsg_CloseFolder(&mbox);
}

TEST_F(ResyncMessagesTest, NoVolumeOrAMissingBoxGives54166) {
    ASSERT_TRUE(qx::msgstore::RunLoadStep());
    EXPECT_EQ(QXmta_DeleteManualResyncMessages(), 54166u);
    EXPECT_EQ(QXmta_DeleteManualMboxResyncMsg(), 54166u);
    ASSERT_TRUE(qx::mmfs::CreateVolume(1).ok());
    EXPECT_EQ(QXmta_DeleteManualResyncMessages(), 54166u) << "volume 1 has no GR boxes";
    auto events = root_.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find("QXmsg_OpenFolder"), std::string::npos) << events.back();
}

}  // namespace
