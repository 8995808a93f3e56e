// Outgoing calls end to end through the harness: TAPI's lineMakeCall and
// lineDial reach the provider through the TSPI entry points, the media
// process (media_peer.py on the line's pipe) answers the tone and outpulse
// requests with scripted results, and the switch acknowledges the seizure
// through the simulated board's received bits.
#include <gtest/gtest.h>

#include <vector>

#include "tests/tapi_harness/calls/calls_fixture.h"

namespace {

using calls_harness::kBase;
using calls_harness::kChan1;
using calls_harness::kHtCall;
using calls_harness::kSentOffHook;
using calls_harness::kSentOnHook;
using calls_harness::Outgoing;
using qx::tapi::Record;

TEST_F(Outgoing, ACallRunsFromDialToneToConnectedAndDrops) {
    CCall* call = MakeCall(900, u"5551234");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsCallP);
    EXPECT_EQ(Call(call)->GetCallState(), LINECALLSTATE_IDLE);
    // The switch acknowledges the seizure: the channel goes off-hook and the call waits on.
    KWhalSim_SetRxBits(kChan1, 0, 1);
    EXPECT_TRUE(Eventually([] { return KWhalSim_Get(kChan1).sent == kSentOffHook; }));
    EXPECT_EQ(Result(900, std::chrono::milliseconds(100)), -1) << "completed before dial tone";

    // Dial tone: the number with "#", and lineMakeCall completes.
    ASSERT_TRUE(media->Tone(3, 0));
    EXPECT_EQ(media->NextDigits(), "5551234#");
    EXPECT_EQ(Result(900), 0);
    EXPECT_TRUE(WaitState(kBase, LINECALLSTATE_DIALTONE, 0));
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_DIALING, 0));
    EXPECT_EQ(harness->tspi().TSPI_lineDial(901, call, u"1", 0), LINEERR_INVALCALLSTATE);  // dialing

    // Outpulsing done: detection of what follows dialing, proceeding.
    ASSERT_TRUE(media->Pulsed(0));
    EXPECT_EQ(media->Next(), "cptd 0x00fa 30000");
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_PROCEEDING, 0));

    // Automated voice answers: detection ends, connected and active, and the
    // call information reports the device-specific block.
    ASSERT_TRUE(media->Tone(2, 0x12));
    EXPECT_EQ(media->Next(), "cptd 0x0000 0");
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE));
    ASSERT_TRUE(harness->WaitFor([](const std::vector<Record>& rs) { return !CallInfos(rs).empty(); }));
    EXPECT_NE(CallInfos(harness->Records()).back() & LINECALLINFOSTATE_DEVSPECIFIC, 0u);
    EXPECT_EQ(Call(call)->detected_media(), 0x12);

    // lineGetCallInfo: the monitor mode and the media in the device-specific block.
    std::vector<DWORD> buf(256, 0);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = kKWtl_CallInfoFixedBytes;
    ASSERT_EQ(harness->tspi().TSPI_lineGetCallInfo(call, info), LINEERR_STRUCTURETOOSMALL);
    const DWORD needed = info->dwNeededSize;
    info->dwTotalSize = needed - 1;
    EXPECT_EQ(harness->tspi().TSPI_lineGetCallInfo(call, info), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(info->dwNeededSize, needed);
    info->dwTotalSize = needed;
    ASSERT_EQ(harness->tspi().TSPI_lineGetCallInfo(call, info), 0);
    EXPECT_EQ(info->dwOrigin, LINECALLORIGIN_OUTBOUND);
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_ADDRESS);  // the address's agent number
    EXPECT_EQ(info->dwCalledIDFlags, LINECALLPARTYID_ADDRESS);
    EXPECT_EQ(info->dwMonitorMediaModes, LINEMEDIAMODE_AUTOMATEDVOICE);
    ASSERT_EQ(info->dwDevSpecificSize, kKWtl_CallInfoDevSpecificBytes);
    const auto* block = reinterpret_cast<const BYTE*>(info) + info->dwDevSpecificOffset;
    EXPECT_EQ(block[kKWtl_CallInfoDevFlagAt], 1);
    EXPECT_EQ(block[kKWtl_CallInfoDevMediaAt], 0x12);
    const std::u16string called(
        reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(info) + info->dwCalledIDOffset));
    EXPECT_EQ(called, u"5551234");
    EXPECT_EQ(Call(call)->GetAvailFeatures(),
              LINECALLFEATURE_DROP | LINECALLFEATURE_COMPLETETRANSF | LINECALLFEATURE_SETUPTRANSFER);

    DropAndClose(902, call);
}

