// The object-class table: pre-handler before handler, refusals before any
// change, and records whose mailbox or location is not a number.
#include <gtest/gtest.h>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/apply/gr_message_harness.h"
#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

using qx::transfer::testing::FakeDirClient;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::MonitoredRoot;

struct PreCall {
    std::u16string mailbox, location, object_class;
};
std::vector<PreCall> g_pre_calls;
QXmta_tStatus g_pre_status = 0;

QXmta_tStatus RecordingPreHandler(std::uint32_t customer, const std::u16string& mailbox,
                                  const std::u16string& location, const std::u16string& object_class) {
    EXPECT_EQ(customer, 1u);
    g_pre_calls.push_back({mailbox, location, object_class});
    return g_pre_status;
}

_QXmta_GRObjectRecord Record(const std::string& text) {
    _QXmta_GRObjectRecord record;
    std::string error;
    EXPECT_TRUE(qx::transfer::gr::testing::ParseGRMessage(qx::text::FromUtf8(text), u"3", &record, &error))
        << error;
    return record;
}

std::string RuleMessage(const std::string& mailbox, const std::string& location) {
    return "%HEADER%=%BEGIN%\nobjectclass=MSGRULE\nentrynum=1\nattribquantity=2\nuseroldmbox=" + mailbox +
           "\nlocationvpimprefix=" + location +
           "\n%HEADER%=%END%\n%DATA%=%BEGIN%\nmsgruleenabled=1\nmsgrecipienttype=2\n%DATA%=%END%\n";
}

class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        g_pre_calls.clear();
        g_pre_status = 0;
        SetGRPreHandler(RecordingPreHandler);
    }
    void TearDown() override { SetGRPreHandler(nullptr); }
    MonitoredRoot root_;
    FakeDirectory dir_;
    FakeDirClient client_{&dir_};
};

TEST_F(Dispatch, ThePreHandlerRemovesTheOldSetBeforeTheHandlerAddsTheNewOne) {
    dir_.before_add = [] { EXPECT_EQ(g_pre_calls.size(), 1u) << "the old objects go first"; };
    EXPECT_EQ(GRHandleObjectClass(client_, u"U1", u"17", Record(RuleMessage("4711", "3")), 0), 0u);
    ASSERT_EQ(g_pre_calls.size(), 1u);
    EXPECT_EQ(g_pre_calls[0].mailbox, u"4711");
    EXPECT_EQ(g_pre_calls[0].location, u"3");
    EXPECT_EQ(g_pre_calls[0].object_class, u"MSGRULE");
    EXPECT_EQ(dir_.adds.size(), 1u);
}

TEST_F(Dispatch, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::string message;
        QXmta_tStatus pre_status;
        bool pre_installed;
        QXmta_tStatus want;
        std::size_t pre_calls;
    } const kCases[] = {
        {"a mailbox that is not a number", RuleMessage("47*)(11", "3"), 0, true, QXmta_eFAILED, 0},
        {"a location that is not a number", RuleMessage("4711", "3,o=x"), 0, true, QXmta_eFAILED, 0},
        {"an empty mailbox of a per-user class", RuleMessage("", "3"), 0, true, QXmta_eFAILED, 0},
        {"the pre-handler refuses (a logged-in user)", RuleMessage("4711", "3"), QXmta_eFAILED, true,
         QXmta_eFAILED, 1},
        {"an unknown class: 0",
         "%HEADER%=%BEGIN%\nobjectclass=NETWSRV\nentrynum=1\nattribquantity=1\n%HEADER%=%END%\n"
         "%DATA%=%BEGIN%\nnetwsrvid=2\n%DATA%=%END%\n",
         0, true, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g_pre_calls.clear();
        g_pre_status = c.pre_status;
        SetGRPreHandler(c.pre_installed ? RecordingPreHandler : nullptr);
        dir_.adds.clear();
        dir_.updates.clear();
        EXPECT_EQ(GRHandleObjectClass(client_, u"U1", u"17", Record(c.message), 0), c.want);
        EXPECT_EQ(g_pre_calls.size(), c.pre_calls);
        EXPECT_TRUE(dir_.adds.empty());
        EXPECT_TRUE(dir_.updates.empty());
    }
}

TEST_F(Dispatch, WithoutATestsPreHandlerTheGRDeletionRunsFirst) {
    SetGRPreHandler(nullptr);
    qx::transfer::testing::FakeDirectoryScope scope(&dir_);
    std::size_t searched_before_add = 0;
    dir_.before_add = [this, &searched_before_add] { searched_before_add = dir_.filters.size(); };
    EXPECT_EQ(GRHandleObjectClass(client_, u"U1", u"17", Record(RuleMessage("4711", "3")), 0), 0u)
        << "the user has no rules here: nothing to delete";
    EXPECT_EQ(dir_.adds.size(), 1u);
    EXPECT_GT(searched_before_add, 0u) << "the deletion looked for the user's objects before the add";
}

TEST_F(Dispatch, SystemRecordsNeedNoUserAndNoPreHandler) {
    SetGRPreHandler(nullptr);
    auto record = Record(
        "%HEADER%=%BEGIN%\nobjectclass=SYSCUSTPROF\nentrynum=1\nattribquantity=1\ncustprofid=1\n%HEADER%=%"
        "END%\n"
        "%DATA%=%BEGIN%\nnamesearch=1\n%DATA%=%END%\n");
    EXPECT_EQ(GRHandleObjectClass(client_, {}, {}, record, 0), 0u);
    EXPECT_EQ(dir_.updates.size(), 1u);
}

TEST(GRNumber, OnlyDecimalDigitStringsOfAtMostThirtyPass) {
    EXPECT_TRUE(IsGRNumber(u"4711"));
    EXPECT_TRUE(IsGRNumber(std::u16string(30, u'9')));
    for (const char16_t* bad : {u"", u"12a", u"1 2", u"-1", u"1*", u"..\\1", u"\uFF11"})
        EXPECT_FALSE(IsGRNumber(bad)) << qx::text::ToUtf8(bad);
    EXPECT_FALSE(IsGRNumber(std::u16string(31, u'9')));
}

}  // namespace
}  // namespace qx::transfer::gr
