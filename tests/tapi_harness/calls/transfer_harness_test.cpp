// Transfers end to end through the harness: lineSetupTransfer, lineDial on
// the consultation call, lineCompleteTransfer, lineUnhold and the drops of
// the consultation call, with the hook flashes on the simulated board, their
// completions played as the board's dial completions, and the media process
// answering the dial-tone waits.
#include <gtest/gtest.h>

#include <vector>

#include "tests/tapi_harness/calls/calls_fixture.h"

namespace {

using calls_harness::kBase;
using calls_harness::kChan1;
using calls_harness::kHtCall;
using calls_harness::kSentOnHook;
using calls_harness::Outgoing;
using qx::tapi::Record;

const auto kHtConsult = reinterpret_cast<HTAPICALL>(std::uintptr_t{0x3000});

class Transfer : public Outgoing {
  protected:
    // Sets up a transfer of the connected "first": the flash, the call held
    // pending transfer, the dial-tone wait of the consultation call after the
    // flash completes. The consultation call, or null.
    CCall* SetupTransfer(DRV_REQUESTID req, CCall* first) {
        const std::size_t flashes = Flashes(kChan1);
        HDRVCALL hd = nullptr;
        EXPECT_EQ(harness->tspi().TSPI_lineSetupTransfer(req, first, kHtConsult, &hd, nullptr),
                  static_cast<LONG>(req));
        if (!hd) return nullptr;
        EXPECT_TRUE(WaitState(kBase, LINECALLSTATE_ONHOLDPENDTRANSFER, 0, kHtCall));
        // The state is set after the flash (a second transfer finds the first one's report).
        EXPECT_TRUE(
            Eventually([&] { return Call(first)->GetCallState() == LINECALLSTATE_ONHOLDPENDTRANSFER; }));
        EXPECT_EQ(Flashes(kChan1), flashes + 1);
        EXPECT_EQ(Call(first)->GetAvailFeatures(), LINECALLFEATURE_DROP | LINECALLFEATURE_UNHOLD);
        EXPECT_EQ(Result(req, std::chrono::milliseconds(50)), -1) << "completed before the flash did";
        KWhalSim_CompleteDial(kChan1);
        EXPECT_EQ(media->Next(), "cptd 0x0004 10000");
        return static_cast<CCall*>(hd);
    }
    LONG CompleteTransfer(DRV_REQUESTID req, CCall* first, CCall* consult,
                          DWORD mode = LINETRANSFERMODE_TRANSFER) {
        return harness->tspi().TSPI_lineCompleteTransfer(req, first, consult, nullptr, nullptr, mode);
    }
};

TEST_F(Transfer, TheConsultationCallDialsAndTheTransferCompletes) {
    CCall* first = Connect(940);
    ASSERT_NE(first, nullptr);
    CCall* consult = SetupTransfer(941, first);
    ASSERT_NE(consult, nullptr);
    EXPECT_EQ(CompleteTransfer(942, first, consult), LINEERR_INVALCALLSTATE);  // still waiting
    ASSERT_TRUE(media->Tone(3, 0));
    EXPECT_EQ(Result(941), 0);
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_DIALTONE, 0, kHtConsult));
    // The consultation call has no numbers yet: caller and called unknown,
    // connected and redirecting the address's.
    std::vector<DWORD> buf(256, 0);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = static_cast<DWORD>(buf.size() * sizeof(DWORD));
    ASSERT_EQ(harness->tspi().TSPI_lineGetCallInfo(consult, info), 0);
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_UNKNOWN);
    EXPECT_EQ(info->dwCalledIDFlags, LINECALLPARTYID_UNKNOWN);
    EXPECT_EQ(info->dwConnectedIDFlags, LINECALLPARTYID_ADDRESS);
    EXPECT_EQ(info->dwRedirectingIDFlags, LINECALLPARTYID_ADDRESS);
    EXPECT_EQ(info->dwDevSpecificSize, 0u);
    // Refused: a consultation call in dial tone, a conference, the wrong call.
    EXPECT_EQ(CompleteTransfer(943, first, consult), LINEERR_INVALCALLSTATE);
    EXPECT_EQ(CompleteTransfer(944, first, consult, LINETRANSFERMODE_CONFERENCE), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(CompleteTransfer(945, consult, first), LINEERR_INVALCALLSTATE);

    ASSERT_EQ(harness->tspi().TSPI_lineDial(946, consult, u"200", 0), 946);
    EXPECT_EQ(media->NextDigits(), "200#");
    EXPECT_EQ(Result(946), 0);
    ASSERT_TRUE(media->Pulsed(0));
    EXPECT_EQ(media->Next(), "cptd 0x00fa 30000");
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_PROCEEDING, 0, kHtConsult));

    ASSERT_EQ(CompleteTransfer(947, first, consult), 947);
    EXPECT_EQ(Result(947), 0);
    EXPECT_EQ(media->Next(), "cptd 0x0000 0");
    EXPECT_TRUE(WaitState(kBase, LINECALLSTATE_IDLE, 0, kHtCall));
    EXPECT_TRUE(WaitState(kBase, LINECALLSTATE_IDLE, 0, kHtConsult));
    EXPECT_EQ(KWhalSim_Get(kChan1).sent, kSentOnHook);
    EXPECT_EQ(harness->tspi().TSPI_lineCloseCall(consult), 0);
    EXPECT_EQ(harness->tspi().TSPI_lineCloseCall(first), 0);
    EXPECT_TRUE(Eventually([&] {
        return !KWtl_GetProvider()->IsValidCall(first) && !KWtl_GetProvider()->IsValidCall(consult);
    }));
    EXPECT_TRUE(Eventually([&] { return line->GetLineState() == kKWtl_LsIdle; }));
}