// A tone other than dial tone while the call waits for it fails the set-up:
// detection off, on-hook, the call gone and the line Idle again.
TEST_F(Outgoing, AnyOtherToneDuringSetUpFailsTheCall) {
    const struct { int cls, mode; } cases[] = {{4, 0x21}, {6, 0x00}, {2, 0x11}};
    DRV_REQUESTID req = 910;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.cls);
        CCall* call = MakeCall(++req, u"5551234");
        ASSERT_NE(call, nullptr);
        ASSERT_TRUE(media->Tone(k.cls, k.mode));
        EXPECT_EQ(media->Next(), "cptd 0x0000 0");  // detection off
        EXPECT_EQ(Result(req), LINEERR_OPERATIONFAILED);
        EXPECT_TRUE(Eventually([&] { return line->GetLineState() == kKWtl_LsIdle; }));
        EXPECT_TRUE(Eventually([&] { return !KWtl_GetProvider()->IsValidCall(call); }));
        EXPECT_EQ(KWhalSim_Get(kChan1).sent, kSentOnHook);
        EXPECT_TRUE(media->Quiet(50));  // nothing is outpulsed
    }
    EXPECT_TRUE(Eventually([&] { return Events().find("event=2147591653") != std::string::npos; }));
}

// What the far end answers after dialing, as call states and modes.
TEST_F(Outgoing, TheToneAfterDialingSetsTheCallState) {
    const struct {
        int cls, mode;
        DWORD state, state_mode;
    } cases[] = {
        {4, 0x21, LINECALLSTATE_BUSY, LINEBUSYMODE_UNKNOWN},
        {4, 0x22, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_REORDER},
        {5, 0x00, LINECALLSTATE_RINGBACK, 0},
        {7, 0x3A, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_NOCIRCUIT},
    };
    DRV_REQUESTID req = 920;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.state);
        const std::size_t seen = Count(LINE_CALLSTATE);
        CCall* call = DialOut(++req, u"5551234", "5551234");
        ASSERT_NE(call, nullptr);
        ASSERT_TRUE(media->Tone(k.cls, k.mode));
        ASSERT_TRUE(harness->WaitFor([&](const std::vector<Record>& rs) {
            std::size_t n = 0;
            for (const Record& r : rs) {
                if (r.kind != Record::kLineEvent || r.msg != LINE_CALLSTATE) continue;
                if (++n > seen && r.param1 == k.state && r.param2 == k.state_mode) return true;
            }
            return false;
        }));
        EXPECT_EQ(Call(call)->GetCallState(), k.state);
        DropAndClose(++req, call);
    }
}

// Without a number the call stays in dial tone until lineDial, which
// outpulses the digits with "#"; a bad number or a call no longer in dial
// tone fails at once.
TEST_F(Outgoing, AnEmptyNumberWaitsInDialToneForLineDial) {
    CCall* call = MakeCall(930, nullptr);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(media->Tone(3, 0));
    EXPECT_EQ(Result(930), 0);
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_DIALTONE, 0));
    EXPECT_TRUE(media->Quiet(100));  // nothing to outpulse
    EXPECT_EQ(Call(call)->GetCallState(), LINECALLSTATE_DIALTONE);
    EXPECT_EQ(Call(call)->GetAvailFeatures(), LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP);

    const struct {
        const char16_t* text;
        LONG rc;
    } refused[] = {
        {u"", LINEERR_INVALADDRESS}, {u"55a1", LINEERR_INVALADDRESS}, {nullptr, LINEERR_INVALPOINTER}};
    for (const auto& k : refused) {
        EXPECT_EQ(harness->tspi().TSPI_lineDial(931, call, k.text, 0), k.rc);
    }
    EXPECT_TRUE(media->Quiet(50));
    ASSERT_EQ(harness->tspi().TSPI_lineDial(932, call, u"5,*9", 0), 932);
    EXPECT_EQ(media->NextDigits(), "5,*9#");
    EXPECT_EQ(Result(932), 0);
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_DIALING, 0));
    EXPECT_EQ(harness->tspi().TSPI_lineDial(933, call, u"1", 0), LINEERR_INVALCALLSTATE);
    ASSERT_TRUE(media->Pulsed(0));
    EXPECT_EQ(media->Next(), "cptd 0x00fa 30000");
    ASSERT_TRUE(WaitState(kBase, LINECALLSTATE_PROCEEDING, 0));
    DropAndClose(934, call);
}

