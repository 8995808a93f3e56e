// The PCM line and its calls inside a provider with recording subsystems: link
// 1 (lines 100-103) has an SMDI link, link 2 (lines 104-105) has none. The
// trunk, tone, timer and event subsystems are recorded through the call and
// link services; records are dispatched here as the event thread does (call,
// line, link, provider, again while one asks for it).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/win/shared_memory.h"
#include "telephony/call/call_services.h"
#include "telephony/event_ss.h"
#include "telephony/pcm/pcm_line.h"
#include "telephony/provider/provider_test_util.h"
#include "telephony/trunk/trk_obj.h"

namespace kwtl_test {
namespace {

struct Msg {
    HTAPICALL call;
    DWORD msg;
    DWORD_PTR p1, p2, p3;
};

struct Rec {
    std::vector<std::pair<DWORD, WORD>> ops;  // line, operation
    std::map<WORD, DWORD> op_rc;              // answers other than 0
    std::vector<std::pair<KWtl_Event, DWORD>> timers;
    std::vector<DWORD> timer_removes;
    std::vector<KWtl_Event> posted;
    std::vector<std::string> subsystems;
    DWORD tone_login_rc = 0;
    std::vector<Msg> msgs;
    HTAPICALL next_handle = reinterpret_cast<HTAPICALL>(0x500);
    int new_calls = 0;
};
Rec* g = nullptr;

void LineEvent(HTAPILINE, HTAPICALL call, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    g->msgs.push_back({call, msg, p1, p2, p3});
    if (msg == LINE_NEWCALL) {
        ++g->new_calls;
        *reinterpret_cast<HTAPICALL*>(p2) = g->next_handle;
    }
}

class PcmParts : public RecordingParts {
  public:
    using RecordingParts::RecordingParts;
    std::unique_ptr<CLink> NewPcmLink(DWORD id, DWORD first, DWORD count, KWtl_CSmdi* smdi) override {
        return std::make_unique<KWtl_CPcmLink>(
            id, first, count, smdi, [](DWORD link, DWORD chan, DWORD line, KWtl_CPcmLink* l) {
                return std::make_unique<KWtl_CPcmLine>(link, chan, line, l);
            });
    }
};

class PcmLineTest : public ProviderFixture {
  protected:
    void SetUp() override {
        ProviderFixture::SetUp();
        parts = std::make_shared<PcmParts>(&journal);
        KWtl_SetProviderParts(parts);
        rec = Rec{};
        g = &rec;
        KWtl_LinkServices ls;
        ls.login = [](DWORD, CLink*) { return DWORD{0}; };
        ls.logout = [](DWORD) { return DWORD{0}; };
        ls.operation = [](DWORD line, WORD op, DWORD) {
            g->ops.emplace_back(line, op);
            return DWORD{0};
        };
        ls.post = [](const KWtl_Event& ev) { g->posted.push_back(ev); };
        KWtl_SetLinkServicesForTesting(std::move(ls));
        KWtl_CallServices cs;
        cs.operation = [](DWORD line, WORD op, DWORD) {
            g->ops.emplace_back(line, op);
            auto it = g->op_rc.find(op);
            return it == g->op_rc.end() ? DWORD{0} : it->second;
        };
        cs.cptd = [](DWORD, BYTE, WORD, DWORD) { return DWORD{0}; };
        cs.outpulse = [](DWORD, BYTE, const char*) { return DWORD{0}; };
        cs.timer_submit = [](DWORD, const KWtl_Event& ev, DWORD ms) {
            g->timers.emplace_back(ev, ms);
            return DWORD{0};
        };
        cs.timer_remove = [](DWORD line) {
            g->timer_removes.push_back(line);
            return DWORD{0};
        };
        cs.post = [](const KWtl_Event& ev) {
            g->posted.push_back(ev);
            return DWORD{0};
        };
        cs.trk_login = [](DWORD line, CLine*) { return Note("trk login", line, 0); };
        cs.trk_logout = [](DWORD line) { return Note("trk logout", line, 0); };
        cs.tone_login = [](DWORD line, CLine*) { return Note("tone login", line, g->tone_login_rc); };
        cs.tone_logout = [](DWORD line) { return Note("tone logout", line, 0); };
        KWtl_SetCallServicesForTesting(std::move(cs));
        ASSERT_EQ(Start({4, 2}), (std::pair<LONG, LONG>{0, 0}));
    }
    void TearDown() override {
        ProviderFixture::TearDown();
        KWtl_SetCallServicesForTesting({});
        KWtl_SetLinkServicesForTesting({});
        g = nullptr;
    }
    static DWORD Note(const char* what, DWORD line, DWORD rc) {
        g->subsystems.push_back(std::string(what) + " " + std::to_string(line));
        return rc;
    }