// A consultation call that stops before it dials: in dial tone, or in state
// unknown when it heard none (which does not fail the set-up). Its drop
// flashes once and completes when the flash does; lineUnhold then brings the
// first call back, whose far end can hang up.
TEST_F(Transfer, ADropBeforeDialingFlashesOnceAndUnholdReconnects) {
    CCall* first = Connect(950);
    ASSERT_NE(first, nullptr);
    // lineUnhold of a connected call that has no transfer: completed before it returns.
    ASSERT_EQ(harness->tspi().TSPI_lineUnhold(951, first), 951);
    EXPECT_EQ(Result(951, std::chrono::milliseconds(0)), 0);

    const struct {
        int cls, mode;
        DWORD state;
    } cases[] = {{3, 0x00, LINECALLSTATE_DIALTONE}, {4, 0x21, LINECALLSTATE_UNKNOWN}};
    DRV_REQUESTID req = 960;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.state);
        const DRV_REQUESTID setup = ++req;
        CCall* consult = SetupTransfer(setup, first);
        ASSERT_NE(consult, nullptr);
        ASSERT_TRUE(media->Tone(k.cls, k.mode));
        EXPECT_EQ(Result(setup), 0);
        ASSERT_TRUE(Eventually([&] { return Call(consult)->GetCallState() == k.state; }));

        const std::size_t flashes = Flashes(kChan1);
        const DRV_REQUESTID drop = ++req;
        ASSERT_EQ(harness->tspi().TSPI_lineDrop(drop, consult, nullptr, 0), static_cast<LONG>(drop));
        EXPECT_TRUE(Eventually([&] { return Call(consult)->GetCallState() == LINECALLSTATE_IDLE; }));
        EXPECT_EQ(Flashes(kChan1), flashes + 1);
        EXPECT_EQ(Result(drop, std::chrono::milliseconds(50)), -1) << "completed before the flash did";
        KWhalSim_CompleteDial(kChan1);
        EXPECT_EQ(Result(drop), 0);
        EXPECT_EQ(Flashes(kChan1), flashes + 1);

        const DRV_REQUESTID unhold = ++req;
        ASSERT_EQ(harness->tspi().TSPI_lineUnhold(unhold, first), static_cast<LONG>(unhold));
        EXPECT_EQ(media->Next(), "cptd 0x8000 0");
        EXPECT_EQ(Result(unhold), 0);
        EXPECT_EQ(Call(first)->GetCallState(), LINECALLSTATE_CONNECTED);
        EXPECT_EQ(harness->tspi().TSPI_lineCloseCall(consult), 0);
        EXPECT_TRUE(Eventually([&] { return !KWtl_GetProvider()->IsValidCall(consult); }));
    }
    // Dial tone heard on the connected call: the far end has gone.
    ASSERT_TRUE(media->Tone(3, 0));
    EXPECT_TRUE(WaitState(kBase, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL, kHtCall));
    EXPECT_EQ(harness->tspi().TSPI_lineCloseCall(first), 0);
    EXPECT_TRUE(Eventually([&] { return !KWtl_GetProvider()->IsValidCall(first); }));
}

// A consultation call dropped after it rang: it joins a conference, flashes
// twice, and the drop completes through the 400 ms delayed reply on the wheel.
TEST_F(Transfer, ADropAfterRingingFlashesTwiceAndRepliesAfterTheDelay) {
    CCall* first = Connect(970);
    ASSERT_NE(first, nullptr);
    CCall* consult = SetupTransfer(971, first);
    ASSERT_NE(consult, nullptr);
    ASSERT_TRUE(media->Tone(3, 0));
    EXPECT_EQ(Result(971), 0);
    ASSERT_EQ(harness->tspi().TSPI_lineDial(972, consult, u"200", 0), 972);
    EXPECT_EQ(media->NextDigits(), "200#");
    ASSERT_TRUE(media->Pulsed(0));
    EXPECT_EQ(media->Next(), "cptd 0x00fa 30000");
    ASSERT_TRUE(media->Tone(5, 0));
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_RINGBACK, 0, kHtConsult));
    EXPECT_EQ(Call(consult)->GetAvailFeatures(), LINECALLFEATURE_DROP | LINECALLFEATURE_COMPLETETRANSF);

    const std::size_t flashes = Flashes(kChan1);
    ASSERT_EQ(harness->tspi().TSPI_lineDrop(973, consult, nullptr, 0), 973);
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_CONFERENCED, 0, kHtConsult));
    EXPECT_EQ(Flashes(kChan1), flashes + 1);
    KWhalSim_CompleteDial(kChan1);
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_IDLE, 0, kHtConsult));
    EXPECT_EQ(Flashes(kChan1), flashes + 2);
    for (int i = 0; i < 3; ++i) {
        parts->clock_->Tick();
        EXPECT_EQ(Result(973, std::chrono::milliseconds(20)), -1) << "before 400 ms";
    }
    EXPECT_EQ(TickUntilCompleted(973, 5), 0);
    EXPECT_EQ(harness->tspi().TSPI_lineCloseCall(consult), 0);
    EXPECT_EQ(harness->tspi().TSPI_lineCloseCall(first), 0);
    EXPECT_TRUE(Eventually([&] {
        return !KWtl_GetProvider()->IsValidCall(first) && !KWtl_GetProvider()->IsValidCall(consult);
    }));
}

}  // namespace