// lineMakeCall's checks through the entry point: each refusal leaves the
// line Idle and writes nothing to the media process; an accepted call takes
// voice and interactive voice for modes 0 and waits for dial tone.
TEST_F(Outgoing, TheCallParametersAreChecked) {
    const auto params = [](DWORD flags, DWORD bearer, DWORD media, DWORD address) {
        LINECALLPARAMS p{};
        p.dwTotalSize = sizeof p;
        p.dwCallParamFlags = flags;
        p.dwBearerMode = bearer;
        p.dwMediaMode = media;
        p.dwAddressID = address;
        return p;
    };
    constexpr DWORD kIdle = LINECALLPARAMFLAGS_IDLE;
    LINECALLPARAMS short_params = params(kIdle, 0, 0, 0);
    short_params.dwTotalSize = sizeof(LINECALLPARAMS) - 1;
    const struct {
        const char* what;
        const char16_t* dest;
        LINECALLPARAMS p;
        LONG rc;
    } refused[] = {
        {"no idle flag", u"5551234", params(0, 0, 0, 0), LINEERR_INVALCALLPARAMS},
        {"no idle flag, all else valid", u"5551234",
         params(0, LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE, 0), LINEERR_INVALCALLPARAMS},
        {"media mode 0x40", u"5551234", params(kIdle, 0, 0x40, 0), LINEERR_INVALMEDIAMODE},
        {"bearer mode data", u"5551234", params(kIdle, 0x10, 0, 0), LINEERR_INVALBEARERMODE},
        {"address 1 of 1", u"5551234", params(kIdle, 0, 0, 1), LINEERR_INVALADDRESSID},
        {"parameters one byte short", u"5551234", short_params, LINEERR_INVALCALLPARAMS},
        {"empty number", u"", params(kIdle, 0, 0, 0), LINEERR_INVALADDRESS},
        {"a letter", u"555A234", params(kIdle, 0, 0, 0), LINEERR_INVALADDRESS},
    };
    DRV_REQUESTID req = 980;
    for (const auto& k : refused) {
        SCOPED_TRACE(k.what);
        HDRVCALL hd = nullptr;
        EXPECT_EQ(harness->tspi().TSPI_lineMakeCall(++req, line, kHtCall, &hd, k.dest, 1, &k.p), k.rc);
        EXPECT_EQ(hd, nullptr);
        EXPECT_EQ(line->GetLineState(), kKWtl_LsIdle);
    }
    EXPECT_TRUE(media->Quiet(50));
    EXPECT_EQ(KWhalSim_Get(kChan1).sent, kSentOnHook);

    // Accepted: modes 0 become voice and interactive voice; pauses, stars and hashes are digits.
    const LINECALLPARAMS zero = params(kIdle, 0, 0, 0);
    HDRVCALL hd = nullptr;
    ASSERT_EQ(harness->tspi().TSPI_lineMakeCall(990, line, kHtCall, &hd, u"9,*5#", 1, &zero), 990);
    EXPECT_EQ(media->Next(), "cptd 0x0024 30000");
    auto* call = Call(static_cast<CCall*>(hd));
    ASSERT_NE(call, nullptr);
    EXPECT_STREQ(call->called_dn(), "9,*5#");
    std::vector<DWORD> buf(256, 0);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = static_cast<DWORD>(buf.size() * sizeof(DWORD));
    ASSERT_EQ(harness->tspi().TSPI_lineGetCallInfo(call, info), 0);
    EXPECT_EQ(info->dwBearerMode, LINEBEARERMODE_VOICE);
    EXPECT_EQ(info->dwMediaMode, LINEMEDIAMODE_INTERACTIVEVOICE);
    EXPECT_EQ(harness->tspi().TSPI_lineMakeCall(991, line, kHtCall, &hd, u"1", 1, nullptr),
              LINEERR_INVALLINESTATE);
    ASSERT_TRUE(media->Tone(6, 0));
    EXPECT_EQ(media->Next(), "cptd 0x0000 0");
    EXPECT_EQ(Result(990), LINEERR_OPERATIONFAILED);
    EXPECT_TRUE(Eventually([&] { return line->GetLineState() == kKWtl_LsIdle; }));
}

}  // namespace
