// Delivery to folders on one and on other volumes (one physical copy per
// volume), the relayed-message read rule, the delivery states, and attaching
// the parts of another message by level, mask and step.
#include <gtest/gtest.h>

#include <cstring>

#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/delivery/delivery.h"
#include "platform/mmfs/mmfs_admin.h"

namespace qx::msgstore::testing {
namespace {

// Keeps a "source" folder open for each test, in which the messages to deliver or attach are
// created. Tests make their own destination folders and must close those themselves.
class DeliveryTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        src_ = Folder("source");
    }
    void TearDown() override {
        // The folder is closed before the base class takes its environment down. The null check
        // covers a set-up that got no folder.
        if (src_) QXmsg_CloseFolder(&src_);
        CoreTest::TearDown();
    }
    // A committed message with a header part (application data "app") and one audio block.
    std::u16string Make(std::uint32_t client_tags, const char16_t* app = u"") {
        // Filled in by QXmsg_CreateMessage; the caller uses the returned name to open the message
        // again.
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(src_, name, 1, 0, &m), 0);
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 2, &d, &p), 0);
        QXmsg_tHeader h{};
        // Reads the header before changing it, so the fields not set here keep their values.
        QXmsg_GetHeader(p, &h);
        std::size_t n = std::char_traits<char16_t>::length(app);
        std::memcpy(h.appData, app, n * 2);
        // The length counts bytes, not characters: "#CTg4194320" has 11 characters and is stored
        // as 22. The field is eight bits wide, so "app" must stay below 128 characters, and it
        // must also fit appData, since the copy above has no bound.
        h.appDataLength = static_cast<std::uint8_t>(n * 2);
        // Three characters and the terminator, two bytes each.
        std::memcpy(h.subject, u"sub", 8);
        QXmsg_SetHeader(p, &h);
        QXmsg_ClosePart(&p);
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctAudio, 2, &d, &p), 0);
        std::vector<unsigned char> block(8192, 2);
        QXmsg_WritePart(p, 8192, block.data(), 0);
        QXmsg_ClosePart(&p);
        // Set directly on the handle, after the parts and before the close that commits the
        // message, so a test can choose any starting tags.
        m->data.clientTags = client_tags;
        std::u16string out(name);
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        return out;
    }
    // Opens with mode 0, for reading, which QXmsg_BeginDelivery requires. The caller closes the
    // handle.
    QXmsg_tMessageHandle* OpenRead(const std::u16string& name) {
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_OpenMessage(src_, name.c_str(), 0, &m), 0);
        return m;
    }
    // The number of entries on the volume; comparing it before and after a delivery shows whether
    // a physical copy was made.
    std::uint32_t Files(const char16_t* volume) {
        KWosa_tVolumeInfo vi{};
        EXPECT_EQ(KWosa_FileVolumeGetInfo(volume, &vi), 0);
        return vi.entries;
    }
    QXmsg_tFolderHandle* src_ = nullptr;
};

// Walks the count through its states: 0 refuses a delivery, -1 accepts one, a positive count
// refuses a new begin, and the end makes a begin possible again.
TEST_F(DeliveryTest, DeliveryStates) {
    std::u16string name = Make(0x10);
    QXmsg_tFolderHandle* to = Folder("to");
    std::u16string to_path(to->path);
    QXmsg_tMessageHandle* m = OpenRead(name);
    EXPECT_EQ(QXmsg_DeliverToFolder(m, to_path.c_str(), 0, 0, 0, 0, 0), QXmsg_eBEGIN_DELIVERY);
    ASSERT_EQ(QXmsg_BeginDelivery(m), 0);
    // Both paths are refused before the state changes: one is empty, the other yields no volume.
    // The begin above therefore still serves the valid delivery that follows.
    EXPECT_EQ(QXmsg_DeliverToFolder(m, u"", 0, 0, 0, 0, 0), QXmsg_eINVALID_FOLDER);
    EXPECT_EQ(QXmsg_DeliverToFolder(m, u"_Fx\\cust", 0, 0, 0, 0, 0), QXmsg_eINVALID_FOLDER);
    ASSERT_EQ(QXmsg_DeliverToFolder(m, to_path.c_str(), 1, 2, 3, 4, 7), 0);
    EXPECT_EQ(QXmsg_BeginDelivery(m), QXmsg_eEND_DELIVERY);
    ASSERT_EQ(QXmsg_EndDelivery(m), 0);
    EXPECT_EQ(QXmsg_BeginDelivery(m), 0);
    QXmsg_CloseMessage(&m, 1);
    QXmsg_tMessageHandle* w = nullptr;
    // Mode 1 opens for writing, which a delivery does not accept.
    ASSERT_EQ(QXmsg_OpenMessage(src_, name.c_str(), 1, &w), 0);
    EXPECT_EQ(QXmsg_BeginDelivery(w), QXmsg_eILLEGAL_MODE);
    QXmsg_CloseMessage(&w, 1);
    // A failed first delivery leaves the count at 0: the next step needs a new begin.
    m = OpenRead(name);
    ASSERT_EQ(QXmsg_BeginDelivery(m), 0);
    // This path does name a volume, so it passes the first checks and fails only when the folder
    // is used. By then the count has gone from -1 to 0.
    EXPECT_EQ(QXmsg_DeliverToFolder(m, u"_F1\\cust\\cust1\\none", 0, 0, 0, 0, 0), QXmsg_eINVALID_FOLDER);
    EXPECT_EQ(QXmsg_DeliverToFolder(m, to_path.c_str(), 0, 0, 0, 0, 0), QXmsg_eBEGIN_DELIVERY);
    QXmsg_CloseMessage(&m, 1);
    QXmsg_CloseFolder(&to);
}

