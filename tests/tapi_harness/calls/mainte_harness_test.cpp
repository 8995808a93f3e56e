// Line maintenance end to end through the harness: lineSetLineDevStatus logs
// the channel in or out at the switch. The wheel turns by hand through the
// re-synchronisation steps and the random delay (the seed pinned), the switch
// acknowledges seizures and goes idle through the board's received bits, and
// the media process gives the dial tone, the outpulse result and the
// confirmation.
#include <gtest/gtest.h>

#include <string>

#include "telephony/config/kwtl_cdb.h"
#include "telephony/random.h"
#include "tests/tapi_harness/calls/calls_fixture.h"

namespace {

using calls_harness::Calls;
using calls_harness::kBase;
using calls_harness::kChan1;
using calls_harness::kSentOffHook;
using calls_harness::kSentOnHook;
using calls_harness::kSentSeize;
using calls_harness::Outgoing;
using qx::tapi::Record;

constexpr std::uint32_t kSeed = 7;

// The ticks after which the wheel gives a timer of "ms" armed between two ticks.
std::uint32_t WheelTicks(std::uint32_t ms) {
    return 2 + (ms - 1) / kKWtl_TimerTickMs;
}

class Mainte : public Outgoing {
  protected:
    void SetUp() override {
        KWtl_SeedRandomForTesting(kSeed);
        Outgoing::SetUp();
    }
    static std::uint16_t Sent() { return KWhalSim_Get(kChan1).sent; }
    LONG SetInService(DRV_REQUESTID req, bool in_service) {
        return harness->tspi().TSPI_lineSetLineDevStatus(req, line, LINEDEVSTATUSFLAGS_INSERVICE,
                                                         in_service ? 1 : 0);
    }
    // A maintenance operation with a code up to the dial-tone wait: the
    // re-synchronisation seizes the idle channel and the switch acknowledges;
    // after the random delay the first seizure attempt finds the channel
    // off-hook and puts it on-hook; the switch goes idle (a far-end
    // disconnect), the second attempt seizes and the switch acknowledges.
    // Returns the ticks from the acknowledgement to the first attempt.
    int ToDialTone(DRV_REQUESTID req, bool in_service) {
        EXPECT_EQ(SetInService(req, in_service), static_cast<LONG>(req));
        EXPECT_EQ(line->GetLineState(), kKWtl_LsMaint);
        EXPECT_GT(TickUntil([] { return Sent() == kSentSeize; }, 40), 0);
        FarEnd(0, 1);
        EXPECT_EQ(Sent(), kSentOffHook);
        const int ticks = TickUntil([] { return Sent() == kSentOnHook; }, 200);
        EXPECT_GT(ticks, 0);
        FarEnd(1, 1);
        EXPECT_TRUE(Eventually([] { return Sent() == kSentSeize; }));
        FarEnd(0, 1);
        EXPECT_EQ(media->Next(), "cptd 0x0024 7500");
        EXPECT_EQ(line->MainteSubState(), kKWtl_MaintDialTone);
        return ticks;
    }
    // Dial tone, the code outpulsed, its result, and the confirmation wait.
    std::string Outpulse() {
        EXPECT_TRUE(media->Tone(3, 0));
        const std::string digits = media->NextDigits();
        EXPECT_TRUE(media->Pulsed(0));
        EXPECT_EQ(media->Next(), "cptd 0x00ea 5000");
        return digits;
    }
    // A pre-seizure request (0x80006, word 1 = 1).
    LONG Seize(DRV_REQUESTID req) {
        DWORD block[3] = {0x80006, 1, 1000};
        return harness->tspi().TSPI_lineDevSpecific(req, line, 0, nullptr, block, sizeof block);
    }
    // The switch goes idle again after an operation ended.
    void FarEndIdle() { FarEnd(1, 1); }
};

TEST_F(Mainte, LoggingInAndOutOutpulsesTheCodesAfterARandomDelay) {
    const int first = ToDialTone(1001, true);
    EXPECT_EQ(Outpulse(), "*11,,5550100#");
    ASSERT_TRUE(media->Tone(8, 0));  // confirmation tone
    EXPECT_EQ(media->Next(), "cptd 0x0000 0");
    EXPECT_EQ(Result(1001), 0);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(line->GetLineRemoteInSv(), 1);
    EXPECT_EQ(Sent(), kSentOnHook);
    FarEndIdle();

    // Logging out sends the logout code alone; voice for a confirmation warns and succeeds.
    const int second = ToDialTone(1002, false);
    EXPECT_EQ(Outpulse(), "*12");
    ASSERT_TRUE(media->Tone(2, 0x11));
    EXPECT_EQ(Result(1002), 0);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsOutOfService);
    EXPECT_EQ(line->GetLineRemoteInSv(), 0);
    EXPECT_TRUE(Eventually([&] { return Events().find("Voice Detected") != std::string::npos; }));

