#include "platform/mta/qxmta.h"

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace {

using qx::spool::Call;

TEST(QXmta, EveryCommandReachesTheSpoolWithItsArguments) {
    qx::testing::TempRoot root;
    QXmta_SetSink(nullptr);
    ASSERT_EQ(QXmta_ulAddGrUser(u"4711", 3, u"%HEADER%=%BEGIN%\n", 0), 0u);
    ASSERT_EQ(QXmta_ulUpdateGrUser(u"4711", 3, u"4700", 2, u"m", 8, 1), 0u);
    ASSERT_EQ(QXmta_ulDelGrUser(u"4700", 2), 0u);
    ASSERT_EQ(QXmta_ulRestartGRSendThread(), 0u);
    ASSERT_EQ(QXmta_ulUpdateGrEmailServer(0x220, u"e"), 0u);
    ASSERT_EQ(QXmta_ulUpdateSysInfo(1, u"s"), 0u);
    ASSERT_EQ(QXmta_ulSendSyncReq(9, 4), 0u);
    ASSERT_EQ(QXmta_ulUpdateRemoteUser(u"1", 2, u"3", 4), 0u);
    ASSERT_EQ(QXmta_ulDeleteRemoteUser(u"3", 4), 0u);
    ASSERT_EQ(QXmta_ulNetDbChange(0x200, 0, 7), 0u);
    ASSERT_EQ(QXmta_ulNewMessage(u"_F1.57", u"_F1\\server\\MTABox"), 0u);
    ASSERT_EQ(QXmta_ulIMMUpdate(u"_F1\\users\\a", u"_F1.58", u"VOICE=4711"), 0u);
    auto calls = qx::spool::ReadSpool("mta", true);
    ASSERT_EQ(calls.size(), 12u);
    EXPECT_EQ(calls[10],
              (Call{"QXmta_ulNewMessage", {{"message", "_F1.57"}, {"box", "_F1\\server\\MTABox"}}}));
    EXPECT_EQ(calls[11],
              (Call{"QXmta_ulIMMUpdate",
                    {{"folder", "_F1\\users\\a"}, {"message", "_F1.58"}, {"address", "VOICE=4711"}}}));
    EXPECT_EQ(
        calls[0],
        (Call{"QXmta_ulAddGrUser",
              {{"mailbox", "4711"}, {"location", "3"}, {"message", "%HEADER%=%BEGIN%\n"}, {"manual", "0"}}}));
    EXPECT_EQ(calls[1], (Call{"QXmta_ulUpdateGrUser",
                              {{"mailbox", "4711"},
                               {"location", "3"},
                               {"oldmailbox", "4700"},
                               {"oldlocation", "2"},
                               {"message", "m"},
                               {"voiceitem", "8"},
                               {"manual", "1"}}}));
    EXPECT_EQ(calls[3].name, "QXmta_ulRestartGRSendThread");
    EXPECT_TRUE(calls[3].args.empty());
    EXPECT_EQ(calls[4].Get("command"), "544");
    EXPECT_EQ(calls[9],
              (Call{"QXmta_ulNetDbChange", {{"code", "512"}, {"netwsrvid", "0"}, {"locationid", "7"}}}));
}

TEST(QXmta, RecordingSinkTakesOverAndItsFailuresComeBack) {
    qx::testing::TempRoot root;
    qx::spool::RecordingSink rec;
    QXmta_SetSink(&rec);
    rec.FailNext(1, 42);
    EXPECT_EQ(QXmta_ulDelGrUser(u"1", 1), 42u);
    EXPECT_EQ(QXmta_ulDelGrUser(u"1", 1), 0u);
    QXmta_SetSink(nullptr);
    EXPECT_EQ(rec.calls().size(), 2u);
    EXPECT_TRUE(qx::spool::ReadSpool("mta", false).empty());
}

}  // namespace