TEST_F(DeliveryTest, TwiceToOneFolderAddsAndNotifiesOnce) {
    std::u16string name = Make(0x10);
    QXmsg_tFolderHandle* to = Folder("twice");
    std::u16string to_path(to->path);
    QXmsg_tMessageHandle* m = OpenRead(name);
    ASSERT_EQ(QXmsg_BeginDelivery(m), 0);
    // Earlier steps may have notified as well, so only the increase is compared.
    std::size_t before = Calls("QXns_MsgNotify").size();
    ASSERT_EQ(QXmsg_DeliverToFolder(m, to_path.c_str(), 0xAB, 0, 0, 0, 1), 0);
    ASSERT_EQ(QXmsg_DeliverToFolder(m, to_path.c_str(), 0xAB, 0, 0, 0, 1), 0);
    EXPECT_EQ(m->deliveryCount, 2) << "the second call still counts";
    auto calls = Calls("QXns_MsgNotify");
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().Get("code"), "0");
    EXPECT_EQ(calls.back().Get("flag"), "1");
    // The four session words print as eight hexadecimal digits each, so 0xAB fills the first group
    // and the other three are zero.
    EXPECT_EQ(calls.back().Get("session"), "000000AB000000000000000000000000");
    // The delivery switches the file to writing and back; the handle must still count as open for
    // reading.
    EXPECT_EQ(m->openMode, QXmsg_omRead);
    QXmsg_CloseMessage(&m, 1);
    auto names = Names(to);
    ASSERT_EQ(names.size(), 1u);
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessage(to, names[0].c_str(), &d), 0);
    // The message started with 0x10 (read). Delivery clears that bit and sets 0x20, so the two
    // bits together give 0x20.
    EXPECT_EQ(d.clientTags & 0x30u, 0x20u) << "delivered unread";
    EXPECT_NE(QX_V(Hdr(d).deliveryTime), 0u);
    EXPECT_NE(QX_V(Hdr(d).msgId.low), 0u);
    QXmsg_CloseFolder(&to);
}