    KWtl_CPcmLine* L(DWORD id) { return dynamic_cast<KWtl_CPcmLine*>(KWtl_GetProvider()->GetLine(id)); }
    KWtl_CPcmLine* Open(DWORD id, BYTE in_service = 1) {
        KWtl_CPcmLine* l = L(id);
        l->SetLineRemoteInSv(in_service);
        HDRVLINE hd = nullptr;
        EXPECT_EQ(l->LineOpen(reinterpret_cast<HTAPILINE>(0x77), &hd, kTAPI_VERSION_2_0, &LineEvent), 0);
        EXPECT_EQ(hd, static_cast<CLine*>(l));
        return l;
    }
    // Runs "ev" through the handlers as the event thread does; returns the final result.
    DWORD Dispatch(KWtl_Event ev) {
        CProvider* p = KWtl_GetProvider();
        if (!ev.pCall && ev.pLine) ev.pCall = ev.pLine->GetActiveCall();
        if (ev.pCall && !p->IsValidCall(ev.pCall)) return kKWtl_Consumed;
        DWORD result = kKWtl_NotHandled;
        for (int pass = 0; pass < kKWtl_EventMaxPasses; ++pass) {
            result = kKWtl_NotHandled;
            if (ev.pCall) ev.pCall->EventProcessor(&result, &ev);
            if (ev.pLine && result != kKWtl_Consumed) ev.pLine->EventProcessor(&result, &ev);
            if (ev.pLink && result != kKWtl_Consumed) ev.pLink->EventProcessor(&result, &ev);
            if (result != kKWtl_Consumed) p->EventProcessor(&result, &ev);
            if (result != kKWtl_OfferAgain) break;
        }
        return result;
    }
    static KWtl_Event Ev(DWORD code, CLine* line, CCall* call = nullptr, DWORD word0 = 0) {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = code;
        ev.pLine = line;
        ev.pCall = call;
        KWtl_SetEventWord(ev, 0, word0);
        return ev;
    }
    static KWtl_Event Pci(CLine* line, const char* calling, const char* forward, DWORD reason) {
        KWtl_Event ev = Ev(kKWtl_EvSmdiCallInfo, line);
        std::memset(ev.data, 0, 70);
        std::strcpy(reinterpret_cast<char*>(ev.data + kKWtl_PciCallingAt), calling);
        std::strcpy(reinterpret_cast<char*>(ev.data + kKWtl_PciForwardAt), forward);
        KWtl_SetEventWord(ev, kKWtl_PciReasonWord, reason);
        return ev;
    }
    KWtl_CCall* Active(KWtl_CPcmLine* l) { return dynamic_cast<KWtl_CCall*>(l->GetActiveCall()); }
    // The call-state reports, as "state/mode".
    std::vector<std::string> States() {
        std::vector<std::string> out;
        for (const Msg& m : rec.msgs)
            if (m.msg == LINE_CALLSTATE) out.push_back(std::to_string(m.p1) + "/" + std::to_string(m.p2));
        return out;
    }
    std::vector<DWORD> Infos() {
        std::vector<DWORD> out;
        for (const Msg& m : rec.msgs)
            if (m.msg == LINE_CALLINFO) out.push_back(static_cast<DWORD>(m.p1));
        return out;
    }
    std::vector<WORD> Ops(DWORD line) {
        std::vector<WORD> out;
        for (auto& [l, op] : rec.ops)
            if (l == line) out.push_back(op);
        return out;
    }
    void Begin(DWORD req) { KWtl_GetProvider()->BeginRequest(req); }
    LONG Completion(DWORD req) {
        for (auto& [id, rc] : Completions::Get())
            if (id == req) return rc;
        return 1;  // none
    }
    std::string Events() { return ReadFile(root.path() / "log" / "events.log"); }
    static std::string S(DWORD state, DWORD mode = 0) {
        return std::to_string(state) + "/" + std::to_string(mode);
    }

