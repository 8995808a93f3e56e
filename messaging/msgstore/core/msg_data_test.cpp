#include <cstring>

#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/item_list.h"

namespace qx::msgstore::testing {
namespace {

TEST(MsgId, TextFormIsUnderscoreAndBytesInMemoryOrder) {
    char16_t text[18] = {};
    QXmsg_MsgIdToHexStr(QXmsg_tMsgId{1, 0x12345678}, text);
    EXPECT_EQ(Narrow(text), "_0100000078563412");
    QXmsg_tMsgId back{};
    QXmsg_HexStrToMsgId(text, &back);
    EXPECT_EQ(QX_V(back.low), 1u);
    EXPECT_EQ(QX_V(back.high), 0x12345678u);
}

TEST(MsgId, MalformedTextsGiveZero) {
    const char* cases[] = {"_01000000785634ab", "0100000078563412", "_010000007856341", "",
                           "_G100000078563412"};
    for (const char* c : cases) {
        QXmsg_tMsgId id{7, 7};
        QXmsg_HexStrToMsgId(U(c).c_str(), &id);
        EXPECT_EQ(id.low, 0u) << c;
        EXPECT_EQ(id.high, 0u) << c;
    }
    QXmsg_tMsgId id{};
    QXmsg_HexStrToMsgId(u"_0100000078563412XYZ", &id);
    EXPECT_EQ(id.low, 1u) << "characters after the 16th digit are not examined";
}

TEST(InfoMapping, CategoryAndSizeRoundTrip) {
    struct Case {
        const char* name;
        std::uint16_t type;
        std::uint32_t size;
        std::uint32_t category;
        std::uint16_t type_back;
        std::uint32_t size_back;
    } cases[] = {
        {"voice", 1, 8191, 1, 1, 0},
        {"one block", 9999, 8192, 1, 9999, 8192},
        {"type 10000", 10000, 20000, 2, 10000, 16384},
        {"type 10005", 10005, 0, 5, 10005, 0},
    };
    for (const Case& c : cases) {
        QXmsg_tMsgData d{};
        Hdr(d).msgType = c.type;
        Hdr(d).totalSize = c.size;
        d.clientTags = QXmsg_DeletedTag;
        d.systemTags = 0x12345;
        std::memcpy(d.name, u"abc", 8);
        KWosa_tFileInfo info{};
        MsgDataToInfo(d, &info);
        EXPECT_EQ(QX_V(info.word0), 0x1d0u) << c.name;
        EXPECT_EQ(QX_V(info.attributes & KWosa_kCategoryMask), c.category) << c.name;
        EXPECT_TRUE(info.attributes & KWosa_kMarkedBit) << c.name;
        EXPECT_EQ(QX_V(info.systemTags), 0x2345) << c.name;
        QXmsg_tMsgData back;
        std::memset(&back, 0xAB, sizeof back);
        InfoToMsgData(info, &back);
        EXPECT_EQ(QX_V(Hdr(back).msgType), c.type_back) << c.name;
        EXPECT_EQ(QX_V(Hdr(back).totalSize), c.size_back) << c.name;
        EXPECT_EQ(QX_V(back.systemTags), 0x2345u) << c.name;
        EXPECT_EQ(Narrow(back.name), "abc") << c.name;
        EXPECT_EQ(QX_V(Hdr(back).subject[0]), 0) << c.name;
        EXPECT_EQ(QX_V(Hdr(back).appDataLength), 0) << c.name;
        EXPECT_EQ(QX_V(Hdr(back).narrowText[0]), 0) << c.name;
    }
}

class AssignIdsTest : public CoreTest {};

TEST_F(AssignIdsTest, NumbersOnlyForFaxOrTextAndWrapAfter9999) {
    QXmsg_tFolderHandle* f = Folder("ids");
    ASSERT_NE(f, nullptr);
    struct Case {
        const char* name;
        std::uint32_t last;
        std::uint32_t system;
        std::uint16_t number;
    } cases[] = {
        {"plain message", 1500, 0, 0},
        {"first fax", 0, QXmsg_FaxSysTag, 1000},
        {"text", 1500, QXmsg_TextSysTag, 1501},
        {"after 9999", 9999, QXmsg_FaxSysTag, 1000},
    };
    for (const Case& c : cases) {
        QXmsg_tFolderData fd{};
        ASSERT_EQ(QXmsg_QueryFolderHandle(f, &fd), 0);
        fd.lastMessageNumber = c.last;
        fd.idSequence = 41;
        fd.idEpoch = 777;
        ASSERT_EQ(QXmsg_SetFolderData(f, &fd), 0);
        QXmsg_tMsgData d{};
        d.systemTags = c.system;
        d.msgNumber = 4321;
        ASSERT_EQ(AssignIds(f->cabinet, &d, false), 0);
        EXPECT_EQ(QX_V(d.msgNumber), c.number) << c.name;
        EXPECT_EQ(QX_V(Hdr(d).msgId.low), 42u) << c.name;
        EXPECT_EQ(QX_V(Hdr(d).msgId.high), 777u) << c.name;
        QXmsg_tMsgData in_folder{};
        in_folder.systemTags = c.system;
        ASSERT_EQ(AssignIds(f->cabinet, &in_folder, true), 0);
        EXPECT_EQ(QX_V(Hdr(in_folder).msgId.low), 0u) << "a message in the folder keeps its identifier";
    }
    QXmsg_CloseFolder(&f);
}

TEST(ItemList, SwapOnlyNeighboursAndDeleteRenumbers) {
    QXmsg_tItemList* list = nullptr;
    ASSERT_EQ(CreateList(&list), 0);
    QXmsg_tItem* items[3];
    for (int i = 0; i < 3; ++i) {
        std::uint32_t v = 10 + i;
        ASSERT_EQ(AddListItem(list, 8, &v, 4, &items[i]), 0);
        EXPECT_EQ(items[i]->number, static_cast<std::uint32_t>(i + 1));
    }
    EXPECT_EQ(SwapListItems(list, items[0], items[2]), QXmsg_eFAILED);
    EXPECT_EQ(list->first, items[0]);
    EXPECT_EQ(SwapListItems(list, items[1], items[1]), 0);
    ASSERT_EQ(SwapListItems(list, items[2], items[1]), 0);
    EXPECT_EQ(list->last, items[1]);
    EXPECT_EQ(items[2]->number, 2u);
    EXPECT_EQ(items[0]->next, items[2]);
    ASSERT_EQ(DeleteListItem(list, &items[0]), 0);
    EXPECT_EQ(list->first, items[2]);
    EXPECT_EQ(items[2]->number, 1u);
    EXPECT_EQ(*items[1]->As<std::uint32_t>(), 11u);
    FreeList(&list);
    EXPECT_EQ(list, nullptr);
    QXmsg_tItemList empty;
    QXmsg_tItem* none = nullptr;
    EXPECT_EQ(DeleteListItem(&empty, &none), QXmsg_eFAILED);
}

}  // namespace
}  // namespace qx::msgstore::testing
