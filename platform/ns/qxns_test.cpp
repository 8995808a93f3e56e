#include "platform/ns/qxns.h"

#include <gtest/gtest.h>

#include "tests/support/one_shot_query_server.h"
#include "tests/support/temp_root.h"

namespace {

TEST(QXns, CallsReachTheSpoolWithTheIdInHex) {
    qx::testing::TempRoot root;
    QXns_tUserId id{};
    // Bytes A0 to AF are all different, so a swapped byte or half byte would show in the text.
    for (int i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
    ASSERT_EQ(QXns_UserProfileChg(id, 1, "text"), 0u);
    ASSERT_EQ(QXns_COSProfileChg(12), 0u);
    ASSERT_EQ(QXns_AlarmProfileChg(), 0u);
    ASSERT_EQ(QXns_VFProfileChg(-3, "a", "b"), 0u);
    auto calls = qx::spool::ReadSpool("ns", true);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].Get("userid"), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_EQ(calls[0].Get("deleted"), "1");
    EXPECT_EQ(calls[1].Get("cosid"), "12");
    EXPECT_EQ(calls[2].name, "QXns_AlarmProfileChg");
    // The negative id must arrive with its sign, not as a large unsigned number.
    EXPECT_EQ(calls[3].Get("vfprofid"), "-3");
    EXPECT_EQ(calls[3].Get("second"), "b");
}

}  // namespace

namespace {

// Sixteen different bytes over the four words, so a change in word or digit order cannot go
// unnoticed.
constexpr QXns_tVFWords kWords{0x00112233u, 0x44556677u, 0x8899AABBu, 0xCCDDEEFFu};

TEST(QXnsVF, TheQueryLineAndTheAnswerReadBackOrAreRefused) {
    const std::string line = QXns_EncodeVFQuery(kWords);
    EXPECT_EQ(line, "QXns_QueryCounterInVF 00112233 44556677 8899AABB CCDDEEFF\n");
    QXns_tVFWords back{};
    ASSERT_TRUE(QXns_ParseVFQuery(line, &back));
    EXPECT_EQ(back, kWords);
    // Beside the empty line: no line feed, a digit that is not hexadecimal, lower-case digits, a
    // blank moved by one place, and a wrong name. The output is null because a refused line must
    // not write to it.
    for (const char* bad : {"", "QXns_QueryCounterInVF 00112233 44556677 8899AABB CCDDEEFF",
                            "QXns_QueryCounterInVF 00112233 44556677 8899AABB CCDDEEFg\n",
                            "QXns_QueryCounterInVF 00112233 44556677 8899aabb CCDDEEFF\n",
                            "QXns_QueryCounterInVF 0011223 344556677 8899AABB CCDDEEFF\n",
                            "QXns_QueryCounterInVX 00112233 44556677 8899AABB CCDDEEFF\n"})
        EXPECT_FALSE(QXns_ParseVFQuery(bad, nullptr)) << bad;
    // The limits are 4294967295, the largest 32-bit count, and ten digits: "00000000001" is
    // refused for its eleven digits although its value is only 1.
    struct Case {
        const char* answer;
        bool ok;
        unsigned long count;
    } const kAnswers[] = {
        {"0\n", true, 0},
        {"17\n", true, 17},
        {"4294967295\n", true, 4294967295ul},
        {"4294967296\n", false, 0},
        {"00000000001\n", false, 0},
        {"\n", false, 0},
        {"3", false, 0},
        {"-1\n", false, 0},
        {"3 \n", false, 0},
    };
    for (const Case& c : kAnswers) {
        unsigned long count = 99;
        EXPECT_EQ(QXns_ParseVFAnswer(c.answer, &count), c.ok) << c.answer;
        // The count is compared only after a success; what a refused answer leaves in it is not
        // tested.
        if (c.ok) {
            EXPECT_EQ(count, c.count) << c.answer;
        }
    }
}

TEST(QXnsVF, TheRecordingFormAnswersItsCountsAndKeepsTheQueries) {
    QXns_RecordingVFCounter counter;
    QXns_SetVFCounter(&counter);
    counter.SetCount(kWords, 2);
    EXPECT_EQ(QXns_QueryCounterInVF(kWords), 2u);
    EXPECT_EQ(QXns_QueryCounterInVF(QXns_tVFWords{1, 0, 0, 0}), 0u) << "the default count";
    // Changes only the default, which answers for words that have no count of their own.
    counter.SetCount(5);
    EXPECT_EQ(QXns_QueryCounterInVF(QXns_tVFWords{1, 0, 0, 0}), 5u);
    // Every question is kept in order, repeated ones included.
    EXPECT_EQ(counter.Queries(), (std::vector<QXns_tVFWords>{kWords, {1, 0, 0, 0}, {1, 0, 0, 0}}));
    QXns_SetVFCounter(nullptr);
}

TEST(QXnsVF, TheProductionFormAsksTheServerAndCountsNobodyWithoutOne) {
    qx::testing::TempRoot root;
    EXPECT_EQ(QXns_QueryCounterInVF(kWords), 0u) << "no socket: no server runs";
    {
        // Bound but not listening counts as no server, so the result is 0 and not
        // QXns_kCountUnknown.
        qx::testing::OneShotQueryServer bound_only(root.path(), "ns.query", "", false);
        EXPECT_EQ(QXns_QueryCounterInVF(kWords), 0u) << "a socket nobody listens on";
    }
    std::filesystem::remove(root.path() / "run" / "ns.query");
    // Once a server listens, a bad or absent answer must give QXns_kCountUnknown. A 0 would tell
    // the caller that the form is free.
    struct Case {
        const char* answer;
        unsigned long want;
    } const kCases[] = {
        {"0\n", 0},
        {"3\n", 3},
        {"", QXns_kCountUnknown},                                     // closed without an answer
        {"many\n", QXns_kCountUnknown},                               // malformed
        {"123456789012345678901234567890123\n", QXns_kCountUnknown},  // longer than an answer
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.answer);
        qx::testing::OneShotQueryServer server(root.path(), "ns.query", c.answer);
        EXPECT_EQ(QXns_QueryCounterInVF(kWords), c.want);
        EXPECT_EQ(server.Request(), QXns_EncodeVFQuery(kWords));
        // Frees the socket path for the next case's server.
        std::filesystem::remove(root.path() / "run" / "ns.query");
    }
}

}  // namespace

