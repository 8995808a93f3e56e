// The line's own requests end to end through the harness: pre-seizure with
// the switch's acknowledgement through the board's received bits, releasing
// it, timeslot connections and message waiting, through TSPI_lineDevSpecific.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/tapi_harness/calls/calls_fixture.h"

namespace {

using calls_harness::Calls;
using calls_harness::kBase;
using calls_harness::kChan1;
using calls_harness::kSentOffHook;
using calls_harness::kSentOnHook;
using calls_harness::kSentSeize;
using calls_harness::Outgoing;
using calls_harness::Switch;
using qx::tapi::Record;

class Requests : public Outgoing {
  protected:
    static std::uint16_t Sent() { return KWhalSim_Get(kChan1).sent; }
    // The line operation of word 1 "op" with word 2 "value" (0x80006).
    LONG LineOp(DRV_REQUESTID req, DWORD op, DWORD value) {
        DWORD block[3] = {0x80006, op, value};
        return harness->tspi().TSPI_lineDevSpecific(req, line, 0, nullptr, block, sizeof block);
    }
    std::size_t Completions(DRV_REQUESTID req) {
        std::size_t n = 0;
        for (const Record& r : harness->Records()) n += r.kind == Record::kCompletion && r.request == req;
        return n;
    }
    // The far end's bits without waiting for the provider: for changes that
    // post nothing, while a seizure wait runs (a settling request would end it).
    static void SetBits(int a, int b) { KWhalSim_SetRxBits(kChan1, a, b); }
};

TEST_F(Requests, ASeizureCompletesAtTheAcknowledgementAndIsReleased) {
    ASSERT_EQ(LineOp(1100, 1, 1000), 1100);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsPreSeized);
    EXPECT_EQ(Sent(), kSentSeize);
    EXPECT_EQ(LineOp(1101, 2, 0), LINEERR_INVALLINESTATE);  // not acknowledged yet
    EXPECT_EQ(LineOp(1102, 3, 0), LINEERR_OPERATIONUNAVAIL);
    FarEnd(0, 1);
    EXPECT_EQ(Result(1100), 0);
    EXPECT_EQ(Sent(), kSentOffHook);
    // The wait ended with the acknowledgement: nothing expires afterwards.
    for (int i = 0; i < 15; ++i) parts->clock_->Tick();
    Settle();
    EXPECT_EQ(Completions(1100), 1u);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsPreSeized);

    // Released: answered before the request returns.
    ASSERT_EQ(LineOp(1103, 2, 0), 1103);
    EXPECT_EQ(Result(1103, std::chrono::milliseconds(0)), 0);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(Sent(), kSentOnHook);
    FarEnd(1, 1);

    // A channel that reports off-hook (14) is not seized again: on-hook, logged, Idle.
    ASSERT_EQ(LineOp(1104, 1, 1000), 1104);
    FarEnd(0, 1);
    EXPECT_EQ(Result(1104), 0);
    EXPECT_EQ(LineOp(1105, 1, 1000), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(Sent(), kSentOnHook);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsIdle);
    EXPECT_TRUE(
        Eventually([&] { return Events().find("Failed to seize channel (not idle)") != std::string::npos; }));
    FarEnd(1, 1);
}

// A channel the switch already holds seized completes a second seizure at
// once; the first one's wait still expires on the wheel, on-hook and Idle.
TEST_F(Requests, AnAlreadySeizedChannelCompletesAtOnce) {
    ASSERT_EQ(LineOp(1110, 1, 1000), 1110);
    SetBits(0, 0);  // neither change is a signalling event on a seized channel
    SetBits(0, 1);
    ASSERT_EQ(LineOp(1111, 1, 1000), 1111);
    EXPECT_EQ(Result(1111, std::chrono::milliseconds(0)), 0);
    EXPECT_EQ(Sent(), kSentSeize);
    EXPECT_EQ(TickUntilCompleted(1110, 15), LINEERR_OPERATIONFAILED);
    EXPECT_TRUE(Eventually([&] { return line->GetLineState() == kKWtl_LsIdle; }));
    EXPECT_EQ(Sent(), kSentOnHook);
}