    Rec rec;
};

constexpr DWORD kNoSmdiFlags = LINECALLINFOSTATE_REDIRECTINGID | LINECALLINFOSTATE_CONNECTEDID |
                               LINECALLINFOSTATE_REASON | LINECALLINFOSTATE_ORIGIN;

TEST_F(PcmLineTest, OpeningSetsTheChannelByTheRemoteInServiceFlag) {
    const struct {
        const char* name;
        DWORD line;
        BYTE in_service;
        WORD op;
        DWORD state;
    } cases[] = {
        {"out of service: seized", 104, 0, kKWtl_TrkSeize, kKWtl_LsOutOfService},
        {"in service: on-hook", 105, 1, kKWtl_TrkOnHook, kKWtl_LsIdle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec.ops.clear();
        KWtl_CPcmLine* l = Open(c.line, c.in_service);
        EXPECT_EQ(l->GetLineState(), c.state);
        EXPECT_EQ(Ops(c.line), std::vector<WORD>{c.op});
        EXPECT_EQ(l->ht_line(), reinterpret_cast<HTAPILINE>(0x77));
    }
    EXPECT_EQ(rec.subsystems, (std::vector<std::string>{"trk login 104", "tone login 104", "trk login 105",
                                                        "tone login 105"}));
    // Both lines open: the link stays logged in until the last one closes.
    EXPECT_EQ(L(104)->LineClose(), 0);
    EXPECT_TRUE(dynamic_cast<KWtl_CLink*>(KWtl_GetProvider()->GetLink(2))->IsLoggedIn());
    EXPECT_EQ(L(105)->LineClose(), 0);
    EXPECT_FALSE(dynamic_cast<KWtl_CLink*>(KWtl_GetProvider()->GetLink(2))->IsLoggedIn());
    EXPECT_EQ(L(105)->GetLineState(), kKWtl_LsNil);
    EXPECT_EQ(L(105)->event_proc(), nullptr);
}

TEST_F(PcmLineTest, OpeningInCallPOrMaintFailsAndChangesNothing) {
    for (DWORD state : {kKWtl_LsCallP, kKWtl_LsMaint}) {
        SCOPED_TRACE(state);
        KWtl_CPcmLine* l = L(104);
        l->SetLineState(state);
        HDRVLINE hd = nullptr;
        EXPECT_EQ(l->LineOpen(reinterpret_cast<HTAPILINE>(0x77), &hd, kTAPI_VERSION_2_0, &LineEvent),
                  LINEERR_OPERATIONFAILED);
        EXPECT_EQ(l->GetLineState(), state);
        EXPECT_EQ(hd, nullptr);
        EXPECT_EQ(l->event_proc(), nullptr);
    }
    EXPECT_TRUE(rec.subsystems.empty());
    EXPECT_TRUE(rec.ops.empty());
    L(104)->SetLineState(kKWtl_LsNil);
}

TEST_F(PcmLineTest, AFailedToneRegistrationIsLoggedAndTheTrunkLoggedOutAgain) {
    rec.tone_login_rc = 5;
    KWtl_CPcmLine* l = L(104);
    HDRVLINE hd = nullptr;
    EXPECT_EQ(l->LineOpen(reinterpret_cast<HTAPILINE>(0x77), &hd, kTAPI_VERSION_2_0, &LineEvent),
              LINEERR_OPERATIONFAILED);
    EXPECT_EQ(rec.subsystems,
              (std::vector<std::string>{"trk login 104", "tone login 104", "trk logout 104"}));
    EXPECT_EQ(l->GetLineState(), kKWtl_LsNil);
    EXPECT_EQ(l->event_proc(), nullptr);
    EXPECT_NE(
        Events().find("lineId=104 trkRc=0(Success) toneRc=5(Invalid Input Parameters) smdiRc=0(Success)"),
        std::string::npos)
        << Events();
}

TEST_F(PcmLineTest, AnIncomingCallRunsFromRingingToIdleOnALinkWithoutSmdi) {
    KWtl_CPcmLine* l = Open(104);
    rec.ops.clear();
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvRinging, l)), kKWtl_Consumed);
    ASSERT_EQ(rec.new_calls, 1);
    KWtl_CCall* call = Active(l);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(rec.msgs[0].p1, reinterpret_cast<DWORD_PTR>(static_cast<CCall*>(call)));
    EXPECT_EQ(call->ht_call(), rec.next_handle);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsCallP);
    EXPECT_EQ(States(), std::vector<std::string>{S(LINECALLSTATE_OFFERING)});
    EXPECT_EQ(Infos(), std::vector<DWORD>{kNoSmdiFlags});
    EXPECT_TRUE(rec.timers.empty());  // nothing to wait for
    // Ringing again changes nothing.
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvRinging, l)), kKWtl_Consumed);
    EXPECT_EQ(rec.new_calls, 1);

    // Answer: off-hook, connected, answered (the timer is not running here, so at once).
    Begin(41);
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvTapiAnswer, l, call, 41)), kKWtl_Consumed);
    EXPECT_EQ(Ops(104), std::vector<WORD>{kKWtl_TrkOffHook});
    EXPECT_EQ(States().back(), S(LINECALLSTATE_CONNECTED));
    EXPECT_EQ(Completion(41), 0);

    // The far end hangs up: disconnected, on-hook, idle, and the line is idle again.
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvFarEndDisconnect, l)), kKWtl_Consumed);
    EXPECT_EQ(States(), (std::vector<std::string>{S(LINECALLSTATE_OFFERING), S(LINECALLSTATE_CONNECTED),
                                                  S(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL),
                                                  S(LINECALLSTATE_IDLE)}));
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(l->GetActiveCall(), nullptr);
    EXPECT_EQ(l->IdleCallCount(), 1u);

    // Deallocation: a request still waiting fails, the line deletes the call.
    Begin(42);
    call->RequestAttach(std::make_unique<CRequest>(42, kKWtl_EvTapiDial));
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvTapiDealloc, l, call)), kKWtl_Consumed);
    EXPECT_EQ(Completion(42), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(l->IdleCallCount(), 0u);
    EXPECT_FALSE(KWtl_GetProvider()->IsValidCall(call));
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmLineTest, RingingAndCallInformationMatchInEitherOrder) {
    const struct {
        const char* name;
        std::vector<int> order;  // 0 ringing, 1 the first call information, 2 a second one
        std::string calling, called;
        std::size_t waits;  // 12000 ms waits armed
    } cases[] = {
        {"ringing first", {0, 1}, "5551111", "5550100", 1},
        {"information first", {1, 0}, "5551111", "5550100", 1},
        {"second information restarts the wait", {1, 2, 0}, "5552222", "5550109", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec.msgs.clear();
        rec.timers.clear();
        rec.timer_removes.clear();
        rec.new_calls = 0;
        KWtl_CPcmLine* l = Open(100);
        for (int step : c.order) {
            if (step == 0) Dispatch(Ev(kKWtl_EvRinging, l));
            if (step == 1) Dispatch(Pci(l, "5551111", "5550100", 2));
            if (step == 2) Dispatch(Pci(l, "5552222", "5550109", 2));
        }
        EXPECT_EQ(rec.new_calls, 1);
        EXPECT_EQ(States(), std::vector<std::string>{S(LINECALLSTATE_OFFERING)});
        ASSERT_EQ(Infos().size(), 1u);
        EXPECT_EQ(Infos()[0], kNoSmdiFlags | LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID);
        KWtl_CCall* call = Active(l);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(std::string(call->calling_dn()), c.calling);
        EXPECT_EQ(std::string(call->called_dn()), c.called);
        EXPECT_EQ(call->reason(), 2u);
        EXPECT_EQ(call->ring_timer_state(), kKWtl_RingNoWait);
        ASSERT_EQ(rec.timers.size(), c.waits);
        for (auto& [ev, ms] : rec.timers) {
            EXPECT_EQ(ev.event, kKWtl_EvTimeoutCallInfo);
            EXPECT_EQ(ms, kKWtl_CallInfoWaitMs);
        }
        EXPECT_EQ(rec.timer_removes, std::vector<DWORD>{100});  // the wait ended by the match
        EXPECT_EQ(l->LineClose(), 0);
    }
}

TEST_F(PcmLineTest, AWaitThatExpiresOffersTheCallWithItsEntry) {
    // Ringing alone: offered after the wait with entry 0x4001A5DF.
    KWtl_CPcmLine* l = Open(100);
    Dispatch(Ev(kKWtl_EvRinging, l));
    ASSERT_EQ(rec.timers.size(), 1u);
    EXPECT_TRUE(States().empty());
    EXPECT_EQ(Dispatch(rec.timers[0].first), kKWtl_Consumed);
    EXPECT_EQ(States(), std::vector<std::string>{S(LINECALLSTATE_OFFERING)});
    EXPECT_NE(Events().find("event=1073849823"), std::string::npos) << Events();
    // A stale expiry of the other kind changes nothing.
    KWtl_Event stale = rec.timers[0].first;
    KWtl_SetEventWord(stale, 0, kKWtl_PciWaitsForRing);
    Dispatch(stale);
    EXPECT_EQ(States().size(), 1u);
    EXPECT_EQ(l->LineClose(), 0);

    // Call information alone: offered with 0x4001A5E0, and an idle channel means the caller left.
    rec = Rec{};
    l = Open(100);
    Dispatch(Pci(l, "5551111", "", LINECALLREASON_DIRECT));
    KWtl_CCall* call = Active(l);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(std::string(call->called_dn()), "100");  // the address's number for a direct call
    ASSERT_EQ(rec.timers.size(), 1u);
    Dispatch(rec.timers[0].first);
    EXPECT_NE(Events().find("event=1073849824"), std::string::npos) << Events();
    EXPECT_EQ(States(), std::vector<std::string>{S(LINECALLSTATE_OFFERING)});
    ASSERT_EQ(rec.posted.size(), 1u);
    EXPECT_EQ(rec.posted[0].event, kKWtl_EvFarEndDisconnect);
    EXPECT_EQ(rec.posted[0].pCall, static_cast<CCall*>(call));
    Dispatch(rec.posted[0]);
    EXPECT_EQ(States().back(), S(LINECALLSTATE_IDLE));
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmLineTest, ABusyChannelAfterLoneCallInformationKeepsTheCall) {
    rec.op_rc[kKWtl_TrkIdleTest] = 1;  // not idle: the caller is still there
    KWtl_CPcmLine* l = Open(100);
    Dispatch(Pci(l, "5551111", "5550100", 2));
    Dispatch(rec.timers.at(0).first);
    EXPECT_TRUE(rec.posted.empty());
    EXPECT_EQ(Active(l)->GetCallState(), LINECALLSTATE_OFFERING);
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmLineTest, DroppingAnOfferingCallCompletesWithoutTouchingTheChannel) {
    KWtl_CPcmLine* l = Open(104);
    Dispatch(Ev(kKWtl_EvRinging, l));
    KWtl_CCall* call = Active(l);
    rec.ops.clear();
    Begin(51);
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvTapiDrop, l, call, 51)), kKWtl_Consumed);
    EXPECT_EQ(Completion(51), 0);
    EXPECT_EQ(States().back(), S(LINECALLSTATE_IDLE));
    EXPECT_TRUE(rec.ops.empty());
    EXPECT_EQ(call->GetCallState(), LINECALLSTATE_IDLE);
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmLineTest, TimeslotRecordsNeverChangeACall) {
    KWtl_CPcmLine* l = Open(104);
    Dispatch(Ev(kKWtl_EvRinging, l));
    KWtl_CCall* call = Active(l);
    const std::size_t reports = rec.msgs.size();
    for (DWORD code : {kKWtl_EvTapiMakeConn, kKWtl_EvTapiFreeConn}) {
        SCOPED_TRACE(code);
        Begin(60 + code);
        EXPECT_EQ(Dispatch(Ev(code, l, call, 60 + code)), kKWtl_Consumed);
        EXPECT_EQ(call->GetCallState(), LINECALLSTATE_OFFERING);
        EXPECT_EQ(Completion(60 + code), LINEERR_OPERATIONUNAVAIL);  // the line's, not served yet
    }
    EXPECT_EQ(rec.msgs.size(), reports);
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmLineTest, TapiRefusingANewCallDeletesIt) {
    rec.next_handle = nullptr;
    KWtl_CPcmLine* l = Open(104);
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvRinging, l)), kKWtl_Consumed);
    EXPECT_EQ(rec.new_calls, 1);
    auto* refused = reinterpret_cast<CCall*>(rec.msgs.at(0).p1);
    EXPECT_FALSE(KWtl_GetProvider()->IsValidCall(refused));
    EXPECT_EQ(l->GetActiveCall(), nullptr);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmLineTest, ANewCallMovesTheOldOneToTheIdleList) {
    KWtl_CPcmLine* l = Open(104);
    Dispatch(Ev(kKWtl_EvRinging, l));
    KWtl_CCall* old = Active(l);
    // The line went idle while its address still held a disconnected call,
    // which leaves a new ringing to the line.
    old->SetCallState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
    l->SetLineState(kKWtl_LsIdle);
    rec.msgs.clear();
    rec.next_handle = reinterpret_cast<HTAPICALL>(0x600);
    Dispatch(Ev(kKWtl_EvRinging, l, nullptr));
    KWtl_CCall* fresh = Active(l);
    ASSERT_NE(fresh, old);
    EXPECT_EQ(old->GetCallState(), LINECALLSTATE_IDLE);
    ASSERT_GE(rec.msgs.size(), 3u);
    EXPECT_EQ(rec.msgs[0].msg, LINE_NEWCALL);
    EXPECT_EQ(rec.msgs[1].call, reinterpret_cast<HTAPICALL>(0x500));  // the old call reported idle first
    EXPECT_EQ(rec.msgs[1].p1, LINECALLSTATE_IDLE);
    EXPECT_EQ(rec.msgs[2].call, reinterpret_cast<HTAPICALL>(0x600));
    EXPECT_EQ(rec.msgs[2].p1, LINECALLSTATE_OFFERING);
    EXPECT_EQ(l->IdleCallCount(), 1u);
    EXPECT_EQ(l->GetHeldCall(), nullptr);
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmLineTest, EveryIdleCallIsDeletedAtCloseNotOnlyNine) {
    KWtl_CPcmLine* l = Open(104);
    std::vector<KWtl_CCall*> calls;
    for (int i = 0; i < 12; ++i) {
        calls.push_back(new KWtl_CCall(l, kKWtl_PcmDialParams, nullptr, l->GetAddrPtr(DWORD{0}), "", "",
                                       LINECALLREASON_UNAVAIL, LINECALLORIGIN_UNAVAIL, 0,
                                       LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE, 0));
        l->IdleCallInsert(calls.back());
    }
    l->IdleCallInsert(calls[3]);                             // twice: deleted once
    l->IdleCallDelete(reinterpret_cast<KWtl_CCall*>(0x10));  // not in the list: removes nothing
    EXPECT_EQ(l->IdleCallCount(), 12u);
    EXPECT_EQ(l->LineClose(), 0);
    EXPECT_EQ(l->IdleCallCount(), 0u);
    for (KWtl_CCall* c : calls) EXPECT_FALSE(KWtl_GetProvider()->IsValidCall(c));
    const std::string log = Events();
    std::size_t n = 0;
    for (std::size_t at = log.find("IdleCallCleanUp lineId=104"); at != std::string::npos;
         at = log.find("IdleCallCleanUp lineId=104", at + 1))
        ++n;
    EXPECT_EQ(n, 12u);
}

