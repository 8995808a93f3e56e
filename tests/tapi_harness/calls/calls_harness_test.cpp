// Incoming calls end to end through the harness: the provider (linked into this
// program) on the simulated board's demo span, the real event, trunk, tone and
// SMDI threads, and the timer wheel turned by hand. The far end rings and hangs
// up through the board's received bits, the switch sends call information on
// a pseudo-terminal; TAPI's requests go through the TSPI entry points.
#include "tests/tapi_harness/calls/calls_fixture.h"

namespace {

using calls_harness::Calls;
using calls_harness::kBase;
using calls_harness::kChan1;
using calls_harness::kChan2;
using calls_harness::kSentOffHook;
using calls_harness::kSentOnHook;
using calls_harness::Switch;
using qx::tapi::Record;

TEST_F(Calls, AnIncomingCallRunsFromTheFirstRingToIdle) {
    Start("");  // no SMDI: the first ring offers the call
    KWtl_CPcmLine* line = OpenInService(kBase, kChan1);
    KWhalSim_SetRxBits(kChan1, 0, 1);  // ringing
    ASSERT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_OFFERING));
    EXPECT_EQ(Count(LINE_NEWCALL), 1u);
    CCall* call = NewCall();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(CallInfo(), LINECALLINFOSTATE_REDIRECTINGID | LINECALLINFOSTATE_CONNECTEDID |
                              LINECALLINFOSTATE_REASON | LINECALLINFOSTATE_ORIGIN);
    for (const Record& r : harness->Records()) {
        if (r.msg == LINE_CALLSTATE) {
            EXPECT_EQ(r.call, reinterpret_cast<HTAPICALL>(0x1000));
        }
    }

    // Answer: off-hook, connected, and the request completes 400 ms later on the wheel.
    EXPECT_EQ(harness->tspi().TSPI_lineDial(499, call, u"1", 0), LINEERR_INVALCALLSTATE);  // offering
    EXPECT_EQ(harness->tspi().TSPI_lineAnswer(500, call, nullptr, 0), 500);
    ASSERT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    EXPECT_EQ(harness->tspi().TSPI_lineAnswer(501, call, nullptr, 0), LINEERR_INVALCALLSTATE);
    EXPECT_EQ(KWhalSim_Get(kChan1).sent, kSentOffHook);
    LONG result = -1;
    for (int i = 0; i < 3; ++i) {
        parts->clock_->Tick();
        EXPECT_FALSE(harness->WaitForCompletion(500, &result, std::chrono::milliseconds(20)));
    }
    bool completed = false;
    for (int i = 0; i < 10 && !completed; ++i) {
        parts->clock_->Tick();
        completed = harness->WaitForCompletion(500, &result, std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(completed);
    EXPECT_EQ(result, 0);

    // The far end hangs up: disconnected, on-hook, idle.
    KWhalSim_SetRxBits(kChan1, 1, 1);
    ASSERT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_IDLE));
    EXPECT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED));
    EXPECT_TRUE(Eventually([&] { return KWhalSim_Get(kChan1).sent == kSentOnHook; }));
    EXPECT_TRUE(Eventually([&] { return line->GetLineState() == kKWtl_LsIdle; }));

    // The call's information: one byte short gives the size it needs.
    std::vector<DWORD> buf(256, 0);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = 324;
    EXPECT_EQ(harness->tspi().TSPI_lineGetCallInfo(call, info), LINEERR_STRUCTURETOOSMALL);
    const DWORD needed = info->dwNeededSize;
    EXPECT_GT(needed, 324u + 96);
    info->dwTotalSize = needed - 1;
    EXPECT_EQ(harness->tspi().TSPI_lineGetCallInfo(call, info), LINEERR_STRUCTURETOOSMALL);
    info->dwTotalSize = needed;
    EXPECT_EQ(harness->tspi().TSPI_lineGetCallInfo(call, info), 0);
    EXPECT_EQ(info->dwLineDeviceID, kBase);
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_UNKNOWN);  // no SMDI: no numbers
    EXPECT_EQ(info->dwConnectedIDFlags, LINECALLPARTYID_ADDRESS);

    // TAPI closes the call: the line deletes it.
    EXPECT_EQ(harness->tspi().TSPI_lineCloseCall(call), 0);
    EXPECT_TRUE(Eventually([&] { return !KWtl_GetProvider()->IsValidCall(call); }));
    EXPECT_EQ(harness->Close(static_cast<CLine*>(line)), 0);
}