// Seizure is refused with a call on the line and on an alarmed link.
TEST_F(Requests, NoSeizureDuringACallOrOnAnAlarmedLink) {
    CCall* call = MakeCall(1121, u"5551234");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsCallP);
    EXPECT_EQ(LineOp(1122, 1, 1000), LINEERR_INVALLINESTATE);
    EXPECT_EQ(LineOp(1123, 2, 0), LINEERR_INVALLINESTATE);
    ASSERT_TRUE(media->Tone(6, 0));  // no dial tone: the call fails and the line is Idle again
    EXPECT_EQ(media->Next(), "cptd 0x0000 0");
    EXPECT_EQ(Result(1121), LINEERR_OPERATIONFAILED);
    EXPECT_TRUE(Eventually([&] { return line->GetLineState() == kKWtl_LsIdle; }));
    auto* link = dynamic_cast<KWtl_CLink*>(KWtl_GetProvider()->GetLink(1));
    ASSERT_NE(link, nullptr);
    KWhalSim_RaiseAlarm(1, 11);
    ASSERT_TRUE(Eventually([&] { return link->IsAlarmed(); }));
    EXPECT_EQ(LineOp(1120, 1, 1000), LINEERR_INVALLINESTATE);
    KWhalSim_RaiseAlarm(1, 27);
    ASSERT_TRUE(Eventually([&] { return !link->IsAlarmed(); }));
}

// Timeslots: the receive connection on the board, the transmit slot written
// into the caller's block before the request returns.
TEST_F(Requests, TimeslotConnections) {
    DWORD make[3] = {0x80002, 2, 17};
    ASSERT_EQ(harness->tspi().TSPI_lineDevSpecific(1130, line, 0, nullptr, make, sizeof make), 1130);
    EXPECT_EQ(Result(1130), 0);
    EXPECT_EQ(KWhalSim_Get(kChan1).listen, 17);
    DWORD tx[3] = {0x80002, 5, 0xFFFFFFFF};
    ASSERT_EQ(harness->tspi().TSPI_lineDevSpecific(1131, line, 0, nullptr, tx, sizeof tx), 1131);
    EXPECT_EQ(Result(1131, std::chrono::milliseconds(0)), 0);
    EXPECT_EQ(tx[2], static_cast<DWORD>(KWhalSim_Get(kChan1).tx_timeslot));
    DWORD free_conn[2] = {0x80002, 4};
    ASSERT_EQ(harness->tspi().TSPI_lineDevSpecific(1132, line, 0, nullptr, free_conn, sizeof free_conn),
              1132);
    EXPECT_EQ(Result(1132), 0);
    EXPECT_EQ(KWhalSim_Get(kChan1).listen, -1);
    EXPECT_EQ(Sent(), kSentOnHook);  // a line logged in at the switch goes on-hook with its media
}

// Message waiting on a link without SMDI is unavailable.
class RequestsWithoutSmdi : public Requests {
  protected:
    void Site() override { ASSERT_TRUE(Sql("UPDATE KWHalT1Link SET transportid = 9 WHERE t1llinkid = 1")); }
};

TEST_F(RequestsWithoutSmdi, MessageWaitingIsUnavailable) {
    std::vector<BYTE> block(8 + 8 * 2, 0);
    const DWORD head[2] = {0x80001, 1};
    std::memcpy(block.data(), head, sizeof head);
    std::memcpy(block.data() + 8, u"5551234", 8 * 2);
    EXPECT_EQ(harness->tspi().TSPI_lineDevSpecific(1140, line, 0, nullptr, block.data(),
                                                   static_cast<DWORD>(block.size())),
              LINEERR_OPERATIONUNAVAIL);
}

}  // namespace