    // The delays are the pinned generator's first two draws: whole seconds
    // from 3 to 15, waited on the wheel after the 250 ms step before them.
    KWtl_SeedRandomForTesting(kSeed);
    for (const int ticks : {first, second}) {
        const std::uint32_t delay =
            KWtl_RandomInRange(kKWtl_MaintDelayMinMs, kKWtl_MaintDelayMaxMs, kKWtl_MaintDelayStepMs);
        SCOPED_TRACE(delay);
        EXPECT_EQ(delay % 1000, 0u);
        EXPECT_GE(delay, 3000u);
        EXPECT_LE(delay, 15000u);
        EXPECT_EQ(static_cast<std::uint32_t>(ticks), WheelTicks(kKWtl_MaintStepMs) + WheelTicks(delay));
    }
}

// Failures after the seizure: each leaves the line out of service with the
// channel seized (busy to the switch) and names its source; a line out of
// service after a failure takes the next operation.
TEST_F(Mainte, FailuresAfterTheSeizureTakeTheLineOutOfService) {
    const struct {
        const char* what;
        int source;
    } cases[] = {{"far end gone in the dial-tone wait", 4081},
                 {"a tone while outpulsing", 3527},
                 {"special information for a confirmation", 3893},
                 {"busy for a confirmation", 0}};
    DRV_REQUESTID req = 1010;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ++req;
        ToDialTone(req, true);
        EXPECT_EQ(Seize(req + 100), LINEERR_INVALLINESTATE);  // in maintenance
        if (k.source == 4081) {
            FarEnd(1, 1);
        } else if (k.source == 3527) {
            ASSERT_TRUE(media->Tone(3, 0));
            EXPECT_EQ(media->NextDigits(), "*11,,5550100#");
            ASSERT_TRUE(media->Tone(3, 0));
        } else {
            Outpulse();
            ASSERT_TRUE(media->Tone(k.source ? 7 : 4, k.source ? 0x3A : 0x21));
        }
        EXPECT_EQ(Result(req), k.source ? LINEERR_OPERATIONFAILED : 0);
        if (k.source) {
            EXPECT_EQ(line->GetLineState(), kKWtl_LsOutOfService);
            EXPECT_EQ(Sent(), kSentSeize);
            EXPECT_EQ(Seize(req + 200), LINEERR_INVALLINESTATE);  // out of service
            const std::string source = "Source=" + std::to_string(k.source);
            EXPECT_TRUE(Eventually([&] { return Events().find(source) != std::string::npos; })) << Events();
        } else {
            EXPECT_EQ(line->GetLineState(), kKWtl_LsIdle);
            EXPECT_TRUE(Eventually([&] { return Events().find("Busy Tone Detected") != std::string::npos; }));
        }
        EXPECT_EQ(media->Next(), "cptd 0x0000 0");
        FarEndIdle();
    }
}

// A channel that never idles: the re-synchronisation gives up at its 51st
// step, after 50 on-hook attempts two seconds apart.
TEST_F(Mainte, AChannelThatNeverIdlesFailsAtTheFiftyFirstStep) {
    FarEnd(1, 0);  // neither idle nor seized, and no signalling event
    const int bits = KWhalSim_Calls("KWhal_stiSetSignalBit");
    ASSERT_EQ(SetInService(1020, true), 1020);
    const int ticks = TickUntil([&] { return Result(1020, std::chrono::milliseconds(0)) != -1; }, 1200);
    ASSERT_GT(ticks, 0);
    EXPECT_GT(ticks, 50 * 20);  // 50 steps of 2000 ms
    EXPECT_EQ(Result(1020), LINEERR_OPERATIONFAILED);
    // Off-hook first, 50 on-hooks, then the failure's on-hook and seizure.
    EXPECT_EQ(KWhalSim_Calls("KWhal_stiSetSignalBit") - bits, 1 + 50 + 2);
    EXPECT_TRUE(Eventually([&] { return Events().find("Source=3274") != std::string::npos; }));
    EXPECT_EQ(line->GetLineState(), kKWtl_LsOutOfService);
}