// Message waiting through the device-specific request: the switch receives
// the command, and the request completes once the command is started.
TEST_F(Calls, SetMwiSendsTheCommandToTheSwitch) {
    Switch sw;
    ASSERT_FALSE(sw.path().empty());
    Start(sw.path());
    KWtl_CPcmLine* line = OpenInService(kBase, kChan1);
    std::vector<BYTE> block(8 + 8 * 2, 0);
    const DWORD head[2] = {0x80001, 1};
    std::memcpy(block.data(), head, sizeof head);
    std::memcpy(block.data() + 8, u"5551234", 8 * 2);
    EXPECT_EQ(harness->tspi().TSPI_lineDevSpecific(800, line, 0, nullptr, block.data(),
                                                   static_cast<DWORD>(block.size())),
              800);
    const std::string got = sw.ReadUntil("OP:MWI 5551234");
    EXPECT_NE(got.find("OP:MWI 5551234"), std::string::npos) << got;
    LONG result = 1;
    EXPECT_TRUE(harness->WaitForCompletion(800, &result));
    EXPECT_EQ(result, 0);
    // Refused before anything is sent: a number that does not end inside the
    // block, and one with a letter.
    std::vector<BYTE> open_ended(block.begin(), block.end() - 2);
    EXPECT_EQ(harness->tspi().TSPI_lineDevSpecific(801, line, 0, nullptr, open_ended.data(),
                                                   static_cast<DWORD>(open_ended.size())),
              LINEERR_INVALPARAM);
    std::vector<BYTE> letter = block;
    std::memcpy(letter.data() + 8, u"555A234", 8 * 2);
    EXPECT_EQ(harness->tspi().TSPI_lineDevSpecific(802, line, 0, nullptr, letter.data(),
                                                   static_cast<DWORD>(letter.size())),
              LINEERR_INVALPARAM);
    EXPECT_EQ(harness->Close(static_cast<CLine*>(line)), 0);
}

// Pre-seizure through the device-specific request: the wait runs on the
// wheel, at most 5000 ms, and its expiry fails the request and frees the channel.
TEST_F(Calls, APreSeizureWaitsOnTheWheelAndExpires) {
    Start("");
    const struct {
        DWORD timeout;
        int ticks;  // the wait, in ticks of the wheel
    } cases[] = {{20000, 50}, {1000, 10}};
    DRV_REQUESTID req = 700;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.timeout);
        KWtl_CPcmLine* line = OpenInService(kBase, kChan1);
        DWORD block[3] = {0x80006, 1, k.timeout};
        ++req;
        ASSERT_EQ(harness->tspi().TSPI_lineDevSpecific(req, line, 0, nullptr, block, sizeof block),
                  static_cast<LONG>(req));
        EXPECT_EQ(line->GetLineState(), kKWtl_LsPreSeized);
        EXPECT_TRUE(Eventually([&] { return KWhalSim_Get(kChan1).sent != kSentOnHook; }));
        LONG result = 1;
        for (int i = 0; i < k.ticks - 2; ++i) parts->clock_->Tick();
        EXPECT_FALSE(harness->WaitForCompletion(req, &result, std::chrono::milliseconds(20)));
        bool completed = false;
        for (int i = 0; i < 5 && !completed; ++i) {
            parts->clock_->Tick();
            completed = harness->WaitForCompletion(req, &result, std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(completed);
        EXPECT_EQ(result, LINEERR_OPERATIONFAILED);
        EXPECT_TRUE(Eventually([&] { return line->GetLineState() == kKWtl_LsIdle; }));
        EXPECT_TRUE(Eventually([&] { return KWhalSim_Get(kChan1).sent == kSentOnHook; }));
        EXPECT_EQ(harness->Close(static_cast<CLine*>(line)), 0);
    }
}

TEST_F(Calls, RingingWaitsForCallInformationFromTheSwitch) {
    Switch sw;
    ASSERT_FALSE(sw.path().empty());
    Start(sw.path());
    KWtl_CPcmLine* line = OpenInService(kBase, kChan1);  // desk 1, terminal 1
    KWhalSim_SetRxBits(kChan1, 0, 1);
    ASSERT_TRUE(harness->WaitFor([](const std::vector<Record>& rs) {
        for (const Record& r : rs)
            if (r.msg == LINE_NEWCALL) return true;
        return false;
    }));
    EXPECT_EQ(Count(LINE_CALLSTATE), 0u);  // waiting for the call information
    // A direct call: no forwarding number, so the called number is the address's.
    ASSERT_TRUE(sw.Send("\r\nMD0010001D 5551234 \r\n\x19"));
    ASSERT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_OFFERING));
    EXPECT_EQ(Count(LINE_NEWCALL), 1u);
    EXPECT_EQ(CallInfo() & (LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID),
              LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID);
    auto* call = dynamic_cast<KWtl_CCall*>(line->GetActiveCall());
    ASSERT_NE(call, nullptr);
    EXPECT_STREQ(call->calling_dn(), "5551234");
    EXPECT_STREQ(call->called_dn(), "5550100");
    EXPECT_EQ(call->reason(), LINECALLREASON_DIRECT);

    // Ringing alone on the next channel: offered once the 12000 ms wait runs out.
    KWtl_CPcmLine* second = OpenInService(kBase + 1, kChan2);
    KWhalSim_SetRxBits(kChan2, 0, 1);
    ASSERT_TRUE(Eventually([&] {
        auto* c = dynamic_cast<KWtl_CCall*>(second->GetActiveCall());
        return c && c->ring_timer_state() == kKWtl_RingWaitsForPci;
    }));
    for (int i = 0; i < 110; ++i) parts->clock_->Tick();
    EXPECT_FALSE(WaitMsg(kBase + 1, LINE_CALLSTATE, LINECALLSTATE_OFFERING, 1, std::chrono::milliseconds(50)))
        << "offered before 11 s";
    for (int i = 0; i < 20; ++i) parts->clock_->Tick();
    EXPECT_TRUE(WaitMsg(kBase + 1, LINE_CALLSTATE, LINECALLSTATE_OFFERING));
    EXPECT_TRUE(Eventually([&] { return Events().find("event=1073849823") != std::string::npos; }));
    EXPECT_EQ(harness->Close(static_cast<CLine*>(second)), 0);
    EXPECT_EQ(harness->Close(static_cast<CLine*>(line)), 0);
}

