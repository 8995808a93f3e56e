// Incoming calls end to end through the harness: the provider (linked into this
// program) on the simulated board's demo span, the real event, trunk, tone and
// SMDI threads, and the timer wheel turned by hand. The far end rings and hangs
// up through the board's received bits, the switch sends call information on
// a pseudo-terminal; TAPI's requests go through the TSPI entry points.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform/kwhal/kwhal_sim.h"
#include "platform/win/alertable/serial_port.h"
#include "telephony/config/dir_client.h"
#include "telephony/config/sql_dir_client.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_ss.h"
#include "telephony/manual_clock.h"
#include "telephony/pcm/pcm_line.h"
#include "telephony/provider/provider.h"
#include "telephony/provider/provider_parts.h"
#include "telephony/timer_ss.h"
#include "telephony/trunk/trk_ss.h"
#include "tests/support/temp_root.h"
#include "tests/tapi_harness/tapi_harness.h"

namespace {

using qx::tapi::Record;
using qx::tapi::TapiHarness;

constexpr DWORD kProviderId = 9;
constexpr DWORD kBase = 10;
constexpr std::uint32_t kChan1 = 101, kChan2 = 102;  // the demo span's first channels
constexpr std::uint16_t kSentOnHook = 0x2, kSentOffHook = 0x3;

qx::tapi::Tspi LinkedTspi() {
    qx::tapi::Tspi t;
#define QX_LINK(name) t.name = &::name
    QX_LINK(TSPI_lineAnswer);
    QX_LINK(TSPI_lineClose);
    QX_LINK(TSPI_lineCloseCall);
    QX_LINK(TSPI_lineCompleteTransfer);
    QX_LINK(TSPI_lineDevSpecific);
    QX_LINK(TSPI_lineDial);
    QX_LINK(TSPI_lineDrop);
    QX_LINK(TSPI_lineGetAddressCaps);
    QX_LINK(TSPI_lineGetAddressID);
    QX_LINK(TSPI_lineGetCallAddressID);
    QX_LINK(TSPI_lineGetCallInfo);
    QX_LINK(TSPI_lineGetCallStatus);
    QX_LINK(TSPI_lineGetDevCaps);
    QX_LINK(TSPI_lineGetExtensionID);
    QX_LINK(TSPI_lineGetID);
    QX_LINK(TSPI_lineGetLineDevStatus);
    QX_LINK(TSPI_lineGetNumAddressIDs);
    QX_LINK(TSPI_lineMakeCall);
    QX_LINK(TSPI_lineNegotiateExtVersion);
    QX_LINK(TSPI_lineNegotiateTSPIVersion);
    QX_LINK(TSPI_lineOpen);
    QX_LINK(TSPI_lineSelectExtVersion);
    QX_LINK(TSPI_lineSetDefaultMediaDetection);
    QX_LINK(TSPI_lineSetLineDevStatus);
    QX_LINK(TSPI_lineSetStatusMessages);
    QX_LINK(TSPI_lineSetupTransfer);
    QX_LINK(TSPI_lineUnhold);
    QX_LINK(TSPI_providerConfig);
    QX_LINK(TSPI_providerInstall);
    QX_LINK(TSPI_providerRemove);
    QX_LINK(TUISPI_providerInstall);
    QX_LINK(TUISPI_providerRemove);
    QX_LINK(TSPI_providerEnumDevices);
    QX_LINK(TSPI_providerInit);
    QX_LINK(TSPI_providerShutdown);
    QX_LINK(TSPI_providerUIIdentify);
#undef QX_LINK
    return t;
}

// The default parts, with the timer wheel on the test's clock.
class ClockParts : public KWtl_DefaultParts {
  public:
    DWORD TimerSSBegin() override {
        auto clock = std::make_unique<kwtl_test::ManualClock>();
        clock_ = clock.get();
        return KWtl_TimerSSBegin(std::move(clock));
    }
    DWORD TimerSSEnd() override {
        DWORD rc = KWtl_TimerSSEnd();
        clock_ = nullptr;
        return rc;
    }
    kwtl_test::ManualClock* clock_ = nullptr;  // owned by the timer subsystem while it runs
};

// The switch's end of the SMDI link.
class Switch {
  public:
    Switch() {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        path_ = name;
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
    }
    ~Switch() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    const std::string& path() const { return path_; }
    bool Send(const std::string& s) {
        return ::write(master_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    // What the provider wrote, read until "want" shows up or about 5 s pass.
    std::string ReadUntil(const std::string& want) {
        std::string got;
        for (int i = 0; i < 100 && got.find(want) == std::string::npos; ++i) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    int master_ = -1, slave_ = -1;
    std::string path_;
};

class Calls : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root.path() / "db");
        const std::string db = (root.path() / "db" / "tarn.db").string();
        ASSERT_EQ(
            std::system(("/usr/bin/python3 '" QX_SOURCE_DIR "/tests/tapi_harness/make_site.py' '" + db + "'")
                            .c_str()),
            0);
        KWhalSim_Reset();
        // What the library's load does: the trace, and the directory's database as the configuration.
        KWtl_TraceOpen();
        KWtl_SetTrkBoardWaitForTesting(50);  // a stop need not sit out a whole board wait
        KWtl_SetDirClientFactory(KWtl_SqlDirClientFactory());
        parts = std::make_shared<ClockParts>();
        KWtl_SetProviderParts(parts);
        auto bound = TapiHarness::Linked(LinkedTspi());
        ASSERT_TRUE(bound.ok());
        harness = std::move(bound).value();
    }
    void TearDown() override {
        if (started) {
            EXPECT_EQ(harness->Shutdown(kProviderId), 0);
        }
        harness.reset();
        KWtl_SetProviderParts(nullptr);
        KWtl_SetDirClientFactory(nullptr);
        KWtl_TraceClose();
        qx::win::SetSerialDevice("COM2", "");
    }
    // Starts the provider; "smdi_tty" is the switch's pseudo-terminal, or empty for none.
    void Start(const std::string& smdi_tty) {
        qx::win::SetSerialDevice("COM2",
                                 smdi_tty.empty() ? (root.path() / "no-such-tty").string() : smdi_tty);
        DWORD lines = 0;
        ASSERT_EQ(harness->Enumerate(kProviderId, &lines), 0);
        ASSERT_EQ(harness->Init(kProviderId, kBase, lines), 0);
        started = true;
        ASSERT_TRUE(parts->clock_ && parts->clock_->WaitStarted());
    }
    // Opens "device" in service with the far end idle.
    KWtl_CPcmLine* OpenInService(DWORD device, std::uint32_t chan) {
        auto* line = dynamic_cast<KWtl_CPcmLine*>(KWtl_GetProvider()->GetLine(device));
        EXPECT_NE(line, nullptr);
        line->SetLineRemoteInSv(1);
        KWhalSim_SetRxBits(chan, 1, 1);
        HDRVLINE hd = nullptr;
        EXPECT_EQ(harness->Open(device, &hd), 0);
        EXPECT_EQ(line->GetLineState(), kKWtl_LsIdle);
        EXPECT_EQ(KWhalSim_Get(chan).sent, kSentOnHook);
        return line;
    }
    bool WaitMsg(DWORD device, DWORD msg, DWORD_PTR p1, std::size_t count = 1,
                 std::chrono::milliseconds limit = qx::tapi::kMaxWait) {
        auto* tapi_line = reinterpret_cast<HTAPILINE>(static_cast<std::uintptr_t>(device) + 1);
        return harness->WaitFor(
            [&](const std::vector<Record>& rs) {
                std::size_t n = 0;
                for (const Record& r : rs)
                    n +=
                        r.kind == Record::kLineEvent && r.line == tapi_line && r.msg == msg && r.param1 == p1;
                return n >= count;
            },
            limit);
    }
    std::size_t Count(DWORD msg) {
        std::size_t n = 0;
        for (const Record& r : harness->Records()) n += r.kind == Record::kLineEvent && r.msg == msg;
        return n;
    }
    CCall* NewCall() {
        for (const Record& r : harness->Records())
            if (r.msg == LINE_NEWCALL) return reinterpret_cast<CCall*>(r.param1);
        return nullptr;
    }
    // The flags of the first LINE_CALLINFO, which follows the offering report on the event thread.
    DWORD CallInfo() {
        DWORD flags = 0;
        harness->WaitFor([&](const std::vector<Record>& rs) {
            for (const Record& r : rs) {
                if (r.msg == LINE_CALLINFO) {
                    flags = static_cast<DWORD>(r.param1);
                    return true;
                }
            }
            return false;
        });
        return flags;
    }
    static void Post(DWORD code, CLine* line, CCall* call, DWORD word0) {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = code;
        ev.pLine = line;
        ev.pCall = call;
        KWtl_SetEventWord(ev, 0, word0);
        ASSERT_EQ(KWtl_EventSubmit(ev), 0u);
    }
    // Waits, bounded, until "pred" holds (it reads state the event thread writes).
    template <typename Pred>
    static bool Eventually(Pred pred) {
        for (int i = 0; i < 1000; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }
    std::string Events() {
        std::ifstream in(root.path() / "log" / "events.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    qx::testing::TempRoot root;
    std::shared_ptr<ClockParts> parts;
    std::unique_ptr<TapiHarness> harness;
    bool started = false;
};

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
    // A number that does not end inside the block is refused before anything is sent.
    std::vector<BYTE> open_ended(block.begin(), block.end() - 2);
    EXPECT_EQ(harness->tspi().TSPI_lineDevSpecific(801, line, 0, nullptr, open_ended.data(),
                                                   static_cast<DWORD>(open_ended.size())),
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
