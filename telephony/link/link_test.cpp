// The links inside a provider with recording subsystems: PCM links whose lines
// are the line base's small test line, and the control link the directory
// adds. The trunk and the event thread are recorded through the link services.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win/alertable/alertable.h"
#include "platform/win/shared_memory.h"
#include "telephony/line/test_line.h"
#include "telephony/link/ctrl_line.h"
#include "telephony/link/link.h"
#include "telephony/provider/provider_test_util.h"

namespace kwtl_test {
namespace {

// Short enough to wait out in a test; the pauses below last five times as long, 200 ms.
constexpr DWORD kPostponeMs = 40;

// What the replaced link services saw: trunk requests as short texts in call order, and the posted
// records. login_rc is what the next logins return.
struct Recorded {
    std::vector<std::string> trunk;
    std::vector<KWtl_Event> posted;
    DWORD login_rc = 0;
};
// The service functions capture nothing and reach the running test's record through this pointer,
// so it must be set whenever a link may call them.
Recorded* g_rec = nullptr;

struct Msg {
    DWORD msg;
    DWORD_PTR p1, p2, p3;
};
std::vector<Msg> g_msgs;
// Keeps the message and its three parameters; the line and call handles are dropped, so made-up
// handle values do no harm.
void LineEvent(HTAPILINE, HTAPICALL, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    g_msgs.push_back({msg, p1, p2, p3});
}

// Supplies the real link classes to the provider, while the lines of PCM links are small test
// lines.
class LinkParts : public RecordingParts {
  public:
    using RecordingParts::RecordingParts;
    std::unique_ptr<CLink> NewCtrlLink(DWORD id, DWORD first, DWORD count) override {
        return std::make_unique<KWtl_CCtrlLink>(id, first, count);
    }
    std::unique_ptr<CLink> NewPcmLink(DWORD id, DWORD first, DWORD count, KWtl_CSmdi* smdi) override {
        return std::make_unique<KWtl_CPcmLink>(
            id, first, count, smdi,
            [this](DWORD link, DWORD chan, DWORD line, KWtl_CPcmLink* l) -> std::unique_ptr<KWtl_CLine> {
                // Returning null takes the same path as a line that cannot be made. The default 0
                // refuses none, since the ids here start at 100.
                if (line == refuse_line) return nullptr;
                return std::make_unique<TestLineBase>(link, chan, line, l);
            });
    }
    DWORD refuse_line = 0;
};

// Links 1 (4 channels, lines 100-103, device 70) and 2 (2 channels, lines
// 104-105, device 71), and the control link 3 with control line 106.
class LinkTest : public ProviderFixture {
  protected:
    // The parts and services must be in place before Start, because starting the provider builds
    // the links, and services may be replaced only while no link is alive.
    void SetUp() override {
        ProviderFixture::SetUp();
        parts = std::make_shared<LinkParts>(&journal);
        KWtl_SetProviderParts(parts);
        rec = Recorded{};
        g_rec = &rec;
        g_msgs.clear();
        KWtl_LinkServices s;
        s.login = [](DWORD id, CLink*) {
            g_rec->trunk.push_back("login " + std::to_string(id));
            return g_rec->login_rc;
        };
        s.logout = [](DWORD id) {
            g_rec->trunk.push_back("logout " + std::to_string(id));
            return DWORD{0};
        };
        s.operation = [](DWORD line, WORD op, DWORD) {
            g_rec->trunk.push_back("op " + std::to_string(line) + " " + std::to_string(op));
            return DWORD{0};
        };
        s.post = [](const KWtl_Event& ev) { g_rec->posted.push_back(ev); };
        KWtl_SetLinkServicesForTesting(std::move(s), kPostponeMs);
        ASSERT_EQ(Start({4, 2}), (std::pair<LONG, LONG>{0, 0}));
    }
    void TearDown() override {
        // The base goes first: a logged-in PCM link logs out when destroyed, and that call still
        // needs the recording services and g_rec.
        ProviderFixture::TearDown();
        KWtl_SetLinkServicesForTesting({});
        g_rec = nullptr;
    }
    // Null when the link is missing or of the other kind, which the first test relies on to check
    // the types.
    KWtl_CPcmLink* Pcm(DWORD n) { return dynamic_cast<KWtl_CPcmLink*>(KWtl_GetProvider()->GetLink(n)); }
    KWtl_CCtrlLink* Ctrl() { return dynamic_cast<KWtl_CCtrlLink*>(KWtl_GetProvider()->GetLink(3)); }
    KWtl_CLine* L(DWORD id) { return dynamic_cast<KWtl_CLine*>(KWtl_GetProvider()->GetLine(id)); }
    KWtl_CCtrlLine* OpenCtrl() {
        // The control line follows the six trunk lines: 100 + 4 + 2 = 106.
        auto* c = dynamic_cast<KWtl_CCtrlLine*>(KWtl_GetProvider()->GetLine(106));
        HDRVLINE hd = nullptr;
        EXPECT_EQ(c->LineOpen(reinterpret_cast<HTAPILINE>(0x66), &hd, kTAPI_VERSION_2_0, &LineEvent), 0);
        c->LineSetStatusMessage(LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE, 0);
        return c;
    }
    // Feeds a trunk status record; returns the dispatch result.
    DWORD Status(KWtl_CPcmLink* link, DWORD kind, BYTE raised) {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = kKWtl_EvT1Status;
        ev.pLink = link;
        KWtl_SetEventWord(ev, 0, kind);
        ev.data[kKWtl_AlarmFlagByte] = raised;
        // Starts as not handled, so a consumed result can only have been set by the link.
        DWORD result = kKWtl_NotHandled;
        link->EventProcessor(&result, &ev);
        return result;
    }
    // Returns the status values of all link-status messages so far. Nothing is cleared between
    // calls, so the expected lists in a test grow. Every message must name device 70, so it suits
    // only tests that raise alarms on link 1.
    std::vector<DWORD> LinkStatusMsgs() {
        std::vector<DWORD> out;
        for (const Msg& m : g_msgs) {
            if (m.msg != LINE_DEVSPECIFIC) continue;
            EXPECT_EQ(m.p1, kKWtl_MsgLinkStatus);
            EXPECT_EQ(m.p2, 70u);  // link 1's trunk device id
            out.push_back(static_cast<DWORD>(m.p3));
        }
        return out;
    }
    // Writes the state into the second word of the shared status block. The mapping is returned so
    // that a test can keep it and change the state later.
    std::unique_ptr<qx::win::SharedMemory> SystemState(DWORD state) {
        auto shm = qx::win::SharedMemory::Open(kKWtl_SystemStatusObject, kKWtl_SystemStatusVersion,
                                               kKWtl_SystemStatusBytes);
        EXPECT_TRUE(shm.ok());
        const DWORD words[2] = {0, state};
        std::memcpy((*shm)->payload(), words, sizeof words);
        return std::move(*shm);
    }
    // Runs the timer routines due on this thread, up to "ms".
    void Pause(DWORD ms) {
        // The sleep must be alertable, or the timer routine would never run on this thread. A
        // routine ends a slice early, yet the slice still counts as 10 ms, so the real wait can be
        // a little shorter than "ms".
        for (DWORD waited = 0; waited < ms; waited += 10) SleepEx(10, TRUE);
    }
    void BeginAndMainte(KWtl_CCtrlLine* c, DRV_REQUESTID req, DWORD device, DWORD op, LONG want) {
        CProvider* p = KWtl_GetProvider();
        // The request is opened before the operation and closed with its return value: the request
        // id when accepted, an error code when refused.
        p->BeginRequest(req);
        EXPECT_EQ(p->EndRequest(req, c->LinkMainte(req, device, op)), want) << req;
    }
    std::string Events() { return ReadFile(root.path() / "log" / "events.log"); }

