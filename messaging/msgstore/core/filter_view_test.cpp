#include <cstring>

#include "messaging/msgstore/core/core_fixture.h"

namespace qx::msgstore::testing {
namespace {

class FilterTest : public CoreTest {
  protected:
    // Names the filter (ready, then "edit" applied) returns from a cabinet walk.
    template <typename Edit>
    std::vector<std::u16string> Walk(QXmsg_tFolderHandle* f, Edit edit, std::int32_t* last = nullptr) {
        QXmsg_tMsgFilter filter;
        QXmsg_ReadyMessageFilter(&filter);
        edit(filter);
        std::vector<std::u16string> out;
        QXmsg_tMsgData d;
        std::uint16_t pos, size;
        std::int32_t rc;
        while ((rc = QXmsg_GetNextMessageWithFilter(f, &filter, 0, &pos, &size, &d)) == 0)
            out.emplace_back(d.name);
        if (last) *last = rc;
        QXmsg_EndMessageSearch(&filter);
        return out;
    }
};

TEST_F(FilterTest, AReadyFilterWalksEveryMessageThenEndsAndForgetsTheSearch) {
    QXmsg_tFolderHandle* f = Folder("walk");
    std::u16string a = Add(f), b = Add(f), c = Add(f);
    QXmsg_tMsgFilter filter;
    QXmsg_ReadyMessageFilter(&filter);
    EXPECT_EQ(filter.include, 0xFFFFFFFFu);
    EXPECT_EQ(filter.noHeaders, 1);
    EXPECT_EQ(filter.category, 1u);
    QXmsg_tMsgData d;
    std::uint16_t pos = 7, size = 7;
    std::vector<std::u16string> got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(QXmsg_GetNextMessageWithFilter(f, &filter, 0, &pos, &size, &d), 0);
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(size, 0);
        got.emplace_back(d.name);
    }
    EXPECT_EQ(got, (std::vector<std::u16string>{a, b, c}));
    EXPECT_EQ(QXmsg_GetNextMessageWithFilter(f, &filter, 0, &pos, &size, &d), QXmsg_eEND_OF_LIST);
    EXPECT_EQ(QXmsg_GetNextMessageWithFilter(f, &filter, 0, &pos, &size, &d), QXmsg_eINVALID_FILTER);
    EXPECT_EQ(QXmsg_GetNextMessageWithFilter(nullptr, &filter, 0, &pos, &size, &d), QXmsg_eINVALID_HANDLE);
    QXmsg_CloseFolder(&f);
}

TEST_F(FilterTest, SelectionWords) {
    QXmsg_tFolderHandle* f = Folder("select");
    std::u16string read = Add(f, 0, QXmsg_ReadTag);
    std::u16string read_marked = Add(f, 0, QXmsg_ReadTag | QXmsg_DeletedTag);
    std::u16string urgent = Add(f, 0, QXmsg_UrgentTag);
    std::u16string fax = Add(f, QXmsg_FaxSysTag, 0);
    struct Case {
        const char* name;
        std::uint32_t include, exclude;
        std::vector<std::u16string> want;
    } cases[] = {
        {"read, not marked", 0x40, 0x4, {read}},
        {"without client tag 0x1", 0x80000, 0, {read, read_marked, fax}},
        {"include 0 selects none", 0, 0x4, {}},
        {"fax system tag", 0x800, 0, {fax}},
        {"unread or urgent, not fax", 0x80 | 0x1, 0x800, {urgent}},
        {"ready value selects all", 0xFFFFFFFF, 0, {read, read_marked, urgent, fax}},
    };
    for (const Case& c : cases) {
        auto got = Walk(f, [&](QXmsg_tMsgFilter& fl) {
            fl.include = c.include;
            fl.exclude = c.exclude;
        });
        EXPECT_EQ(got, c.want) << c.name;
    }
    auto by_name = Walk(f, [&](QXmsg_tMsgFilter& fl) {
        fl.include = 0;
        fl.exclude = 0xFFFFFFFF;
        std::memcpy(fl.name, urgent.data(), urgent.size() * 2);
    });
    EXPECT_EQ(by_name, (std::vector<std::u16string>{urgent})) << "a name matches whatever the tags";
    auto by_number = Walk(f, [&](QXmsg_tMsgFilter& fl) {
        fl.include = 0;
        fl.messageNumber = 1000;
    });
    EXPECT_EQ(by_number, (std::vector<std::u16string>{fax}));
    QXmsg_CloseFolder(&f);
}

TEST(MsgMatch, IdentifierAgainstTheHeaderSummary) {
    QXmsg_tMsgFilter f;
    QXmsg_ReadyMessageFilter(&f);
    std::uint8_t summary[150] = {};
    QXmsg_tMsgId id{5, 9};
    std::memcpy(summary + offsetof(QXmsg_tHeader, msgId), &id, 8);
    struct Case {
        const char* name;
        std::uint32_t seq, epoch;
        bool want;
    } cases[] = {
        {"both words equal", 5, 9, true}, {"epoch differs", 5, 8, false}, {"sequence alone", 5, 0, true},
        {"other sequence", 6, 0, false},  {"no identifier", 0, 0, true},
    };
    for (const Case& c : cases) {
        f.msgId[0] = c.seq;
        f.msgId[1] = c.epoch;
        EXPECT_EQ(MsgMatch(&f, nullptr, summary), c.want) << c.name;
    }
    EXPECT_FALSE(MsgMatch(&f, nullptr, nullptr)) << "neither envelope nor summary";
}

class ViewTest : public CoreTest {
  protected:
    std::vector<std::u16string> ViewWalk(QXmsg_tFolderHandle* f, std::uint32_t sort, bool headers) {
        QXmsg_tMsgFilter filter;
        QXmsg_ReadyMessageFilter(&filter);
        filter.useView = 1;
        filter.rebuildView = 1;
        filter.noHeaders = headers ? 0 : 1;
        std::vector<std::u16string> out;
        QXmsg_tMsgData d;
        std::uint16_t pos, size;
        while (QXmsg_GetNextMessageWithFilter(f, &filter, sort, &pos, &size, &d) == 0) {
            out.emplace_back(d.name);
            EXPECT_EQ(pos, out.size());
        }
        QXmsg_EndMessageSearch(&filter);
        return out;
    }
};

TEST_F(ViewTest, SortCodesGroupAndOrder) {
    QXmsg_tFolderHandle* f = Folder("sort", 0x1);
    std::u16string plain_unread = Add(f, 0, 0);
    std::u16string urgent_read = Add(f, 0, QXmsg_UrgentTag | QXmsg_ReadTag);
    std::u16string marked = Add(f, 0, QXmsg_UrgentTag | QXmsg_DeletedTag);
    std::u16string urgent_unread = Add(f, 0, QXmsg_UrgentTag);
    EXPECT_EQ(ViewWalk(f, 6, false), (std::vector<std::u16string>{urgent_unread, urgent_read, plain_unread}));
    EXPECT_EQ(ViewWalk(f, 8, false), (std::vector<std::u16string>{urgent_read, urgent_unread, plain_unread}));
    QXmsg_CloseFolder(&f);

    QXmsg_tFolderHandle* g = Folder("times", 0x1);
    std::u16string late = Add(g, 0, QXmsg_ReadTag, 100);
    std::u16string early = Add(g, 0, QXmsg_ReadTag, 50);
    std::u16string unread = Add(g, 0, 0, 10);
    EXPECT_EQ(ViewWalk(g, 2, true), (std::vector<std::u16string>{early, late, unread}));
    EXPECT_EQ(ViewWalk(g, 15, true), (std::vector<std::u16string>{late, early, unread}));
    QXmsg_CloseFolder(&g);
}

TEST_F(ViewTest, PositionsNamesAndTheLastMessage) {
    QXmsg_tFolderHandle* f = Folder("names", 0x1);
    std::vector<std::u16string> names;
    for (int i = 0; i < 5; ++i) names.push_back(Add(f));
    QXmsg_tMsgFilter filter;
    QXmsg_ReadyMessageFilter(&filter);
    filter.useView = 1;
    ASSERT_EQ(QXmsg_SetView(f, &filter), 0);
    QXmsg_tMsgData d;
    struct Case {
        const char* name;
        std::u16string look;
        std::int32_t rc;
        std::u16string want;
    } cases[] = {
        {"position 2", u"2", 0, names[1]},
        {"position beyond the view", u"7", QXmsg_eINVALID_MESSAGE, u""},
        {"0 is a name", u"0", QXmsg_eINVALID_MESSAGE, u""},
        {"a name", names[3], 0, names[3]},
    };
    for (const Case& c : cases) {
        std::memset(&d, 0, sizeof d);
        EXPECT_EQ(QXmsg_QueryMessage(f, c.look.c_str(), &d), c.rc) << c.name;
        if (c.rc == 0) EXPECT_EQ(Narrow(d.name), Narrow(c.want)) << c.name;
    }
    std::uint16_t pos = 0, size = 0;
    ASSERT_EQ(QXmsg_GetLastMessage(f, &filter, &pos, &size, &d), 0);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(size, 5);
    ASSERT_EQ(QXmsg_GetPreviousMessage(f, &filter, &pos, &size, &d), 0);
    EXPECT_EQ(pos, 4);
    ASSERT_EQ(QXmsg_GetMessageNumber(f, &filter, 3, &d), 0);
    EXPECT_EQ(Narrow(d.name), Narrow(names[2]));
    std::uint16_t view_size = 0;
    ASSERT_EQ(QXmsg_ViewSize(f, &view_size), 0);
    EXPECT_EQ(view_size, 5);
    EXPECT_EQ(QXmsg_InView(f, names[0].c_str(), &pos, &d), 0);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(QXmsg_AddMessageToView(f, names[0].c_str(), &pos, &d), QXmsg_eIN_VIEW);
    QXmsg_EndMessageSearch(&filter);
    QXmsg_CloseFolder(&f);

    QXmsg_tFolderHandle* empty = Folder("empty", 0x1);
    QXmsg_ReadyMessageFilter(&filter);
    EXPECT_EQ(QXmsg_GetLastMessage(empty, &filter, &pos, &size, &d), QXmsg_eEND_OF_LIST);
    QXmsg_EndMessageSearch(&filter);
    QXmsg_CloseFolder(&empty);
    QXmsg_tFolderHandle* no_view = Folder("noview", 0);
    QXmsg_ReadyMessageFilter(&filter);
    filter.useView = 1;
    EXPECT_EQ(QXmsg_SetView(no_view, &filter), QXmsg_eVIEW_MODE);
    EXPECT_EQ(QXmsg_ViewSize(no_view, &view_size), QXmsg_eVIEW_MODE);
    QXmsg_CloseFolder(&no_view);
}

TEST_F(ViewTest, AWalkWithHeadersLoadsSummariesInBatches) {
    QXmsg_tFolderHandle* f = Folder("cache", 0x1);
    for (int i = 0; i < 30; ++i) Add(f, 0, 0, 1000 + i);
    QXmsg_tMsgFilter fill;
    QXmsg_ReadyMessageFilter(&fill);
    fill.useView = 1;
    ASSERT_EQ(QXmsg_SetView(f, &fill), 0);  // without summaries
    QXmsg_EndMessageSearch(&fill);
    EXPECT_EQ(f->cachePos, 0);
    QXmsg_tMsgFilter walk;
    QXmsg_ReadyMessageFilter(&walk);
    walk.useView = 1;
    walk.noHeaders = 0;
    QXmsg_tMsgData d;
    std::uint16_t pos, size;
    ASSERT_EQ(QXmsg_GetNextMessageWithFilter(f, &walk, 0, &pos, &size, &d), 0);
    EXPECT_EQ(f->cachePos, 19) << "the wanted entry and the 18 after it";
    EXPECT_EQ(QX_V(Hdr(d).deliveryTime), 1000u);
    int n = 1;
    while (QXmsg_GetNextMessageWithFilter(f, &walk, 0, &pos, &size, &d) == 0) {
        EXPECT_EQ(QX_V(Hdr(d).deliveryTime), 1000u + n) << n;
        ++n;
    }
    EXPECT_EQ(n, 30);
    EXPECT_EQ(f->cachePos, -1);
    QXmsg_EndMessageSearch(&walk);
    QXmsg_CloseFolder(&f);
}

}  // namespace
}  // namespace qx::msgstore::testing