TEST_F(Calls, ARedAlarmTakesTheLinesOutAndTheControlLineHearsTheLinkStatus) {
    Start("");
    HDRVLINE ctrl = nullptr;
    ASSERT_EQ(harness->Open(kBase + 4, &ctrl), 0);  // the control link's line
    KWtl_CPcmLine* line = OpenInService(kBase, kChan1);
    ASSERT_EQ(harness->tspi().TSPI_lineSetStatusMessages(
                  static_cast<CLine*>(line), LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE, 0),
              0);
    KWhalSim_SetRxBits(kChan1, 0, 1);
    ASSERT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_OFFERING));

    // Red on the demo span (device 1): status 2 to the control line, the call
    // disconnected, the line out of service.
    KWhalSim_RaiseAlarm(1, 11);
    const auto link_status = [&](DWORD_PTR status) {
        return harness->WaitFor([&](const std::vector<Record>& rs) {
            for (const Record& r : rs)
                if (r.msg == LINE_DEVSPECIFIC && r.param1 == kKWtl_MsgLinkStatus && r.param2 == 1 &&
                    r.param3 == status)
                    return true;
            return false;
        });
    };
    ASSERT_TRUE(link_status(2));
    EXPECT_TRUE(WaitMsg(kBase, LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE));
    EXPECT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED));
    EXPECT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_IDLE));
    // Cleared: status 0, and the line's flag comes back.
    KWhalSim_RaiseAlarm(1, 27);
    ASSERT_TRUE(link_status(0));
    EXPECT_TRUE(WaitMsg(kBase, LINE_LINEDEVSTATE, LINEDEVSTATE_INSERVICE));

    // Link maintenance from the control line: a logout of a link that a line
    // logged in does nothing; once the lines are closed, 1 logs it in and 2 out.
    auto* link = dynamic_cast<KWtl_CLink*>(KWtl_GetProvider()->GetLink(1));
    const auto mainte = [&](DRV_REQUESTID req, DWORD op) {
        DWORD block[3] = {0x80005, op, 1};
        EXPECT_EQ(harness->tspi().TSPI_lineDevSpecific(req, ctrl, 0, nullptr, block, sizeof block),
                  static_cast<LONG>(req));
        LONG result = -1;
        EXPECT_TRUE(harness->WaitForCompletion(req, &result));
        EXPECT_EQ(result, 0) << req;
    };
    mainte(801, 2);
    EXPECT_TRUE(link->IsLoggedIn());
    EXPECT_EQ(harness->Close(static_cast<CLine*>(line)), 0);
    EXPECT_FALSE(link->IsLoggedIn());
    mainte(802, 1);
    EXPECT_TRUE(link->IsLoggedIn());
    EXPECT_FALSE(link->AutoLogout());
    mainte(803, 2);
    EXPECT_FALSE(link->IsLoggedIn());
    EXPECT_EQ(harness->Close(ctrl), 0);
}

TEST_F(Calls, AnAnswerStillCompletesWhenTheCallIsGoneBeforeTheDelayEnds) {
    Start("");
    KWtl_CPcmLine* line = OpenInService(kBase, kChan1);
    KWhalSim_SetRxBits(kChan1, 0, 1);
    ASSERT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_OFFERING));
    CCall* call = NewCall();
    KWtl_GetProvider()->BeginRequest(600);
    Post(kKWtl_EvTapiAnswer, line, call, 600);
    ASSERT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_CONNECTED));
    KWhalSim_SetRxBits(kChan1, 1, 1);
    ASSERT_TRUE(WaitMsg(kBase, LINE_CALLSTATE, LINECALLSTATE_IDLE));
    Post(kKWtl_EvTapiDealloc, line, call, 0);
    ASSERT_TRUE(Eventually([&] { return !KWtl_GetProvider()->IsValidCall(call); }));
    LONG result = -1;
    bool completed = false;
    for (int i = 0; i < 10 && !completed; ++i) {
        parts->clock_->Tick();
        completed = harness->WaitForCompletion(600, &result, std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(completed);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(harness->Close(static_cast<CLine*>(line)), 0);
}

}  // namespace
