// The call-router wrappers through the recording form of the API.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "messaging/transfer/qxmta_tcr.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/callrouter/callrouter_recording.h"

namespace {

using qx::callrouter::Recorder;
using qx::transfer::testing::MonitoredRoot;

// SetUp installs recorder_ and TearDown takes it out again before the members are destroyed, so no
// wrapper call can reach a dead recorder. The trace lines go to the monitor of root_.
class TcrTest : public ::testing::Test {
  protected:
    void SetUp() override { qx::callrouter::Install(&recorder_); }
    void TearDown() override { qx::callrouter::Install(nullptr); }

    // Takes the lines out of the monitor, so a second call does not see them again. It returns
    // once 200 ms pass without a line; tests call it once, after the last wrapper call, and search
    // the result.
    std::vector<std::string> Traces() {
        std::vector<std::string> out;
        for (const auto& line : root_.monitor().Drain()) out.push_back(line.Utf8());
        return out;
    }
    // Compares whole lines, not parts: a trace with one extra character does not count.
    bool Traced(const std::vector<std::string>& traces, const std::string& text) {
        return std::find(traces.begin(), traces.end(), text) != traces.end();
    }

    MonitoredRoot root_;
    Recorder recorder_;
};

TEST_F(TcrTest, ApplicationIdPerWorkKind) {
    // Pairs of work kind and the application ID expected for it. The last three kinds, 10, 0 and
    // 14, must send 0.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{4, 9}, {5, 10},  {6, 10}, {7, 8}, {8, 15},
                                                             {9, 7}, {13, 55}, {10, 0}, {0, 0}, {14, 0}};
    for (auto [kind, app] : cases) {
        SCOPED_TRACE(kind);
        // Kinds 5 and 6 both expect 10, so a put left over from kind 5 could hide a missing one
        // for kind 6.
        recorder_.puts.clear();
        std::uint32_t session = 77;
        ASSERT_EQ(QXmta_ulTcrAcquireService(&session, kind), 0u);
        // A value that no case expects: if the key is never put, the comparison fails even for the
        // kinds that expect 0.
        std::uint32_t sent = 12345;
        for (const auto& put : recorder_.puts)
            if (put.key == 0x0A000406) sent = put.values.at(0);
        EXPECT_EQ(sent, app);
    }
    auto traces = Traces();
    EXPECT_TRUE(Traced(traces, "Tcr service acquire is successful appID[10] serviceID[3] session[77]"));
}

TEST_F(TcrTest, AcquireSendsItsKeysOnTheSecondSet) {
    std::uint32_t session = 5;
    ASSERT_EQ(QXmta_ulTcrAcquireService(&session, 4), 0u);
    // Must stop the test on a mismatch, as the loop below indexes five puts.
    ASSERT_EQ(recorder_.puts.size(), 5u);
    const std::uint32_t keys[] = {0x0A000405, 0x0A000406, 0x0A000408, 0x0A000409, 0x0A00040A};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(recorder_.puts[i].key, keys[i]);
        // front() is the set destroyed first, so this also requires the sets to be released in
        // reverse order of creation.
        EXPECT_EQ(recorder_.puts[i].kvs, recorder_.destroyed_sets.front())
            << "the second set carries the keys";
    }
    // The value of puts[1], the application ID, is left to ApplicationIdPerWorkKind; of puts[2]
    // only the length is checked.
    EXPECT_EQ(recorder_.puts[0].values, std::vector<std::uint32_t>{3});
    EXPECT_EQ(recorder_.puts[2].values.size(), 32u);
    EXPECT_EQ(recorder_.puts[3].values, std::vector<std::uint32_t>{1});
    EXPECT_EQ(recorder_.puts[4].values, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(recorder_.live_sets.empty());
    EXPECT_EQ(recorder_.destroyed_sets.size(), 2u);
}

TEST_F(TcrTest, SessionCreateNamesServerAndProfile) {
    std::uint32_t session = 0;
    ASSERT_EQ(QXmta_ulTcrCreateSession(&session), 0u);
    EXPECT_EQ(session, recorder_.next_session);
    EXPECT_EQ(recorder_.app_profile, "DRAVIK_AppProfile");
    ASSERT_EQ(recorder_.puts.size(), 1u);
    EXPECT_EQ(recorder_.puts[0].key, 0xD00400u);
    EXPECT_EQ(recorder_.puts[0].text, "WQMS_Default_Server");
    // Checked before the session is destroyed: creating it must release its own sets, not leave
    // them to the destroy call.
    EXPECT_TRUE(recorder_.live_sets.empty());
    ASSERT_EQ(QXmta_ulTcrDestroySession(&session), 0u);
    auto traces = Traces();
    EXPECT_TRUE(Traced(traces, "Tarn Call Router session open is successful"));
    EXPECT_TRUE(Traced(traces, "Tarn Call Router session close is successful"));
}

