#include <cstring>

#include "messaging/msgstore/core/core_fixture.h"

namespace qx::msgstore::testing {
namespace {

KWosa_tFileInfo Entry(std::uint32_t system, std::uint32_t client, std::uint16_t number,
                      std::uint32_t blocks) {
    KWosa_tFileInfo e{};
    e.attributes = 1;
    e.systemTags = static_cast<std::uint16_t>(system);
    e.clientTags = client;
    e.msgNumber = number;
    e.blocks = blocks;
    e.serial = 1;
    return e;
}

std::uint32_t W32(const std::uint8_t* s, int at) {
    std::uint32_t v;
    std::memcpy(&v, s + at, 4);
    return v;
}
std::uint16_t W16(const std::uint8_t* s, int at) {
    std::uint16_t v;
    std::memcpy(&v, s + at, 2);
    return v;
}

TEST(SummaryFn, CountersOfAddsAndRemoves) {
    SetClock(5000);
    struct Case {
        const char* name;
        std::uint32_t last_before;
        KWosa_tFileInfo entry;
        std::uint32_t last_after;
    } cases[] = {
        {"fax 1500 after 1400", 1400, Entry(QXmsg_FaxSysTag, 0, 1500, 1), 1401},
        {"counter 9999 wraps", 9999, Entry(QXmsg_TextSysTag, 0, 0, 1), 1000},
        {"plain keeps the number", 1400, Entry(0, 0, 0, 1), 1400},
    };
    for (const Case& c : cases) {
        std::uint8_t s[38] = {};
        std::uint32_t id = (7u << 14) | c.last_before;
        std::memcpy(s + 24, &id, 4);
        ASSERT_EQ(SummaryFn(s, &c.entry, 1), 0);
        EXPECT_EQ(W32(s, 24) & 0x3FFF, c.last_after) << c.name;
        EXPECT_EQ(W32(s, 24) >> 14, 8u) << c.name;
        EXPECT_EQ(W32(s, 28), 5000u) << c.name << ": the epoch is set once";
        EXPECT_EQ(W32(s, 0), 8192u) << c.name;
        EXPECT_EQ(W16(s, 8), 1) << c.name << ": unread";
    }
    std::uint8_t s[38] = {};
    KWosa_tFileInfo in_use = Entry(0, QXmsg_InUseTag | QXmsg_UrgentTag, 0, 2);
    SummaryFn(s, &in_use, 1);
    EXPECT_EQ(W32(s, 0), 16384u);
    EXPECT_EQ(W16(s, 8), 0) << "in use: no bit-counted counter";
    EXPECT_EQ(W16(s, 14), 0);
    EXPECT_EQ(W16(s, 34), 1);
    EXPECT_EQ(W16(s, 36), 1);
    KWosa_tFileInfo big = Entry(0, QXmsg_ReadTag, 0, 100);
    SummaryFn(s, &big, -1);
    EXPECT_EQ(W32(s, 0), 0u) << "sizes never go below 0";
    EXPECT_EQ(W32(s, 4), 0u);
    SetClock(0);
}

TEST(SummaryFn, AWrappingSequenceStartsANewEpoch) {
    SetClock(100);
    std::uint8_t s[38] = {};
    std::uint32_t id = 0x3FFFFu << 14, epoch = 100;
    std::memcpy(s + 24, &id, 4);
    std::memcpy(s + 28, &epoch, 4);
    KWosa_tFileInfo e = Entry(0, 0, 0, 0);
    SummaryFn(s, &e, 1);
    EXPECT_EQ(W32(s, 24) >> 14, 0u);
    EXPECT_EQ(W32(s, 28), 101u) << "at least the old epoch + 1";
    SetClock(0);
}

class AuditTest : public CoreTest {};

TEST_F(AuditTest, ACorrectFolderPassesAndRepairResetsTheOtherCounter) {
    QXmsg_tFolderHandle* f = Folder("audit");
    Add(f, QXmsg_FaxSysTag, 0);
    Add(f, 0, QXmsg_ReadTag | QXmsg_DeletedTag);
    std::uint32_t verdict = 0, repaired = 0;
    ASSERT_EQ(QXmsg_AuditFolder(f, 1, 1, &verdict, &repaired), 0);
    EXPECT_EQ(verdict, 1u);
    EXPECT_EQ(repaired, 0u);
    QXmsg_tFolderData d{};
    ASSERT_EQ(QXmsg_QueryFolderHandle(f, &d), 0);
    EXPECT_EQ(QX_V(d.entries), 2u);
    EXPECT_EQ(QX_V(d.marked), 1u);
    EXPECT_EQ(QX_V(d.messages), 2);
    EXPECT_EQ(QX_V(d.counters[QXmsg_cUnreadFax]), 1);
    d.counters[QXmsg_cOther] = 5;
    ASSERT_EQ(QXmsg_SetFolderData(f, &d), 0);
    ASSERT_EQ(QXmsg_AuditFolder(f, 1, 0, &verdict, &repaired), 0);
    EXPECT_EQ(verdict, 0u);
    ASSERT_EQ(QXmsg_AuditFolder(f, 1, 1, &verdict, &repaired), 0);
    EXPECT_EQ(repaired, 1u);
    ASSERT_EQ(QXmsg_QueryFolderHandle(f, &d), 0);
    EXPECT_EQ(QX_V(d.counters[QXmsg_cOther]), 0);
    EXPECT_EQ(QXmsg_AuditFolder(f, 0, 1, &verdict, &repaired), 0);
    EXPECT_EQ(QXmsg_QueryFolder(u"_F1\\cust\\cust1\\none", &d), QXmsg_eINVALID_FOLDER);
    QXmsg_CloseFolder(&f);
}

TEST_F(AuditTest, TheViewFolderAuditRepairsTheCountsThatIncludeInUseMessages) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("vfaudit", 0, &path);
    Add(f, 0, 0);
    Add(f, 0, QXmsg_InUseTag | QXmsg_UrgentTag);
    QXmsg_tFolderData plain{}, view{};
    ASSERT_EQ(QXmsg_QueryFolder(path.c_str(), &plain), 0);
    ASSERT_EQ(QXmsg_QueryVFFolder(path.c_str(), &view), 0);
    EXPECT_EQ(QX_V(plain.counters[QXmsg_cUnread]), 1) << "an in-use message is not bit-counted";
    EXPECT_EQ(QX_V(view.counters[QXmsg_cUnread]), 2);
    EXPECT_EQ(QX_V(view.counters[QXmsg_cUnreadUrgent]), 1);
    // Damage the counts that include in-use messages.
    ASSERT_EQ(KWosa_FileCabinetChangeMode(f->cabinet, KWosa_kAccessWrite, 4), 0);
    KWosa_tFileInfo cab{};
    ASSERT_EQ(KWosa_FileCabinetGetInfo(f->cabinet, &cab, 0), 0);
    std::uint16_t nine = 9;
    std::memcpy(reinterpret_cast<char*>(&cab) + KWosa_kSummaryOffset + 34, &nine, 2);
    std::memcpy(reinterpret_cast<char*>(&cab) + KWosa_kSummaryOffset + 36, &nine, 2);
    ASSERT_EQ(KWosa_FileCabinetSetInfo(f->cabinet, &cab, 0), 0);
    ASSERT_EQ(KWosa_FileCabinetChangeMode(f->cabinet, KWosa_kAccessRead, 0), 0);
    QXmsg_CloseFolder(&f);
    ASSERT_EQ(QXmsg_AuditVFfolder(path.c_str()), 0);
    ASSERT_EQ(QXmsg_QueryVFFolder(path.c_str(), &view), 0);
    EXPECT_EQ(QX_V(view.counters[QXmsg_cUnread]), 2);
    EXPECT_EQ(QX_V(view.counters[QXmsg_cUnreadUrgent]), 1);
    EXPECT_EQ(QXmsg_AuditVFfolder(nullptr), QXmsg_eINVALID_FOLDER);
}

}  // namespace
}  // namespace qx::msgstore::testing