// A switch that keeps the channel busy: the third seizure attempt fails.
TEST_F(Mainte, TheThirdSeizureAttemptFails) {
    ASSERT_EQ(SetInService(1030, true), 1030);
    ASSERT_GT(TickUntil([] { return Sent() == kSentSeize; }, 40), 0);
    FarEnd(0, 1);
    ASSERT_EQ(Sent(), kSentOffHook);
    ASSERT_GT(TickUntil([] { return Sent() == kSentOnHook; }, 200), 0);  // the first attempt
    // The switch stays off-hook; each far-end disconnect brings another attempt.
    Post(kKWtl_EvFarEndDisconnect, line, nullptr, 0);
    Settle();
    EXPECT_EQ(Result(1030, std::chrono::milliseconds(0)), -1);
    Post(kKWtl_EvFarEndDisconnect, line, nullptr, 0);
    EXPECT_EQ(Result(1030), LINEERR_OPERATIONFAILED);
    EXPECT_TRUE(Eventually([&] { return Events().find("retries exceeded (3)") != std::string::npos; }));
    EXPECT_NE(Events().find("Source=3115"), std::string::npos);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsOutOfService);
}

// The longest code and number the configuration holds (its fields keep 31
// and 33 characters) go out whole in one request, well past the 36 bytes a
// fixed buffer would have kept.
const std::string kLongCode(kKWtl_CodeChars - 1, '7');
const std::string kLongGroup(kKWtl_DnChars - 1, '5');

class MainteLongCodes : public Mainte {
  protected:
    void Site() override {
        ASSERT_TRUE(Sql("UPDATE KWHalT1Channel SET logincode = '" + kLongCode + "', groupdn = '" +
                        kLongGroup + "' WHERE channelid = 1"));
    }
};

TEST_F(MainteLongCodes, TheLoginTextIsNeverCut) {
    ToDialTone(1040, true);
    EXPECT_EQ(Outpulse(), kLongCode + ",," + kLongGroup + "#");
    ASSERT_TRUE(media->Tone(8, 0));
    EXPECT_EQ(Result(1040), 0);
}

// Without a usable code only the service state changes: into service at
// once; out of service after the switch acknowledges the seizure, which
// keeps the channel busy. A code that is no dial string is logged and counts as none.
class MainteWithoutCode : public Mainte {
  protected:
    void Site() override {
        ASSERT_TRUE(Sql("UPDATE KWHalT1Channel SET logincode = '*1A' WHERE channelid = 1"));
    }
};

TEST_F(MainteWithoutCode, OnlyTheServiceStateChanges) {
    ASSERT_EQ(harness->tspi().TSPI_lineSetStatusMessages(
                  line, LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE, 0),
              0);
    ASSERT_EQ(SetInService(1050, false), 1050);
    EXPECT_EQ(media->Next(), "cptd 0x0000 0");
    EXPECT_TRUE(Eventually([] { return Sent() == kSentSeize; }));
    EXPECT_EQ(Result(1050, std::chrono::milliseconds(50)), -1) << "completed before the acknowledgement";
    FarEnd(0, 1);
    EXPECT_EQ(Result(1050), 0);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsOutOfService);
    EXPECT_EQ(Sent(), kSentOffHook);
    EXPECT_TRUE(WaitMsg(kBase, LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE));

    ASSERT_EQ(SetInService(1051, true), 1051);
    EXPECT_EQ(Result(1051, std::chrono::milliseconds(0)), 0);
    EXPECT_EQ(line->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(Sent(), kSentOnHook);
    EXPECT_TRUE(WaitMsg(kBase, LINE_LINEDEVSTATE, LINEDEVSTATE_INSERVICE));
    EXPECT_EQ(media->Next(), "cptd 0x0000 0");
    // 0x8001A5B4: the code that is no dial string, once an operation.
    EXPECT_TRUE(Eventually([&] { return Events().find("event=2147591604") != std::string::npos; }));
}

}  // namespace