// Every failing step: 54157, both sets released (as many as were made), the
// fault report naming the step, and the failure trace.
TEST_F(TcrTest, EveryFailurePathReleasesTheSetsAndReports) {
    // One wrapper and the step made to fail in it. "#1" and "#2" choose which CTkvs_Create call
    // fails, and "sets_made" counts the sets that exist by then: a failing "#2" leaves one to
    // release, a later step two. "severity" is 17 for init and create, 33 for the others, and
    // unused when "step" is empty.
    struct Case {
        const char* wrapper;
        std::string fail;
        std::size_t sets_made;
        std::string step;  // of the fault report; empty: no report
        std::string trace;
        unsigned severity;
    } cases[] = {
        {"init", "CT_Initialize", 0, "CT_Initialize", "CT_Initialize fails, status is 9, error is 4242", 17},
        {"shutdown", "CT_Shutdown", 0, "CT_Shutdown", "CT_Shutdown fails, status is 9, error is 4242", 33},
        {"create", "CTkvs_Create#1", 0, "CTkvs_Create", "CTkvs_Create fails, status is 9, error is 4242", 17},
        {"create", "CTkvs_Create#2", 1, "CTkvs_Create", "CTkvs_Create fails, status is 9, error is 4242", 17},
        {"create", "CTkvs_PutString", 2, "CTkvs_PutString", "PutString fails, status is 9, error is 4242",
         17},
        {"create", "CTses_Create", 2, "CTses_Create", "CTses_Create fails, status is 9, error is 4242", 17},
        {"destroy", "CTkvs_Create#2", 1, "CTkvs_Create", "CTkvs_Create fails, status is 9, error is 4242",
         33},
        {"destroy", "CTses_Destroy", 2, "CTses_Destroy", "CTses_Destroy fails, status is 9, error is 4242",
         33},
        {"acquire", "CTkvs_Create#1", 0, "CTkvs_Create", "CTkvs_Create fails, status is 9, error is 4242",
         33},
        {"acquire", "CTkvs_Create#2", 1, "CTkvs_Create", "CTkvs_Create fails, status is 9, error is 4242",
         33},
        {"acquire", "KWtcr_AcquireService", 2, "",
         "Tcr service acquire fails appID[9] serviceID[3] session[77] status[9] error[4242]", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wrapper) + " " + c.fail);
        // A recorder and a root of their own for each case, so that the set counts and the event
        // lines start from nothing.
        Recorder recorder;
        // This 9 must come back as the status in the trace and as both "value=9" and "rc=9" in the
        // fault report.
        recorder.fail[c.fail] = 9;
        qx::callrouter::Install(&recorder);
        MonitoredRoot root;
        std::uint32_t session = 77;
        std::string w = c.wrapper;
        // Any name not listed falls through to the acquire call; its kind 4 gives the appID[9] and
        // the preset session the session[77] of the last case's trace.
        std::uint32_t rc = w == "init"       ? QXmta_ulTcrInit()
                           : w == "shutdown" ? QXmta_ulTcrShutdown()
                           : w == "create"   ? QXmta_ulTcrCreateSession(&session)
                           : w == "destroy"  ? QXmta_ulTcrDestroySession(&session)
                                             : QXmta_ulTcrAcquireService(&session, 4);
        EXPECT_EQ(rc, 54157u);
        EXPECT_TRUE(recorder.live_sets.empty());
        EXPECT_EQ(recorder.destroyed_sets.size(), c.sets_made);
        std::vector<std::string> traces;
        for (const auto& line : root.monitor().Drain()) traces.push_back(line.Utf8());
        EXPECT_NE(std::find(traces.begin(), traces.end(), c.trace), traces.end());
        auto events = root.Events();
        // A refused KWtcr_AcquireService is only traced, while a failure to make the sets before
        // it is reported as well.
        if (c.step.empty()) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_NE(events[0].find("event=54103 sev=" + std::to_string(c.severity) + " value=9"),
                      std::string::npos)
                << events[0];
            // The "(" ends the function name, so a longer name that merely starts with "step" does
            // not match.
            EXPECT_NE(events[0].find(", rc=9, " + c.step + "("), std::string::npos) << events[0];
        }
    }
    // The recorder of the last case went with its loop pass, so the fixture's own is put back.
    qx::callrouter::Install(&recorder_);
}

// A plain TEST without the fixture, so no recorder stands in for the call router here.
TEST(TcrProduction, NoCallRouterOnLinuxIsAReportedFailure) {
    MonitoredRoot root;
    std::uint32_t session = 0;
    EXPECT_EQ(QXmta_ulTcrInit(), 54157u);
    EXPECT_EQ(QXmta_ulTcrCreateSession(&session), 54157u);
    EXPECT_EQ(QXmta_ulTcrAcquireService(&session, 5), 54157u);
    EXPECT_EQ(QXmta_ulTcrDestroySession(&session), 54157u);
    EXPECT_EQ(QXmta_ulTcrShutdown(), 54157u);
    // Five reports include one from the acquire call, so it has to fail before
    // KWtcr_AcquireService, whose failure writes none. The count is taken before the null call
    // below.
    EXPECT_EQ(root.Events().size(), 5u) << "every wrapper reports its failure";
    // A null session gives 54151 although the router is absent too, so the argument is checked
    // before any router call.
    EXPECT_EQ(QXmta_ulTcrCreateSession(nullptr), 54151u);
}

}  // namespace