    Recorded rec;
};

TEST_F(LinkTest, LinksMakeTheirLinesAndTheControlLinkLogsInAtOnce) {
    ASSERT_NE(Pcm(1), nullptr);
    ASSERT_NE(Pcm(2), nullptr);
    ASSERT_NE(Ctrl(), nullptr);
    EXPECT_EQ(Pcm(1)->NumLines(), 4u);
    EXPECT_EQ(Pcm(1)->GetLine(2), L(101));
    EXPECT_EQ(Pcm(2)->GetLine(2), L(105));
    // One past the two channels; the lookup gives null instead of reading outside the table.
    EXPECT_EQ(Pcm(2)->GetLine(3), nullptr);
    EXPECT_FALSE(Pcm(1)->IsLoggedIn());
    EXPECT_TRUE(Ctrl()->IsLoggedIn());
    EXPECT_TRUE(rec.trunk.empty());  // the control link asks nothing of the trunk
    // A control line opens on a control link always.
    KWtl_CCtrlLine* c = OpenCtrl();
    EXPECT_EQ(KWtl_GetProvider()->GetLinkStatusLine(), c);
    EXPECT_EQ(c->GetLineRemoteInSv(), 1);
    // The open control line blocks the logout, and the same call succeeds once the line is closed.
    EXPECT_EQ(Ctrl()->LinkLogout(), kKWtl_RcDevicesOpened);
    EXPECT_EQ(c->LineClose(), 0);
    EXPECT_EQ(KWtl_GetProvider()->GetLinkStatusLine(), nullptr);
    EXPECT_EQ(Ctrl()->LinkLogout(), 0u);
    HDRVLINE hd = nullptr;
    // With the link now logged out, the same line can no longer be opened.
    EXPECT_EQ(c->LineOpen(nullptr, &hd, 0, &LineEvent), LINEERR_UNINITIALIZED);
}

TEST_F(LinkTest, ALineThatCannotBeMadeIsLeftOutAndLogged) {
    TSPI_providerShutdown(kTAPI_VERSION_2_0, 5);
    auto p2 = std::make_shared<LinkParts>(&journal);
    p2->refuse_line = 102;
    KWtl_SetProviderParts(p2);
    DWORD lines = 0, phones = 0;
    ASSERT_EQ(TSPI_providerEnumDevices(5, &lines, &phones, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(TSPI_providerInit(kTAPI_VERSION_2_0, 5, 100, 0, lines, 0, &Completions::Proc, nullptr), 0);
    EXPECT_EQ(Pcm(1)->GetLine(3), nullptr);
    EXPECT_EQ(KWtl_GetProvider()->GetLine(102), nullptr);
    EXPECT_NE(Pcm(1)->GetLine(4), nullptr);
    EXPECT_NE(Events().find("CPcmLink tapiLineId = 102"), std::string::npos);
}

TEST_F(LinkTest, AlarmsTakeLinesOutAndBringBackTheirPreviousFlag) {
    OpenCtrl();
    for (DWORD id : {100u, 102u, 103u}) L(id)->SetLineRemoteInSv(1);
    KWtl_CPcmLink* link = Pcm(1);

    EXPECT_EQ(Status(link, kKWtl_AlarmRed, 1), kKWtl_Consumed);
    EXPECT_EQ(LinkStatusMsgs(), (std::vector<DWORD>{2}));
    ASSERT_EQ(rec.posted.size(), 3u);
    for (const KWtl_Event& ev : rec.posted) {
        EXPECT_EQ(ev.event, kKWtl_EvFarEndDisconnect);
        EXPECT_EQ(ev.pLink, link);
        EXPECT_EQ(ev.pCall, nullptr);
    }
    EXPECT_EQ(rec.posted[0].pLine, L(100));
    EXPECT_EQ(rec.posted[2].pLine, L(103));
    for (DWORD id = 100; id <= 103; ++id) EXPECT_EQ(L(id)->GetLineRemoteInSv(), 0) << id;
    EXPECT_TRUE(link->IsAlarmed());

    // Yellow on top: status 3, no line touched again.
    Status(link, kKWtl_AlarmYellow, 1);
    EXPECT_EQ(LinkStatusMsgs(), (std::vector<DWORD>{2, 3}));
    EXPECT_EQ(rec.posted.size(), 3u);
    // Red clears, yellow stays: status 1, lines stay out.
    Status(link, kKWtl_AlarmRed, 0);
    EXPECT_EQ(LinkStatusMsgs(), (std::vector<DWORD>{2, 3, 1}));
    for (DWORD id = 100; id <= 103; ++id) EXPECT_EQ(L(id)->GetLineRemoteInSv(), 0) << id;
    // Both clear: each line takes its previous flag back.
    Status(link, kKWtl_AlarmYellow, 0);
    EXPECT_EQ(LinkStatusMsgs(), (std::vector<DWORD>{2, 3, 1, 0}));
    EXPECT_EQ(L(100)->GetLineRemoteInSv(), 1);
    EXPECT_EQ(L(101)->GetLineRemoteInSv(), 0);
    EXPECT_EQ(L(102)->GetLineRemoteInSv(), 1);
    EXPECT_EQ(L(103)->GetLineRemoteInSv(), 1);
    EXPECT_FALSE(link->IsAlarmed());
    // A repeated record changes no flag and sends nothing.
    Status(link, kKWtl_AlarmYellow, 0);
    EXPECT_EQ(LinkStatusMsgs().size(), 4u);
    // The other link's lines were never touched.
    EXPECT_EQ(L(104)->GetLineRemoteInSv(), 0);
}

TEST_F(LinkTest, WithoutAControlLineAlarmsStillChangeTheLines) {
    L(104)->SetLineRemoteInSv(1);
    Status(Pcm(2), kKWtl_AlarmRed, 1);
    // No control line was opened, so there is no link-status line to report to; the lines are
    // handled all the same.
    EXPECT_TRUE(g_msgs.empty());
    EXPECT_EQ(L(104)->GetLineRemoteInSv(), 0);
    EXPECT_EQ(rec.posted.size(), 1u);
}

TEST_F(LinkTest, RecordsOtherThanTrunkStatusAreLeftAlone) {
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvRinging;
    DWORD result = kKWtl_NotHandled;
    Pcm(1)->EventProcessor(&result, &ev);
    // The result passed in comes back unchanged, so the record is still free for another handler.
    EXPECT_EQ(result, kKWtl_NotHandled);
    // Control link and control line offer records again, with an entry.
    Ctrl()->EventProcessor(&result, &ev);
    EXPECT_EQ(result, kKWtl_OfferAgain);
    // Reset so that the next check proves the control line sets the result itself.
    result = 0;
    KWtl_GetProvider()->GetLine(106)->EventProcessor(&result, &ev);
    EXPECT_EQ(result, kKWtl_OfferAgain);
    const std::string log = Events();
    EXPECT_NE(log.find("KWtl_CCtrlLink::EventProcessor event=0x3001"), std::string::npos) << log;
    EXPECT_NE(log.find("KWtl_CCtrlLine::EventProcessor event=0x3001"), std::string::npos);
}

TEST_F(LinkTest, WhileTheSystemBootsARaisedAlarmIsHeldBackAndRepostedUntilItClears) {
    auto shm = SystemState(kKWtl_SystemBooting);
    OpenCtrl();
    L(100)->SetLineRemoteInSv(1);
    KWtl_CPcmLink* link = Pcm(1);
    // The record counts as consumed although no flag, line or message changes yet.
    EXPECT_EQ(Status(link, kKWtl_AlarmRed, 1), kKWtl_Consumed);
    EXPECT_EQ(link->PostponedAlarm(), kKWtl_AlarmRed);
    EXPECT_FALSE(link->IsAlarmed());
    EXPECT_EQ(L(100)->GetLineRemoteInSv(), 1);
    EXPECT_TRUE(g_msgs.empty());
    // The routine runs in this (the arming) thread's alertable pause.
    Pause(kPostponeMs * 5);
    // Posted once in 200 ms: the timer has no period and fires a single time after 40 ms.
    ASSERT_EQ(rec.posted.size(), 1u);
    EXPECT_EQ(rec.posted[0].event, kKWtl_EvT1Status);
    EXPECT_EQ(rec.posted[0].pLink, link);
    EXPECT_EQ(KWtl_EventWord(rec.posted[0], 0), kKWtl_AlarmRed);
    EXPECT_EQ(rec.posted[0].data[kKWtl_AlarmFlagByte], 1);
    // Still booting: postponed again, and once more re-posted.
    KWtl_Event again = rec.posted[0];
    DWORD result = 0;
    link->EventProcessor(&result, &again);
    Pause(kPostponeMs * 5);
    EXPECT_EQ(rec.posted.size(), 2u);
    // A clear in between cancels the pending re-post.
    Status(link, kKWtl_AlarmRed, 1);
    // The clear is processed at once despite the boot state. It stops the timer armed by the line
    // before, so the count of posted records stays at 2 after the pause.
    Status(link, kKWtl_AlarmRed, 0);
    EXPECT_EQ(link->PostponedAlarm(), 0u);
    Pause(kPostponeMs * 5);
    EXPECT_EQ(rec.posted.size(), 2u);
    EXPECT_EQ(L(100)->GetLineRemoteInSv(), 1);
    // The red flag was never set, so clearing it is no change and sends no message.
    EXPECT_TRUE(g_msgs.empty());
}

TEST_F(LinkTest, ALineOpenedDuringABootAlarmComesBackOnHookAndInServiceWhenItClears) {
    auto shm = SystemState(kKWtl_SystemBooting);
    KWtl_CPcmLink* link = Pcm(1);
    // Held back, so the red flag stays clear for now and line states are not touched.
    Status(link, kKWtl_AlarmRed, 1);
    // What the trunk line's open does meanwhile: out of service, boot-alarm flag set.
    L(101)->SetBootAlarm(1);
    // Boot over: the re-posted alarm is carried out, then it clears.
    const DWORD running[2] = {0, 1};
    std::memcpy(shm->payload(), running, sizeof running);
    // Raised again by hand instead of waiting for the timer; this record also cancels the pending
    // one.
    Status(link, kKWtl_AlarmRed, 1);
    EXPECT_TRUE(link->RedAlarm());
    Status(link, kKWtl_AlarmRed, 0);
    EXPECT_EQ(rec.trunk, (std::vector<std::string>{"op 101 1"}));
    EXPECT_EQ(L(101)->GetLineRemoteInSv(), 1);
    EXPECT_EQ(L(101)->GetBootAlarm(), 0);
    EXPECT_EQ(L(100)->GetLineRemoteInSv(), 0);
}

TEST_F(LinkTest, LoginAndLogoutFollowTheTrunkAndTheOpenLines) {
    KWtl_CPcmLink* link = Pcm(1);
    rec.login_rc = 5;
    EXPECT_EQ(link->LinkLogin(false), 5u);
    EXPECT_FALSE(link->IsLoggedIn());
    // The failed login has still stored the caller's choice of false.
    EXPECT_FALSE(link->AutoLogout());
    EXPECT_NE(Events().find("KWtl_CPcmLink::LinkLogin (): rc=5"), std::string::npos);
    rec.login_rc = 0;
    EXPECT_EQ(link->LinkLogin(true), 0u);
    EXPECT_TRUE(link->IsLoggedIn());
    EXPECT_TRUE(link->AutoLogout());
    auto* line = dynamic_cast<TestLineBase*>(L(102));
    HDRVLINE hd = nullptr;
    line->LineOpen(nullptr, &hd, 0, nullptr);
    // Refused before the trunk is asked, which is why only one logout is recorded at the end.
    EXPECT_EQ(link->LinkLogout(), kKWtl_RcDevicesOpened);
    EXPECT_TRUE(link->IsLoggedIn());
    line->LineClose();
    EXPECT_EQ(link->LinkLogout(), 0u);
    EXPECT_FALSE(link->IsLoggedIn());
    // Both logins reached the trunk, the failed one included.
    EXPECT_EQ(rec.trunk, (std::vector<std::string>{"login 1", "login 1", "logout 1"}));
}

TEST_F(LinkTest, LinkMainteFindsTheLinkByItsNumberNotItsDirectoryId) {
    KWtl_CCtrlLine* c = OpenCtrl();
    KWtl_CPcmLink* link = Pcm(2);  // directory id 12, device 71
    // Device 71 leads to link number 2. Operation 1 logs it in without auto-logout, so it stays
    // logged in until operation 2.
    BeginAndMainte(c, 31, 71, 1, 31);
    EXPECT_TRUE(link->IsLoggedIn());
    EXPECT_FALSE(link->AutoLogout());
    BeginAndMainte(c, 32, 71, 2, 32);
    EXPECT_FALSE(link->IsLoggedIn());
    EXPECT_EQ(rec.trunk, (std::vector<std::string>{"login 2", "logout 2"}));
    // Logged in by a line opening: maintenance 2 does nothing and completes with 0.
    link->LinkLogin(true);
    BeginAndMainte(c, 33, 71, 2, 33);
    EXPECT_TRUE(link->IsLoggedIn());
    // Login, logout and the login just above make three; the ignored operation 2 adds no trunk
    // request, yet its request 33 is answered with 0.
    EXPECT_EQ(rec.trunk.size(), 3u);
    // No link with that device.
    BeginAndMainte(c, 34, 99, 1, LINEERR_OPERATIONFAILED);
    // A failing login fails the request.
    link->LinkLogout();
    rec.login_rc = 5;
    BeginAndMainte(c, 35, 71, 1, LINEERR_OPERATIONFAILED);
    // Only the three accepted requests are completed. Requests 34 and 35 failed in the call itself
    // and must not be answered a second time.
    EXPECT_EQ(Completions::Get(), (std::vector<std::pair<DWORD, LONG>>{{31, 0}, {32, 0}, {33, 0}}));
}

TEST_F(LinkTest, ControlLineOperationsAreUnavailable) {
    KWtl_CCtrlLine* c = OpenCtrl();
    // The null arguments do no harm, because the operation is refused whatever is passed.
    EXPECT_EQ(c->MakeCall(5, nullptr, nullptr, nullptr, 0, nullptr), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(c->SetMwi(5, nullptr, 4), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(c->MakeRxConn(5, 1), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(c->FreeRxConn(5), LINEERR_OPERATIONUNAVAIL);
    DWORD ts = 0;
    EXPECT_EQ(c->GetTxConn(5, &ts), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(c->LineSpecificOperation(5, nullptr, 4), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(c->LineMainte(5, true), LINEERR_OPERATIONUNAVAIL);
    // LineSeize returns a DWORD, so the negative error code is cast for the comparison.
    EXPECT_EQ(c->LineSeize(1, 1000), static_cast<DWORD>(LINEERR_OPERATIONUNAVAIL));
    EXPECT_EQ(c->GetActiveCall(), nullptr);
    EXPECT_EQ(c->GetActiveCall(DWORD{0}), nullptr);
    EXPECT_EQ(c->GetHeldCall(), nullptr);
    EXPECT_EQ(c->GetMsgDesk(), 0);
    EXPECT_EQ(c->GetTermNum(), 0);
    c->SendCallState(reinterpret_cast<HTAPICALL>(0x9), LINECALLSTATE_IDLE, 0, 0xAE);
    c->SendCallInfo(reinterpret_cast<HTAPICALL>(0x9), LINECALLINFOSTATE_CALLERID);
    // Preset to a non-null value, so the null found afterwards proves that the call cleared it.
    HTAPICALL ht = reinterpret_cast<HTAPICALL>(0x9);
    c->SendNewCallEvent(nullptr, &ht);
    EXPECT_EQ(ht, nullptr);
    EXPECT_TRUE(g_msgs.empty());
    EXPECT_TRUE(Completions::Get().empty());  // refused synchronously, never answered
    const std::string log = Events();
    for (const char* text :
         {"KWtl_CCtrlLine::MakeCall", "KWtl_CCtrlLine::SetMwi", "KWtl_CCtrlLine::LineSeize",
          "KWtl_CCtrlLine::GetActiveCall (DWORD)", "KWtl_CCtrlLine::SendCallState"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
    // Only message type 0x80003 is sent.
    c->SendLinkStatus(0x80004, 70, 2);
    EXPECT_TRUE(g_msgs.empty());
    c->SendLinkStatus(kKWtl_MsgLinkStatus, 70, 2);
    EXPECT_EQ(LinkStatusMsgs(), (std::vector<DWORD>{2}));
}

TEST_F(LinkTest, ControlLineCapabilitiesComeFromTheTemplate) {
    // The line is not opened here: its capabilities can be read while it is closed.
    auto* c = dynamic_cast<KWtl_CCtrlLine*>(KWtl_GetProvider()->GetLine(106));
    LINEDEVCAPS caps{};
    c->GetDevCaps(&caps);
    EXPECT_EQ(caps.dwStringFormat, STRINGFORMAT_UNICODE);
    EXPECT_EQ(caps.dwAddressModes, LINEADDRESSMODE_ADDRESSID);
    EXPECT_EQ(caps.dwBearerModes, 0x20u);
    EXPECT_EQ(caps.dwDevCapFlags, 0x20u);
    EXPECT_EQ(caps.dwLineStates, 0xC0u);
    EXPECT_EQ(caps.dwLineFeatures, 1u);
    EXPECT_EQ(caps.dwNumAddresses, 0u);
    EXPECT_EQ(caps.dwMaxNumActiveCalls, 0u);
    // All fields start at 1, so a sum of 0 shows that each of the four was overwritten.
    LINEDIALPARAMS dp{1, 1, 1, 1};
    c->GetDefaultDialParams(&dp);
    EXPECT_EQ(dp.dwDialPause + dp.dwDialSpeed + dp.dwDigitDuration + dp.dwWaitForDialtone, 0u);
    EXPECT_EQ(c->GetLineFeatures(), 1u);
}

}  // namespace
}  // namespace kwtl_test