TEST_F(DeliveryTest, FoldersOnAnotherVolumeShareOnePhysicalCopy) {
    ASSERT_TRUE(mmfs::CreateVolume(2).ok());
    std::u16string name = Make(0x10);
    std::vector<std::u16string> paths;
    for (const char16_t* n : {u"a", u"b", u"c"}) {
        char16_t buf[QXmsg_kFolderPathChars] = {};
        // One character and its terminator. QXmsg_CreateFolder then replaces the name in the
        // buffer with the folder's path, which is why the buffer is stored afterwards.
        std::memcpy(buf, n, 4);
        QXmsg_tFolderHandle* f = nullptr;
        ASSERT_EQ(QXmsg_CreateFolder(u"2", 4, buf, &f), 0);
        paths.emplace_back(buf);
        QXmsg_CloseFolder(&f);
    }
    QXmsg_tFolderHandle* local = Folder("local");
    std::u16string local_path(local->path);
    // Taken after the folders and the message exist, so that only the delivery can change the
    // counts.
    std::uint32_t files2 = Files(u"_F2"), files1 = Files(u"_F1");
    QXmsg_tMessageHandle* m = OpenRead(name);
    ASSERT_EQ(QXmsg_BeginDelivery(m), 0);
    for (const auto& p : paths) ASSERT_EQ(QXmsg_DeliverToFolder(m, p.c_str(), 0, 0, 0, 0, 0), 0);
    // The folder on the message's own volume comes last, showing that one delivery can mix both
    // kinds of destination.
    ASSERT_EQ(QXmsg_DeliverToFolder(m, local_path.c_str(), 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(QXmsg_EndDelivery(m), 0);
    QXmsg_CloseMessage(&m, 1);
    EXPECT_EQ(Files(u"_F2"), files2 + 1) << "one copy for the three folders of volume 2";
    EXPECT_EQ(Files(u"_F1"), files1) << "the local folder lists the message's own file";
    KWosa_tFID first{};
    for (const auto& p : paths) {
        SCOPED_TRACE(Narrow(p));
        QXmsg_tFolderHandle* f = nullptr;
        QXmsg_tFolderEnv env{};
        ASSERT_EQ(QXmsg_OpenFolder(p.c_str(), &env, &f), 0);
        auto names = Names(f);
        ASSERT_EQ(names.size(), 1u);
        QXmsg_tMessageHandle* c = nullptr;
        ASSERT_EQ(QXmsg_OpenMessage(f, names[0].c_str(), 0, &c), 0);
        EXPECT_EQ(QX_V(c->fid.w0) & 0xFFFF, 2u);
        // The first folder's file id becomes the reference. A zero w1 means that none has been
        // stored yet, and the later folders must list the same file.
        if (QX_V(first.w1) == 0) first = c->fid;
        EXPECT_EQ(QX_V(c->fid.w1), QX_V(first.w1));
        // The header and the audio block both came along in the physical copy.
        EXPECT_EQ(c->parts->count, 2u);
        QXmsg_CloseMessage(&c, 1);
        QXmsg_CloseFolder(&f);
    }
    EXPECT_EQ(Names(local).size(), 1u);
    QXmsg_CloseFolder(&local);
}

// Each case sets the message's own tags and the tags named in its application data separately, so
// it is visible which of the two decides the read state.
TEST_F(DeliveryTest, RelayedMessagesKeepTheReadStateOfTheirOrigin) {
    struct Case {
        const char* name;
        std::uint32_t tags;
        const char16_t* app;
        bool read;
    };
    // 4194304 is 0x400000, the relayed bit alone, and 4194320 adds 0x10, the read bit. The second
    // case starts unread and becomes read; the third starts read and becomes unread, because the
    // origin's number wins. In the last case there is no number, so the message's own 0x10
    // survives.
    const Case cases[] = {
        {"not relayed: always unread", 0x10, u"#CTg4194320", false},
        {"relayed, origin read and relayed", 0x400000, u"#GIx#CTg4194320", true},
        {"relayed, origin unread", 0x400010, u"#CTg4194304", false},
        {"relayed, origin read but not relayed", 0x400000, u"#CTg16", false},
        {"relayed without a number keeps its state", 0x400010, u"#GIx", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string name = Make(c.tags, c.app);
        // A new folder for each case, so that the single name found below belongs to this case.
        QXmsg_tFolderHandle* to = Folder(("relay" + std::to_string(n++)).c_str());
        std::u16string to_path(to->path);
        QXmsg_tMessageHandle* m = OpenRead(name);
        ASSERT_EQ(QXmsg_BeginDelivery(m), 0);
        ASSERT_EQ(QXmsg_DeliverToFolder(m, to_path.c_str(), 0, 0, 0, 0, 0), 0);
        QXmsg_CloseMessage(&m, 1);
        auto names = Names(to);
        ASSERT_EQ(names.size(), 1u);
        QXmsg_tMsgData d{};
        ASSERT_EQ(QXmsg_QueryMessage(to, names[0].c_str(), &d), 0);
        EXPECT_EQ((d.clientTags & 0x10) != 0, c.read);
        EXPECT_NE(d.clientTags & 0x20, 0u);
        QXmsg_CloseFolder(&to);
    }
}

// Attaches one source with parts on two levels to fresh destinations, checking where the parts are
// placed and then, after a commit, that their contents can be read.
TEST_F(DeliveryTest, AttachByLevelMaskAndStep) {
    // The source: header (1), audio (1), text at level 2.
    char16_t sname[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* s = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(src_, sname, 1, 0, &s), 0);
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_CreatePart(s, -1, QXmsg_ctHeader, 2, &d, &p), 0);
    QXmsg_tHeader h{};
    QXmsg_GetHeader(p, &h);
    std::memcpy(h.subject, u"orig", 10);
    QXmsg_SetHeader(p, &h);
    QXmsg_ClosePart(&p);
    ASSERT_EQ(QXmsg_CreatePart(s, -1, QXmsg_ctAudio, 2, &d, &p), 0);
    std::vector<unsigned char> block(8192, 9);
    QXmsg_WritePart(p, 8192, block.data(), 0);
    QXmsg_ClosePart(&p);
    // Level -2 opens a new level, which puts the text at level 2 while header and audio stay at
    // level 1.
    ASSERT_EQ(QXmsg_CreatePart(s, -2, QXmsg_ctText, 0, &d, &p), 0);
    QXmsg_WritePart(p, 5, "hello", 0);
    QXmsg_ClosePart(&p);
    std::u16string source(sname);
    ASSERT_EQ(QXmsg_CloseMessage(&s, 0), 0);

    struct Case {
        const char* name;
        std::int16_t level;
        std::uint8_t step;
        std::uint32_t mask;
        std::int16_t highest;
        std::int32_t rc;
        std::vector<std::pair<int, int>> placed;  // level, sub-index of the appended parts
    };
    // Each destination starts with only its own header at (1,1). Level -2 therefore starts at
    // (2,1), and -1 carries on at (1,2). With stepping, the source's change from level 1 to 2
    // moves the text to (3,1). A limit of 1 drops the text, and the first two cases must add
    // nothing.
    const Case cases[] = {
        {"level 0", 0, 0, 0xFFFFFFFF, -1, QXmsg_eINVALID_LEVEL, {}},
        {"highest source level 0", -2, 0, 0xFFFFFFFF, 0, QXmsg_eINVALID_LEVEL, {}},
        {"new level, one level for all", -2, 0, 0xFFFFFFFF, -1, 0, {{2, 1}, {2, 2}, {2, 3}}},
        {"new level, stepping", -2, 1, 0xFFFFFFFF, -1, 0, {{2, 1}, {2, 2}, {3, 1}}},
        {"current level, audio only", -1, 0, QXmsg_ctAudio, -1, 0, {{1, 2}}},
        {"source levels up to 1", -2, 1, 0xFFFFFFFF, 1, 0, {{2, 1}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t dname[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        ASSERT_EQ(QXmsg_CreateMessage(src_, dname, 1, 0, &m), 0);
        ASSERT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 2, &d, &p), 0);
        QXmsg_ClosePart(&p);
        ASSERT_EQ(QXmsg_Attach(m, source.c_str(), c.level, c.step, c.mask, c.highest), c.rc);
        std::vector<std::pair<int, int>> placed;
        int i = 0;
        for (QXmsg_tItem* it = m->parts->first; it; it = it->next, ++i) {
            // Numbers must run on without gaps, even when the mask or the limit leaves source
            // parts out.
            EXPECT_EQ(DescOf(it).number, i + 1);
            // Skips the destination's own header, leaving the attached parts.
            if (i > 0) placed.emplace_back(DescOf(it).level, DescOf(it).subIndex);
        }
        EXPECT_EQ(placed, c.placed);
        std::u16string kept(dname);
        ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        // A refused attach has no new records to read back.
        if (c.rc != 0) continue;
        // The attached parts read back from their new records.
        m = nullptr;
        ASSERT_EQ(QXmsg_OpenMessage(src_, kept.c_str(), 0, &m), 0);
        for (QXmsg_tItem* it = m->parts->first; it; it = it->next) {
            if (DescOf(it).contentType == QXmsg_ctAudio) {
                ASSERT_EQ(QXmsg_OpenPart(m, DescOf(it).number, &p), 0);
                std::vector<unsigned char> back(8192);
                std::uint32_t got = 0;
                ASSERT_EQ(QXmsg_ReadPart(p, 8192, back.data(), &got, 0), 0);
                EXPECT_EQ(back, block);
                QXmsg_ClosePart(&p);
            }
            // Number 2 is the first attached part. It is a header when the mask lets headers
            // through; in the audio-only case it is the audio, and this check does not apply.
            if (DescOf(it).contentType == QXmsg_ctHeader && DescOf(it).number == 2) {
                ASSERT_EQ(QXmsg_OpenPart(m, 2, &p), 0);
                QXmsg_GetHeader(p, &h);
                // The subject was set only in the source, so finding it here shows that the
                // source's header reached the new part.
                EXPECT_EQ(NarrowAt(h.subject, 257), "orig");
                QXmsg_ClosePart(&p);
            }
        }
        QXmsg_CloseMessage(&m, 1);
    }
    char16_t dname[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(src_, dname, 1, 0, &m), 0);
    // Level -1 is valid even for a destination without parts, so the call gets as far as looking
    // for the message and fails because it is absent.
    EXPECT_EQ(QXmsg_Attach(m, u"nosuch", -1, 0, 0xFFFFFFFF, -1), QXmsg_eINVALID_MESSAGE);
    QXmsg_CloseMessage(&m, 1);
}

}  // namespace
}  // namespace qx::msgstore::testing