TEST_F(PcmLineTest, CloseReportsActiveCallsIdleAndNoLaterEventReachesTheCallback) {
    KWtl_CPcmLine* l = Open(104);
    Dispatch(Ev(kKWtl_EvRinging, l));
    KWtl_CCall* call = Active(l);
    EXPECT_EQ(l->LineClose(), 0);
    EXPECT_EQ(States().back(), S(LINECALLSTATE_IDLE));  // reported before the callback went
    EXPECT_EQ(l->GetActiveCall(), nullptr);
    EXPECT_EQ(l->IdleCallCount(), 1u);
    const std::size_t reports = rec.msgs.size();
    // The far end hangs up after the close: nothing reaches TAPI and nothing breaks.
    Dispatch(Ev(kKWtl_EvFarEndDisconnect, l, call));
    Dispatch(Ev(kKWtl_EvRinging, l));  // names neither link nor call: the closed line consumes it
    EXPECT_EQ(rec.msgs.size(), reports);
    EXPECT_EQ(rec.new_calls, 1);
    // TAPI's deallocation still frees the call.
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvTapiDealloc, l, call)), kKWtl_Consumed);
    EXPECT_EQ(l->IdleCallCount(), 0u);
    EXPECT_FALSE(KWtl_GetProvider()->IsValidCall(call));
}