namespace {

// The small words show the zero padding in the session text, and the last one needs all eight
// digits.
constexpr QXns_tSession kSession{1, 2, 3, 0xDEADBEEF};

TEST(QXnsMsg, SessionsAndNotificationsAreSpooledAndASecondLoginIsRefused) {
    qx::testing::TempRoot root;
    const std::uint32_t login[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(QXns_Login(kSession, 7, login, 11), 0u);
    // Refused by the process's own session list, so nothing is spooled for it.
    EXPECT_EQ(QXns_Login(kSession, 7, login, 11), QXns_eSESSION_EXISTS);
    ASSERT_EQ(QXns_Logout(kSession), 0u);
    EXPECT_EQ(QXns_Login(kSession, 1, login, 0), 0u) << "logged out, the session may log in again";
    // Also empties the process-wide session list, so a later test can log in the same session.
    QXns_Logout(kSession);
    unsigned char data[QXns_kMsgDataBytes];
    // The pattern wraps after 255, so the record holds zero bytes in several places; a copy that
    // stopped at the first one would fail the comparison below.
    for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(QXns_MsgNotify(kSession, 3, 9, data), 0u);
    ASSERT_EQ(QXns_MsgTagNotify(kSession, u"gr-1", 0x14, 1), 0u);
    auto calls = qx::spool::ReadSpool("ns", true);
    // Login, logout, login, logout, message and tag change; the refused login is missing, which
    // puts the message at index 4.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].name, "QXns_Login");
    EXPECT_EQ(calls[0].Get("session"),
              "0000000100000002"
              "00000003DEADBEEF");
    EXPECT_EQ(calls[0].Get("kind"), "7");
    // Ten words in hexadecimal, so the last, 10, reads 0000000A, while "loginlast" below is
    // decimal.
    EXPECT_EQ(calls[0].Get("login"),
              "00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008"
              " 00000009 0000000A");
    EXPECT_EQ(calls[0].Get("loginlast"), "11");
    EXPECT_EQ(calls[1].name, "QXns_Logout");
    EXPECT_EQ(calls[4].Get("code"), "3");
    EXPECT_EQ(calls[4].Get("flag"), "9");
    EXPECT_EQ(calls[4].Get("msgdata"), std::string(reinterpret_cast<char*>(data), sizeof data));
    EXPECT_EQ(calls[5].Get("grid"), "gr-1");
    // 0x14 travels in decimal as 20.
    EXPECT_EQ(calls[5].Get("tags"), "20");
}

TEST(QXnsMsg, AFailedLoginLeavesNoSessionBehind) {
    qx::testing::TempRoot root;
    qx::spool::RecordingSink sink;
    QXns_SetSink(&sink);
    sink.FailNext(1, 77);
    EXPECT_EQ(QXns_Login(kSession, 0, nullptr, 0), 77u);
    // Getting 0 here and not QXns_eSESSION_EXISTS proves that the failed login gave its
    // reservation back. Both logins pass null for the login words, which is allowed.
    EXPECT_EQ(QXns_Login(kSession, 0, nullptr, 0), 0u);
    // Sent while the recording sink is still installed, and removes the session for the tests that
    // follow.
    QXns_Logout(kSession);
    QXns_SetSink(nullptr);
}

TEST(QXnsUser, TheUserQuestionsAskTheServerOrFailAtOnceWithoutOne) {
    qx::testing::TempRoot root;
    QXns_tUserId id{};
    id[0] = 0xAB;
    // 5 is neither answer the server can give for a login, so finding it later means the call left
    // the flag alone.
    std::uint32_t flag = 5;
    EXPECT_EQ(QXns_QueryLogin(id, &flag), QXns_eNO_SERVER);
    EXPECT_EQ(flag, 5u);
    EXPECT_EQ(QXns_QueryDesktopClient(id, &flag), QXns_eNO_SERVER);
    EXPECT_EQ(QXns_UnregisterDesktopClient(id), QXns_eNO_SERVER);
    // A valid answer sets the flag and returns 0; a malformed or absent one returns the error and
    // leaves the flag at 5.
    struct Case {
        const char* name;
        const char* answer;
        unsigned long rc;
        std::uint32_t flag;
    } cases[] = {
        {"logged on", "1\n", 0, 1},
        {"not logged on", "0\n", 0, 0},
        {"malformed", "yes\n", QXns_eBAD_ANSWER, 5},
        {"no answer", "", QXns_eBAD_ANSWER, 5},
    };
    for (const Case& c : cases) {
        qx::testing::OneShotQueryServer server(root.path(), "ns.query", c.answer);
        flag = 5;
        EXPECT_EQ(QXns_QueryLogin(id, &flag), c.rc) << c.name;
        EXPECT_EQ(flag, c.flag) << c.name;
        EXPECT_EQ(server.Request(), "QXns_QueryLogin AB000000000000000000000000000000\n") << c.name;
        std::filesystem::remove(root.path() / "run" / "ns.query");
    }
    {
        qx::testing::OneShotQueryServer server(root.path(), "ns.query", "44\n");
        // For this call the number in the answer is the return code itself, so 44 comes back
        // unchanged.
        EXPECT_EQ(QXns_UnregisterDesktopClient(id), 44u) << "the server's own code";
        // rfind with position 0 matches only at the start, so this checks the call's name and the
        // blank after it.
        EXPECT_EQ(server.Request().rfind("QXns_UnregisterDesktopClient ", 0), 0u);
    }
}

}  // namespace

TEST(QXnsUser, TheRecordingLoginQueryAnswersInPlaceOfTheServerUntilRemoved) {
    qx::testing::TempRoot root;
    QXns_tUserId on{}, off{};
    on[0] = 1;
    off[0] = 2;
    QXns_RecordingLoginQuery recording;
    recording.SetLoggedOn(on, true);
    QXns_SetLoginQuery(&recording);
    std::uint32_t flag = 5;
    EXPECT_EQ(QXns_QueryLogin(on, &flag), 0u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(QXns_QueryLogin(off, &flag), 0u);
    EXPECT_EQ(flag, 0u);
    // From here the status answers every query, even for "on", which is still set as logged on,
    // and the flag keeps its 5.
    recording.SetStatus(QXns_eNO_SERVER);
    flag = 5;
    EXPECT_EQ(QXns_QueryLogin(on, &flag), QXns_eNO_SERVER);
    EXPECT_EQ(flag, 5u);
    EXPECT_EQ(recording.Queries(), (std::vector<QXns_tUserId>{on, off, on}));
    QXns_SetLoginQuery(nullptr);
    // The same user now fails with no server, and the recorded count stays at 3, so the question
    // no longer reaches the recording form.
    EXPECT_EQ(QXns_QueryLogin(on, &flag), QXns_eNO_SERVER) << "the socket again, where nobody listens";
    EXPECT_EQ(recording.Queries().size(), 3u);
}
