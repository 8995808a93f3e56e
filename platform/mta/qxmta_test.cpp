#include "platform/mta/qxmta.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/one_shot_query_server.h"
#include "tests/support/temp_root.h"

namespace {

using qx::spool::Call;

TEST(QXmta, EveryCommandReachesTheSpoolWithItsArguments) {
    qx::testing::TempRoot root;
    // Makes sure the calls go to the spool, whatever sink was installed before.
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
    ASSERT_EQ(QXmta_ulSendDeletionConfirm(u"4711", 3, u"msgcount=1\n_F1.57\n"), 0u);
    auto calls = qx::spool::ReadSpool("mta", true);
    // One spooled call per command, in the order sent, so the indexes below follow the calls
    // above: calls[0] is the first, calls[12] the deletion confirmation.
    ASSERT_EQ(calls.size(), 13u);
    EXPECT_EQ(calls[12], (Call{"QXmta_ulSendDeletionConfirm",
                               {{"mailbox", "4711"}, {"location", "3"}, {"text", "msgcount=1\n_F1.57\n"}}}));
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
    // Numbers travel in decimal: 0x220 arrives as 544, and 0x200 below as 512.
    EXPECT_EQ(calls[4].Get("command"), "544");
    EXPECT_EQ(calls[9],
              (Call{"QXmta_ulNetDbChange", {{"code", "512"}, {"netwsrvid", "0"}, {"locationid", "7"}}}));
}

TEST(QXmta, RecordingSinkTakesOverAndItsFailuresComeBack) {
    qx::testing::TempRoot root;
    qx::spool::RecordingSink rec;
    QXmta_SetSink(&rec);
    // Only the first delivery fails with 42; the second call goes through and returns 0.
    rec.FailNext(1, 42);
    EXPECT_EQ(QXmta_ulDelGrUser(u"1", 1), 42u);
    EXPECT_EQ(QXmta_ulDelGrUser(u"1", 1), 0u);
    QXmta_SetSink(nullptr);
    // The sink counts the failed delivery too, and the empty spool below shows that neither call
    // went past it.
    EXPECT_EQ(rec.calls().size(), 2u);
    EXPECT_TRUE(qx::spool::ReadSpool("mta", false).empty());
}

TEST(QXmtaManualSync, TheQueryLineAndTheAnswerReadBackOrAreRefused) {
    EXPECT_EQ(QXmta_EncodeManualSyncQuery(1), "QXmta_ulGRGetManualSyncValues 1\n");
    unsigned long selector = 0;
    // The largest 32-bit selector must survive the round trip; one more, 4294967296, is among the
    // refused lines below.
    ASSERT_TRUE(QXmta_ParseManualSyncQuery(QXmta_EncodeManualSyncQuery(4294967295ul), &selector));
    EXPECT_EQ(selector, 4294967295ul);
    // In turn: no line feed, no digits, a letter, a number past 32 bits, a second blank, and
    // another call's name.
    for (const char* bad : {"QXmta_ulGRGetManualSyncValues 1", "QXmta_ulGRGetManualSyncValues \n",
                            "QXmta_ulGRGetManualSyncValues x\n", "QXmta_ulGRGetManualSyncValues 4294967296\n",
                            "QXmta_ulGRGetManualSyncValues  1\n", "QXns_QueryLogin 1\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(QXmta_ParseManualSyncQuery(bad, &selector));
    }
    unsigned long value = 0;
    EXPECT_TRUE(QXmta_ParseManualSyncAnswer("2\n", &value));
    EXPECT_EQ(value, 2u);
    // The last two fail for different reasons: 12345678901 has eleven digits, while 4294967296 has
    // the permitted ten but does not fit 32 bits.
    for (const char* bad : {"", "\n", "2", "-2\n", "2 \n", "12345678901\n", "4294967296\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(QXmta_ParseManualSyncAnswer(bad, &value));
    }
}

TEST(QXmtaManualSync, TheAgentIsAskedAndAFailureNeverReadsAsTwo) {
    qx::testing::TempRoot root;
    QXmta_SetManualSyncSource(nullptr);
    // Starts non-zero so that the check for 0 proves the call cleared it.
    unsigned long value = 7;
    EXPECT_EQ(QXmta_ulGRGetManualSyncValues(1, &value), QXmta_eNO_AGENT) << "no socket: no agent runs";
    EXPECT_EQ(value, 0u);
    {
        // The last argument false leaves the socket bound but not listening, which must read the
        // same as no socket at all.
        qx::testing::OneShotQueryServer bound_only(root.path(), "mta.query", "", false);
        value = 2;
        EXPECT_EQ(QXmta_ulGRGetManualSyncValues(1, &value), QXmta_eNO_AGENT) << "a socket nobody listens on";
        EXPECT_EQ(value, 0u);
    }
    std::filesystem::remove(root.path() / "run" / "mta.query");
    struct Case {
        const char* answer;
        unsigned long want_rc, want_value;
    } const kCases[] = {
        {"2\n", 0, 2},
        {"0\n", 0, 0},
        {qx::testing::OneShotQueryServer::kHold, QXmta_eBAD_ANSWER,
         0},                              // never answers: the time-out ends the wait
        {"2", QXmta_eBAD_ANSWER, 0},      // closed before the line ended
        {"", QXmta_eBAD_ANSWER, 0},       // closed without an answer
        {"two\n", QXmta_eBAD_ANSWER, 0},  // malformed
        {"222222222222222222222222222222222\n", QXmta_eBAD_ANSWER, 0},  // longer than an answer
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.answer);
        qx::testing::OneShotQueryServer agent(root.path(), "mta.query", c.answer);
        // Preset to 2, the value callers act on, so an output left untouched by a failure would
        // show up here.
        value = 2;
        EXPECT_EQ(QXmta_ulGRGetManualSyncValues(1, &value), c.want_rc);
        EXPECT_EQ(value, c.want_value);
        // The question must have gone out in full in every case, including those whose answer is
        // refused.
        EXPECT_EQ(agent.Request(), QXmta_EncodeManualSyncQuery(1));
        std::filesystem::remove(root.path() / "run" / "mta.query");
    }
    // Null is refused before any source is asked, so no agent is needed here.
    EXPECT_EQ(QXmta_ulGRGetManualSyncValues(1, nullptr), QXmta_eBAD_ANSWER);
}

TEST(QXmtaManualSync, TheRecordingFormAnswersPerSelectorFailsOnRequestAndKeepsTheQueries) {
    QXmta_RecordingManualSync rec;
    QXmta_SetManualSyncSource(&rec);
    rec.SetValue(1, 2);
    unsigned long value = 9;
    EXPECT_EQ(QXmta_ulGRGetManualSyncValues(1, &value), 0u);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(QXmta_ulGRGetManualSyncValues(3, &value), 0u);
    EXPECT_EQ(value, 0u) << "a selector never set answers 0";
    rec.Fail(QXmta_eNO_AGENT);
    // Reset so that the 0 below comes from the failing call and not from the answer before it.
    value = 9;
    EXPECT_EQ(QXmta_ulGRGetManualSyncValues(1, &value), QXmta_eNO_AGENT);
    EXPECT_EQ(value, 0u);
    // Uninstalled while "rec" still exists, since the process keeps only a pointer to it.
    QXmta_SetManualSyncSource(nullptr);
    // The third entry is the question that failed; it is recorded like the others.
    EXPECT_EQ(rec.Queries(), (std::vector<unsigned long>{1, 3, 1}));
}

}  // namespace