TEST_F(PcmLineTest, RingingOnAnAlarmedLinkIsRejectedAndLogged) {
    KWtl_CPcmLine* l = Open(104);
    auto* link = dynamic_cast<KWtl_CPcmLink*>(KWtl_GetProvider()->GetLink(2));
    KWtl_Event alarm = KWtl_EventTemplate();
    alarm.event = kKWtl_EvT1Status;
    alarm.pLink = link;
    KWtl_SetEventWord(alarm, 0, kKWtl_AlarmYellow);
    alarm.data[kKWtl_AlarmFlagByte] = 1;
    Dispatch(alarm);
    ASSERT_TRUE(link->IsAlarmed());
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvRinging, l)), kKWtl_Consumed);
    EXPECT_EQ(Dispatch(Pci(l, "1", "2", 2)), kKWtl_Consumed);
    EXPECT_EQ(rec.new_calls, 0);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_NE(Events().find("Call (Ringing) Discarded - Alarm Condition: lineId=104"), std::string::npos);
    EXPECT_NE(Events().find("Call (PCI) Discarded - Alarm Condition: lineId=104"), std::string::npos);
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmLineTest, CapabilitiesComeFromTheTemplate) {
    LINEDEVCAPS caps{};
    L(104)->GetDevCaps(&caps);
    EXPECT_EQ(caps.dwStringFormat, STRINGFORMAT_UNICODE);
    EXPECT_EQ(caps.dwBearerModes, 3u);
    EXPECT_EQ(caps.dwMediaModes, 0xAEu);
    EXPECT_EQ(caps.dwLineFeatures, 0x49u);
    EXPECT_EQ(caps.DefaultDialParams.dwDialPause, 2000u);
    EXPECT_EQ(L(104)->GetLineFeatures(), 9u);
    EXPECT_EQ(L(104)->MakeCall(1, nullptr, nullptr, u"123", 0, nullptr), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(L(104)->LinkMainte(1, 70, 1), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(L(104)->GetMsgDesk(), 1);
    EXPECT_EQ(L(104)->GetTermNum(), 1);
}

TEST_F(PcmLineTest, ALineOpenedWhileABootAlarmIsHeldBackComesBackInServiceWhenItClears) {
    auto shm = qx::win::SharedMemory::Open(kKWtl_SystemStatusObject, kKWtl_SystemStatusVersion,
                                           kKWtl_SystemStatusBytes);
    ASSERT_TRUE(shm.ok());
    const DWORD booting[2] = {0, kKWtl_SystemBooting};
    std::memcpy((*shm)->payload(), booting, sizeof booting);
    auto* link = dynamic_cast<KWtl_CPcmLink*>(KWtl_GetProvider()->GetLink(2));
    KWtl_Event alarm = KWtl_EventTemplate();
    alarm.event = kKWtl_EvT1Status;
    alarm.pLink = link;
    KWtl_SetEventWord(alarm, 0, kKWtl_AlarmRed);
    alarm.data[kKWtl_AlarmFlagByte] = 1;
    Dispatch(alarm);
    ASSERT_EQ(link->PostponedAlarm(), kKWtl_AlarmRed);

    KWtl_CPcmLine* l = Open(104, 0);
    EXPECT_EQ(l->GetBootAlarm(), 1);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsOutOfService);
    KWtl_CPcmLine* other = L(105);
    EXPECT_EQ(other->GetBootAlarm(), 0);  // not opened meanwhile
    rec.ops.clear();
    alarm.data[kKWtl_AlarmFlagByte] = 0;  // a clear is never held back
    Dispatch(alarm);
    EXPECT_EQ(Ops(104), std::vector<WORD>{kKWtl_TrkOnHook});
    EXPECT_EQ(l->GetLineRemoteInSv(), 1);
    EXPECT_EQ(l->GetBootAlarm(), 0);
    EXPECT_EQ(l->LineClose(), 0);
}

}  // namespace
}  // namespace kwtl_test
