#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/kwhal/kwhal.h"
#include "platform/kwhal/kwhal_sim.h"
#include "telephony/trunk/trk_ss.h"
#include "telephony/trunk/trk_test_util.h"

namespace {

using namespace trk_test;

// Waits (bounded) until "pred" holds.
template <class P>
bool Eventually(P pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

class TrkSS : public testing::Test {
  protected:
    void SetUp() override {
        KWhalSim_Reset();
        KWtl_SetTrkBoardWaitForTesting(100);
        ASSERT_TRUE(KWhalSim_Configure(BoardText(1, "T1", 4) + BoardText(2, "T1", 2)));
        cfg = std::make_shared<TableConfig>();
        AddLink(*cfg, 1, 1, 4);
        AddLink(*cfg, 2, 2, 2);
    }
    void TearDown() override {
        KWtl_TrkSSEnd();
        KWtl_SetTrkThreadStopWaitForTesting(kKWtl_TrkThreadStopMs);
        KWtl_SetTrkBoardWaitForTesting(kKWtl_TrkSleepMs);
        KWhalSim_HoldWait(false);
    }
    DWORD Begin(WORD links = 2) {
        KWtl_TrkSSOptions o;
        o.config = cfg;
        o.post = [this](const KWtl_Event& ev) { sink.Post(ev); };
        o.find_line = [this](DWORD id) -> CLine* {
            for (TrkLine* l : {&line1, &line2, &line5})
                if (l->GetLineId() == id) return l;
            return nullptr;
        };
        return KWtl_TrkSSBegin(links, 1, o);
    }

    qx::testing::TempRoot root;
    std::shared_ptr<TableConfig> cfg;
    Sink sink;
    TestLink link;
    TrkLine line1{10, 1, 1}, line2{11, 1, 2}, line5{20, 2, 1};
};

TEST_F(TrkSS, FlatFunctionsCheckTheSubsystemLinksAndLines) {
    DWORD ts = 0;
    EXPECT_EQ(KWtl_TrkSSLinkLogin(1, &link), kKWtl_RcOrder);
    EXPECT_EQ(KWtl_TrkSSLinkLogout(1), kKWtl_RcOrder);
    EXPECT_EQ(KWtl_TrkSSLineLogin(10, &line1), kKWtl_RcOrder);
    EXPECT_EQ(KWtl_TrkSSLineLogout(10), kKWtl_RcOrder);
    EXPECT_EQ(KWtl_TrkSSOperation(10, kKWtl_TrkOnHook, 0), kKWtl_RcOrder);
    EXPECT_EQ(KWtl_TrkSSGetTxConn(10, &ts), kKWtl_RcOrder);
    EXPECT_EQ(KWtl_TrkSSDial(10, "1"), kKWtl_RcOrder);

    ASSERT_EQ(Begin(), 0u);
    EXPECT_EQ(Begin(), kKWtl_RcOrder) << "a second begin";
    EXPECT_EQ(KWtl_TrkSSLinkLogin(1, nullptr), kKWtl_RcInput);
    EXPECT_EQ(KWtl_TrkSSLinkLogin(0, &link), kKWtl_RcInput);
    EXPECT_EQ(KWtl_TrkSSLinkLogin(3, &link), kKWtl_RcInput);
    EXPECT_EQ(KWtl_TrkSSLinkLogout(3), kKWtl_RcInput);
    EXPECT_EQ(KWtl_TrkSSLinkLogin(1, &link), 0u) << "the first subsystem is kept";
    EXPECT_EQ(KWtl_TrkSSLineLogin(10, nullptr), kKWtl_RcInput);
    TrkLine nowhere{30, 0, 0};
    EXPECT_EQ(KWtl_TrkSSLineLogin(30, &nowhere), kKWtl_RcInput);
    EXPECT_EQ(KWtl_TrkSSOperation(99, kKWtl_TrkOnHook, 0), kKWtl_RcInput) << "unknown line";
    EXPECT_EQ(KWtl_TrkSSLineLogin(10, &line1), 0u);
    EXPECT_EQ(KWtl_TrkSSOperation(10, kKWtl_TrkSeize, 0), 0u);
    EXPECT_EQ(KWhalSim_Get(101).sent & 3, 0);
    EXPECT_EQ(KWtl_TrkSSGetTxConn(10, &ts), 0u);
    EXPECT_EQ(KWtl_TrkSSOperation(11, kKWtl_TrkSeize, 0), kKWtl_RcDti) << "channel 2 is closed";

    EXPECT_EQ(KWtl_TrkSSDial(10, "12#34"), 0u);
    EXPECT_EQ(KWhalSim_Get(101).dialled.back(), "12");
    EXPECT_EQ(KWtl_TrkSSDial(10, "#"), 0u);
    EXPECT_EQ(KWhalSim_Get(101).dialled.back(), "");
    EXPECT_EQ(KWtl_TrkSSLineLogout(10), 0u);
    EXPECT_FALSE(KWhalSim_Get(101).open);
    EXPECT_EQ(KWtl_TrkSSLinkLogout(1), 0u);
    EXPECT_EQ(KWtl_TrkSSEnd(), 0u);
    EXPECT_EQ(KWtl_TrkSSLinkLogin(1, &link), kKWtl_RcOrder);

    ASSERT_EQ(Begin(0), 0u);
    EXPECT_EQ(KWtl_TrkSSLinkLogin(1, &link), kKWtl_RcInput) << "no links";
}

TEST_F(TrkSS, BoardEventsReachTheLinkThroughTheThread) {
    ASSERT_EQ(Begin(), 0u);
    // No device open: the thread sleeps and never calls the library.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(KWhalSim_Calls("KWhal_stiRtWaitEvent"), 0);
    EXPECT_EQ(KWhalSim_Calls("KWhal_stiRtSetParam"), 0);

    ASSERT_EQ(KWtl_TrkSSLinkLogin(1, &link), 0u);
    EXPECT_EQ(KWhalSim_Calls("KWhal_stiRtSetParam"), 1);
    ASSERT_EQ(KWtl_TrkSSLineLogin(10, &line1), 0u);
    EXPECT_EQ(KWhalSim_Calls("KWhal_stiRtSetParam"), 1) << "once, before events are first awaited";
    ASSERT_TRUE(Eventually([] { return KWhalSim_Calls("KWhal_stiRtWaitEvent") > 0; }))
        << "the thread wakes within its sleep";

    KWhalSim_SetRxBits(101, 0, 0);  // idle, B falls: ringing
    ASSERT_TRUE(sink.WaitCount(1));
    auto evs = sink.Events();
    EXPECT_EQ(evs[0].event, kKWtl_EvRinging);
    EXPECT_EQ(evs[0].pLine, &line1);
    EXPECT_EQ(evs[0].pLink, &link);

    KWhalSim_RaiseAlarm(1, 11);
    ASSERT_TRUE(sink.WaitCount(2));
    EXPECT_EQ(sink.Events()[1].event, kKWtl_EvT1Status);

    // Unknown and closed devices are discarded with 6 and one entry each.
    EXPECT_EQ(KWtl_TrkSSEventProcForTesting(424242, kKWhal_EvSignal), kKWtl_RcDti);
    KWhal_Dev was = KWhalSim_Handle(101);
    ASSERT_EQ(KWtl_TrkSSLineLogout(10), 0u);
    EXPECT_EQ(KWtl_TrkSSEventProcForTesting(was, kKWhal_EvSignal), kKWtl_RcDti);
    auto lines = LogLines(root, 0x4001A5D1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("CTrkSS Event Discarded: devh=424242 linkId=0 chanId=0 dtiEvent=0x204d"),
              std::string::npos)
        << lines[0];

    // All devices closed: back to sleeping, no further waits.
    ASSERT_EQ(KWtl_TrkSSLinkLogout(1), 0u);
    ASSERT_TRUE(Eventually([] {
        int n = KWhalSim_Calls("KWhal_stiRtWaitEvent");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return KWhalSim_Calls("KWhal_stiRtWaitEvent") == n;
    }));
}

TEST_F(TrkSS, AStuckBoardThreadEndsTheStopAfterTheWaitAndIsNotKilled) {
    ASSERT_EQ(Begin(), 0u);
    ASSERT_EQ(KWtl_TrkSSLinkLogin(1, &link), 0u);
    ASSERT_TRUE(Eventually([] { return KWhalSim_Calls("KWhal_stiRtWaitEvent") > 0; }));
    KWhalSim_HoldWait(true);
    KWtl_SetTrkThreadStopWaitForTesting(200);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KWtl_TrkSSEnd(), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    auto lines = LogLines(root, 0x4001A5A4);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("text=\"Network I/F SubSystem\""), std::string::npos) << lines[0];
    EXPECT_FALSE(KWhalSim_Get(1).open) << "the span was closed";
    EXPECT_EQ(KWhalSim_Calls("KWhal_stiReleaseInterface"), 0) << "the thread still uses the library";

    // The thread ends once the library returns, and releases the interface itself.
    KWhalSim_HoldWait(false);
    ASSERT_TRUE(Eventually([] { return KWhalSim_Calls("KWhal_stiReleaseInterface") == 1; }));
    ASSERT_EQ(Begin(), 0u) << "the process stays sound";
    EXPECT_EQ(KWtl_TrkSSLinkLogin(1, &link), 0u);
}

TEST_F(TrkSS, ABoardLibraryThatCannotBeAcquiredFailsTheBegin) {
    KWhalSim_FailNext("KWhal_stiAcquireInterface", 1);
    EXPECT_EQ(Begin(), kKWtl_RcSystem);
    auto lines = LogLines(root, 0xC001A5A1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Acquire HAL Interface Failed"), std::string::npos);
    EXPECT_EQ(KWtl_TrkSSLinkLogin(1, &link), kKWtl_RcOrder);
    EXPECT_EQ(Begin(), 0u);
}

}  // namespace
