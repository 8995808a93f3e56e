// The PCM line and its calls inside a provider with recording subsystems: link
// 1 (lines 100-103) has an SMDI link, link 2 (lines 104-105) has none. The
// trunk, tone, timer and event subsystems are recorded through the call and
// link services; records are dispatched here as the event thread does (call,
// line, link, provider, again while one asks for it).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "platform/text/text.h"
#include "platform/win/shared_memory.h"
#include "telephony/call/call_services.h"
#include "telephony/event_ss.h"
#include "telephony/pcm/pcm_line.h"
#include "telephony/provider/provider_test_util.h"
#include "telephony/random.h"
#include "telephony/trunk/trk_obj.h"

namespace kwtl_test {
namespace {

// One callback as the line reported it. What p1 to p3 mean depends on msg.
struct Msg {
    HTAPICALL call;
    DWORD msg;
    DWORD_PTR p1, p2, p3;
};

// Everything the replaced services saw, plus the answers they are to give. The fields ending in
// _rc, op_rc, tx_slot and next_handle are inputs a test sets before acting; the rest is output.
// Tests clear single fields between steps so that a later check sees only what the last step did.
struct Rec {
    std::vector<std::pair<DWORD, WORD>> ops;  // line, operation
    std::map<WORD, DWORD> op_rc;              // answers other than 0
    std::vector<std::pair<KWtl_Event, DWORD>> timers;
    std::vector<DWORD> timer_removes;
    std::vector<KWtl_Event> posted;
    std::vector<std::string> subsystems;
    DWORD tone_login_rc = 0;
    std::vector<Msg> msgs;
    // Handed out for each new call. A test sets it to null to play a TAPI that refuses the call.
    HTAPICALL next_handle = reinterpret_cast<HTAPICALL>(0x500);
    int new_calls = 0;
    DWORD timer_rc = 0;
    DWORD post_rc = 0;
    std::map<WORD, DWORD> op_data;  // the last data of each operation
    DWORD tx_slot = 0;
    DWORD tx_rc = 0;
    int tone_free_conns = 0;
    std::vector<std::string> tone;  // "cptd enable mask ms", "dtmf digits"
};
// Global because LineEvent is a plain callback with no place for a context pointer, and the
// service lambdas capture nothing. It points at the fixture's rec, so assigning a new Rec to rec
// keeps it valid.
Rec* g = nullptr;

// Stands in for TAPI. For LINE_NEWCALL p2 is the address where the line expects TAPI's call
// handle; it is filled during the callback because the line looks at it as soon as the callback
// returns.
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
    // Puts the real PCM link and line classes into the provider, the link building its lines
    // through the factory passed here. Parts not overridden keep their RecordingParts behaviour.
    std::unique_ptr<CLink> NewPcmLink(DWORD id, DWORD first, DWORD count, KWtl_CSmdi* smdi) override {
        return std::make_unique<KWtl_CPcmLink>(
            id, first, count, smdi, [](DWORD link, DWORD chan, DWORD line, KWtl_CPcmLink* l) {
                return std::make_unique<KWtl_CPcmLine>(link, chan, line, l);
            });
    }
};

class PcmLineTest : public ProviderFixture {
  protected:
    // Parts and both service sets are in place before Start, so the provider is built from them.
    // Start({4, 2}) gives the first link four lines, 100 to 103, and the second two, 104 and 105.
    void SetUp() override {
        ProviderFixture::SetUp();
        parts = std::make_shared<PcmParts>(&journal);
        KWtl_SetProviderParts(parts);
        rec = Rec{};
        g = &rec;
        KWtl_LinkServices ls;
        ls.login = [](DWORD, CLink*) { return DWORD{0}; };
        ls.logout = [](DWORD) { return DWORD{0}; };
        // Link operations go into the same list as call operations but succeed every time; op_rc
        // has no influence on them.
        ls.operation = [](DWORD line, WORD op, DWORD) {
            g->ops.emplace_back(line, op);
            return DWORD{0};
        };
        ls.post = [](const KWtl_Event& ev) { g->posted.push_back(ev); };
        KWtl_SetLinkServicesForTesting(std::move(ls));
        KWtl_CallServices cs;
        // The operation is recorded before its answer is looked up, so a failed one shows in the
        // list too. Operations without an entry in op_rc answer 0.
        cs.operation = [](DWORD line, WORD op, DWORD data) {
            g->ops.emplace_back(line, op);
            g->op_data[op] = data;
            auto it = g->op_rc.find(op);
            return it == g->op_rc.end() ? DWORD{0} : it->second;
        };
        cs.cptd = [](DWORD, BYTE enable, WORD mask, DWORD ms) {
            g->tone.push_back("cptd " + std::to_string(enable) + " " + std::to_string(mask) + " " +
                              std::to_string(ms));
            return DWORD{0};
        };
        cs.outpulse = [](DWORD, BYTE, const char* digits) {
            g->tone.push_back(std::string("dtmf ") + digits);
            return DWORD{0};
        };
        // Nothing ever fires by itself. A test takes the stored record and dispatches it when the
        // wait is to expire.
        cs.timer_submit = [](DWORD, const KWtl_Event& ev, DWORD ms) {
            g->timers.emplace_back(ev, ms);
            return g->timer_rc;
        };
        cs.timer_remove = [](DWORD line) {
            g->timer_removes.push_back(line);
            return DWORD{0};
        };
        cs.post = [](const KWtl_Event& ev) {
            g->posted.push_back(ev);
            return g->post_rc;
        };
        cs.get_tx_conn = [](DWORD, DWORD* slot) {
            *slot = g->tx_slot;
            return g->tx_rc;
        };
        cs.tone_free_conn = [](DWORD) {
            ++g->tone_free_conns;
            return DWORD{0};
        };
        cs.trk_login = [](DWORD line, CLine*) { return Note("trk login", line, 0); };
        cs.trk_logout = [](DWORD line) { return Note("trk logout", line, 0); };
        cs.tone_login = [](DWORD line, CLine*) { return Note("tone login", line, g->tone_login_rc); };
        cs.tone_logout = [](DWORD line) { return Note("tone logout", line, 0); };
        KWtl_SetCallServicesForTesting(std::move(cs));
        ASSERT_EQ(Start({4, 2}), (std::pair<LONG, LONG>{0, 0}));
    }
    // The base fixture goes first, while the services and g still exist, so that a service called
    // during its teardown still finds its recorder. g is cleared last.
    void TearDown() override {
        ProviderFixture::TearDown();
        KWtl_SetCallServicesForTesting({});
        KWtl_SetLinkServicesForTesting({});
        g = nullptr;
    }
    // Writes entries such as "trk login 104", which lets tests compare the order of logins and
    // logouts across the trunk and tone subsystems. The result passes through, so a login can be
    // made to fail and still be recorded.
    static DWORD Note(const char* what, DWORD line, DWORD rc) {
        g->subsystems.push_back(std::string(what) + " " + std::to_string(line));
        return rc;
    }

    KWtl_CPcmLine* L(DWORD id) { return dynamic_cast<KWtl_CPcmLine*>(KWtl_GetProvider()->GetLine(id)); }
    // The flag must be set before LineOpen, which chooses between seizing the channel and putting
    // it on-hook by it. The handle is compared as a CLine pointer, the type it is passed out as.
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
        // A record that names only a line is given that line's active call, so the call's handler
        // sees it first. The validity check follows because a record can outlive its call: it is
        // then dropped before the pointer is used.
        if (!ev.pCall && ev.pLine) ev.pCall = ev.pLine->GetActiveCall();
        if (ev.pCall && !p->IsValidCall(ev.pCall)) return kKWtl_Consumed;
        DWORD result = kKWtl_NotHandled;
        // Each pass starts again from kKWtl_NotHandled, so a result left by the previous pass
        // cannot end this one. kKWtl_Consumed stops the chain at once; kKWtl_OfferAgain still lets
        // the remaining handlers see the record and then starts another pass, up to the limit.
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
    // Word 0 is the request id in TAPI records and 0 by default, for events that answer no
    // request.
    static KWtl_Event Ev(DWORD code, CLine* line, CCall* call = nullptr, DWORD word0 = 0) {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = code;
        ev.pLine = line;
        ev.pCall = call;
        KWtl_SetEventWord(ev, 0, word0);
        return ev;
    }
    // Builds the call information an SMDI link would deliver. The area is zeroed first so that no
    // template bytes remain around the two strings; both must be short enough to stay inside their
    // fields, as strcpy does not check.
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
    // 1 stands for "no answer yet". It cannot be mistaken for a result, since requests here
    // complete with 0 or a negative LINEERR code.
    LONG Completion(DWORD req) {
        for (auto& [id, rc] : Completions::Get())
            if (id == req) return rc;
        return 1;  // none
    }
    // Reads the whole log file, so a search also finds entries written earlier in the same test.
    std::string Events() { return ReadFile(root.path() / "log" / "events.log"); }
    static std::string S(DWORD state, DWORD mode = 0) {
        return std::to_string(state) + "/" + std::to_string(mode);
    }

    Rec rec;
};

// The call information flags reported when no numbers are known. With call information from SMDI
// the caller and called id flags come on top.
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
    // The operations are cleared in each round but the subsystem list is not: the check after the
    // loop needs the logins of both lines, trunk before tone each time.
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
        // The state is forced without opening the line, so the refusal can only come from the
        // state. The empty subsystem list afterwards shows that it comes before any login.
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
    // Puts the forced state back so that teardown finds the line as closed as it was at the start.
    L(104)->SetLineState(kKWtl_LsNil);
}

// The trunk login succeeds and the tone login fails, so opening has to take back the first one. A
// trunk left logged in would show as a missing third entry. State and callback must look as if the
// line had never been opened.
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

// Follows one call through its whole life on a link that has no call information to wait for. The
// call is therefore offered at once, with no timer. The later steps depend on the earlier ones:
// the answer needs the offered call, the hang-up the connected one and the deallocation the idle
// one.
TEST_F(PcmLineTest, AnIncomingCallRunsFromRingingToIdleOnALinkWithoutSmdi) {
    KWtl_CPcmLine* l = Open(104);
    rec.ops.clear();
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvRinging, l)), kKWtl_Consumed);
    ASSERT_EQ(rec.new_calls, 1);
    KWtl_CCall* call = Active(l);
    ASSERT_NE(call, nullptr);
    // The line reports the call as a CCall pointer, so the expected value is cast to that base
    // before it is compared; the address of the derived object could differ.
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
    // An idle call is parked, not deleted, because TAPI still holds its handle. Only the
    // deallocation below ends its life.
    EXPECT_EQ(l->IdleCallCount(), 1u);

    // Deallocation: a request still waiting fails, the line deletes the call.
    Begin(42);
    // Leaves a request on the call that nothing will complete in the normal way. If deallocation
    // did not fail it, its caller would wait for ever.
    call->RequestAttach(std::make_unique<CRequest>(42, kKWtl_EvTapiDial));
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvTapiDealloc, l, call)), kKWtl_Consumed);
    EXPECT_EQ(Completion(42), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(l->IdleCallCount(), 0u);
    // The pointer is only looked up here, not dereferenced; the object is gone by now.
    EXPECT_FALSE(KWtl_GetProvider()->IsValidCall(call));
    EXPECT_EQ(l->LineClose(), 0);
}

// On an SMDI link a call has two halves, ringing and call information, and either may come first.
// The first half arms a wait and the second ends it, so there is one new call and one offering
// whatever the order. In the third case a second information record replaces the numbers of the
// first and arms a new wait, giving two timers but still one removal, at the match.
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
        // Ringing and information are dispatched with only the line named; from the second step
        // on, Dispatch adds the call the first step created.
        for (int step : c.order) {
            if (step == 0) Dispatch(Ev(kKWtl_EvRinging, l));
            if (step == 1) Dispatch(Pci(l, "5551111", "5550100", 2));
            if (step == 2) Dispatch(Pci(l, "5552222", "5550109", 2));
        }
        EXPECT_EQ(rec.new_calls, 1);
        EXPECT_EQ(States(), std::vector<std::string>{S(LINECALLSTATE_OFFERING)});
        // One information report in total: the numbers are announced together with the offering
        // and not once for each half.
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

// Each half is tried without its partner. In both cases the call is still offered when the wait
// runs out, and the log entry tells which half was missing: 1073849823 is 0x4001A5DF and
// 1073849824 is 0x4001A5E0, one higher.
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
    // Word 0 names the kind of wait. The changed record claims to end a wait for ringing, which
    // this call was never in, so the number of state reports must stay at one.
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
    // No answer is set for the idle test, so it returns 0, which means idle. The disconnect is
    // posted rather than handled on the spot; the test has to dispatch it itself before the call
    // ends.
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
    // The only difference from the second half of the previous test is this answer, so it alone
    // decides between keeping the call and posting a disconnect.
    rec.op_rc[kKWtl_TrkIdleTest] = 1;  // not idle: the caller is still there
    KWtl_CPcmLine* l = Open(100);
    Dispatch(Pci(l, "5551111", "5550100", 2));
    Dispatch(rec.timers.at(0).first);
    EXPECT_TRUE(rec.posted.empty());
    EXPECT_EQ(Active(l)->GetCallState(), LINECALLSTATE_OFFERING);
    EXPECT_EQ(l->LineClose(), 0);
}

// The call was never answered, so the channel never went off-hook and there is nothing to release.
// The request still completes and the call still goes idle.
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
    // The call can still be read because an idle call stays in the line's list until it is
    // deallocated or the line closes.
    EXPECT_EQ(call->GetCallState(), LINECALLSTATE_IDLE);
    EXPECT_EQ(l->LineClose(), 0);
}

// Timeslot requests belong to the line even when a call is active. The call's handler sees the
// records first and has to let them through without changing its state or reporting anything.
TEST_F(PcmLineTest, TimeslotRecordsNeverChangeACall) {
    KWtl_CPcmLine* l = Open(104);
    Dispatch(Ev(kKWtl_EvRinging, l));
    KWtl_CCall* call = Active(l);
    const std::size_t reports = rec.msgs.size();
    for (DWORD code : {kKWtl_EvTapiMakeConn, kKWtl_EvTapiFreeConn}) {
        SCOPED_TRACE(code);
        // The code is added to the id so that each round has a request of its own and cannot pick
        // up the other's completion.
        Begin(60 + code);
        EXPECT_EQ(Dispatch(Ev(code, l, call, 60 + code)), kKWtl_Consumed);
        EXPECT_EQ(call->GetCallState(), LINECALLSTATE_OFFERING);
        EXPECT_EQ(Completion(60 + code), 0);  // the line answers them
    }
    EXPECT_EQ(rec.msgs.size(), reports);
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmLineTest, TapiRefusingANewCallDeletesIt) {
    // The callback stores this null as the call's handle, and the line takes that as a refusal.
    rec.next_handle = nullptr;
    KWtl_CPcmLine* l = Open(104);
    EXPECT_EQ(Dispatch(Ev(kKWtl_EvRinging, l)), kKWtl_Consumed);
    EXPECT_EQ(rec.new_calls, 1);
    // Taken from the recorded callback because the line keeps no reference to the call. It is used
    // only for the lookup, as the object has been deleted.
    auto* refused = reinterpret_cast<CCall*>(rec.msgs.at(0).p1);
    EXPECT_FALSE(KWtl_GetProvider()->IsValidCall(refused));
    EXPECT_EQ(l->GetActiveCall(), nullptr);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(l->LineClose(), 0);
}

// The reports must come in this order: new call, old call idle, new call offering. TAPI would
// otherwise see two live calls on a line that allows one. The new handle 0x600 is what tells the
// two calls apart in the reports.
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

// Twelve calls are put straight into the idle list, with no ringing or answering, to show that its
// cleanup has no small fixed limit. One call is inserted twice: the count has to stay at twelve,
// or closing would delete that object a second time.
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
    // An address where no call lives. The list may compare it but must not follow it.
    l->IdleCallDelete(reinterpret_cast<KWtl_CCall*>(0x10));  // not in the list: removes nothing
    EXPECT_EQ(l->IdleCallCount(), 12u);
    EXPECT_EQ(l->LineClose(), 0);
    EXPECT_EQ(l->IdleCallCount(), 0u);
    for (KWtl_CCall* c : calls) EXPECT_FALSE(KWtl_GetProvider()->IsValidCall(c));
    const std::string log = Events();
    std::size_t n = 0;
    // Counts the cleanup entries; each search starts one character after the last match. Twelve
    // entries mean one deletion for each call, the duplicate included only once.
    for (std::size_t at = log.find("IdleCallCleanUp lineId=104"); at != std::string::npos;
         at = log.find("IdleCallCleanUp lineId=104", at + 1))
        ++n;
    EXPECT_EQ(n, 12u);
}

// A call still active at the close is reported idle and parked but not deleted, because TAPI has
// yet to deallocate it. That differs from calls already idle at the close, which are deleted
// there. The line has to cope with records for the parked call although its callback is gone.
TEST_F(PcmLineTest, CloseReportsActiveCallsIdleAndNoLaterEventReachesTheCallback) {
    KWtl_CPcmLine* l = Open(104);
    Dispatch(Ev(kKWtl_EvRinging, l));
    KWtl_CCall* call = Active(l);
    EXPECT_EQ(l->LineClose(), 0);
    EXPECT_EQ(States().back(), S(LINECALLSTATE_IDLE));  // reported before the callback went
    EXPECT_EQ(l->GetActiveCall(), nullptr);
    EXPECT_EQ(l->IdleCallCount(), 1u);
    // The mark is taken after the close, so the idle report made during it is not counted as a
    // late one.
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

// Both ways a call can announce itself are tried against the alarm. Each is consumed, logged under
// its own name and creates no call.
TEST_F(PcmLineTest, RingingOnAnAlarmedLinkIsRejectedAndLogged) {
    KWtl_CPcmLine* l = Open(104);
    auto* link = dynamic_cast<KWtl_CPcmLink*>(KWtl_GetProvider()->GetLink(2));
    KWtl_Event alarm = KWtl_EventTemplate();
    alarm.event = kKWtl_EvT1Status;
    alarm.pLink = link;
    // Word 0 names the alarm and the flag byte says whether it is raised, 1, or cleared, 0.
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

// Fixes the values applications see. The bearer value 3 is voice, 1, plus speech, 2. The line was
// never opened, so capabilities have to be available before that, while MakeCall is refused for
// the state before it would use the null handle pointer.
TEST_F(PcmLineTest, CapabilitiesComeFromTheTemplate) {
    LINEDEVCAPS caps{};
    L(104)->GetDevCaps(&caps);
    EXPECT_EQ(caps.dwStringFormat, STRINGFORMAT_UNICODE);
    EXPECT_EQ(caps.dwBearerModes, 3u);
    EXPECT_EQ(caps.dwMediaModes, 0xAEu);
    EXPECT_EQ(caps.dwLineFeatures, 0x49u);
    EXPECT_EQ(caps.DefaultDialParams.dwDialPause, 2000u);
    EXPECT_EQ(L(104)->GetLineFeatures(), 9u);
    EXPECT_EQ(L(104)->MakeCall(1, nullptr, nullptr, u"123", 0, nullptr), LINEERR_INVALLINESTATE);  // not open
    EXPECT_EQ(L(104)->LinkMainte(1, 70, 1), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(L(104)->GetMsgDesk(), 1);
    EXPECT_EQ(L(104)->GetTermNum(), 1);
}

TEST_F(PcmLineTest, ALineOpenedWhileABootAlarmIsHeldBackComesBackInServiceWhenItClears) {
    auto shm = qx::win::SharedMemory::Open(kKWtl_SystemStatusObject, kKWtl_SystemStatusVersion,
                                           kKWtl_SystemStatusBytes);
    ASSERT_TRUE(shm.ok());
    // Marks the system as booting in the shared status block before the alarm is raised. In that
    // state the link holds a red alarm back instead of acting on it.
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
    // The line takes note at opening that an alarm was pending. Only lines with this mark are put
    // back in service when the alarm clears, so 105, which stayed closed, must not carry it.
    EXPECT_EQ(l->GetBootAlarm(), 1);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsOutOfService);
    KWtl_CPcmLine* other = L(105);
    EXPECT_EQ(other->GetBootAlarm(), 0);  // not opened meanwhile
    rec.ops.clear();
    alarm.data[kKWtl_AlarmFlagByte] = 0;  // a clear is never held back
    Dispatch(alarm);
    // The line was opened out of service and so seized. Clearing the alarm puts the channel
    // on-hook and also sets the in-service flag, with no maintenance request involved.
    EXPECT_EQ(Ops(104), std::vector<WORD>{kKWtl_TrkOnHook});
    EXPECT_EQ(l->GetLineRemoteInSv(), 1);
    EXPECT_EQ(l->GetBootAlarm(), 0);
    EXPECT_EQ(l->LineClose(), 0);
}

// The requests the line serves itself.
LINECALLPARAMS Params(DWORD flags = LINECALLPARAMFLAGS_IDLE) {
    // Parameters that pass every check in MakeCall, for tests to spoil one at a time. The total
    // size has to be right, as MakeCall refuses anything shorter than the structure. The dial
    // pause of 100 differs from the default 2000, which shows later whose dial parameters the call
    // received.
    LINECALLPARAMS p{};
    p.dwTotalSize = sizeof p;
    p.dwCallParamFlags = flags;
    p.dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    p.dwBearerMode = LINEBEARERMODE_VOICE;
    p.dwMediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
    p.DialParams = LINEDIALPARAMS{100, 60, 70, 0};
    return p;
}

class PcmRequestTest : public PcmLineTest {
  protected:
    // Raises a yellow alarm. Its record names only the link, so neither a call nor a line handles
    // it first.
    void Alarm(DWORD link_id) {
        KWtl_Event alarm = KWtl_EventTemplate();
        alarm.event = kKWtl_EvT1Status;
        alarm.pLink = KWtl_GetProvider()->GetLink(link_id);
        KWtl_SetEventWord(alarm, 0, kKWtl_AlarmYellow);
        alarm.data[kKWtl_AlarmFlagByte] = 1;
        Dispatch(alarm);
    }
    // Takes the call MakeCall left on the line's address away again.
    void Forget(KWtl_CPcmLine* l, HDRVCALL hd) {
        auto* c = dynamic_cast<KWtl_CCall*>(static_cast<CCall*>(hd));
        ASSERT_NE(c, nullptr);
        // Detached before it is deleted, so that the address does not keep a pointer to freed
        // memory. The line state is set by hand because no event ends this call.
        c->address()->DetachCall(c);
        delete c;
        l->SetLineState(kKWtl_LsIdle);
    }
};

// Runs each check of MakeCall with otherwise valid parameters. The expected result 70 is the
// request id and means success; every other value is an error that must leave no call, no record,
// no handle and an idle line. The case with bad modes as well as bad flags settles the order: the
// flags are checked first.
TEST_F(PcmRequestTest, MakeCallChecksItsParametersInOrder) {
    const auto with = [](auto change) {
        LINECALLPARAMS p = Params();
        change(p);
        return p;
    };
    const struct {
        const char* name;
        const char16_t* dest;
        bool has_params;
        LINECALLPARAMS params;
        LONG rc;
        DWORD bearer, media;
    } cases[] = {
        {"no parameters, no destination",
         nullptr,
         false,
         {},
         70,
         LINEBEARERMODE_VOICE,
         LINEMEDIAMODE_INTERACTIVEVOICE},
        {"digits, comma, star, hash",
         u"55,5*1#",
         false,
         {},
         70,
         LINEBEARERMODE_VOICE,
         LINEMEDIAMODE_INTERACTIVEVOICE},
        {"empty destination", u"", false, {}, LINEERR_INVALADDRESS, 0, 0},
        {"a letter", u"555a", false, {}, LINEERR_INVALADDRESS, 0, 0},
        {"flags without idle, all else valid", u"1", true, Params(0), LINEERR_INVALCALLPARAMS, 0, 0},
        {"flags without idle, bad modes too", u"1", true, with([](LINECALLPARAMS& p) {
             // The value 1 lacks the idle flag. The media and address modes that follow would each
             // give an error of their own, but must not be reached.
             p.dwCallParamFlags = 1;
             p.dwMediaMode = 0x40;
             p.dwAddressMode = 2;
         }),
         LINEERR_INVALCALLPARAMS, 0, 0},
        {"parameters too short to read", u"1", true, with([](LINECALLPARAMS& p) { p.dwTotalSize = 16; }),
         LINEERR_INVALCALLPARAMS, 0, 0},
        {"dialable address mode", u"1", true, with([](LINECALLPARAMS& p) { p.dwAddressMode = 2; }),
         LINEERR_INVALADDRESSMODE, 0, 0},
        {"address mode 0", u"1", true, with([](LINECALLPARAMS& p) { p.dwAddressMode = 0; }), 70,
         LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE},
        {"address id out of range", u"1", true, with([](LINECALLPARAMS& p) { p.dwAddressID = 1; }),
         LINEERR_INVALADDRESSID, 0, 0},
        {"bearer and media 0", u"1", true, with([](LINECALLPARAMS& p) {
             // Zero means "not specified" for both fields, and MakeCall puts in voice and
             // interactive voice.
             p.dwBearerMode = 0;
             p.dwMediaMode = 0;
         }),
         70, LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE},
        {"speech, data modem", u"1", true, with([](LINECALLPARAMS& p) {
             p.dwBearerMode = LINEBEARERMODE_SPEECH;
             p.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
         }),
         70, LINEBEARERMODE_SPEECH, LINEMEDIAMODE_DATAMODEM},
        {"bearer 4", u"1", true, with([](LINECALLPARAMS& p) { p.dwBearerMode = 4; }), LINEERR_INVALBEARERMODE,
         0, 0},
        {"media 0x40", u"1", true, with([](LINECALLPARAMS& p) { p.dwMediaMode = 0x40; }),
         LINEERR_INVALMEDIAMODE, 0, 0},
        {"two media modes", u"1", true, with([](LINECALLPARAMS& p) { p.dwMediaMode = 0x0C; }),
         LINEERR_INVALMEDIAMODE, 0, 0},
    };
    KWtl_CPcmLine* l = Open(104);
    // The number and the agent number differ, so the check of the calling number shows which one
    // the call took.
    l->GetAddrPtr(DWORD{0})->SetTextsForTesting("5550100", "5550101", "", "");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        rec.posted.clear();
        HDRVCALL hd = nullptr;
        Begin(70);
        EXPECT_EQ(l->MakeCall(70, reinterpret_cast<HTAPICALL>(0x600), &hd, k.dest, 1,
                              k.has_params ? &k.params : nullptr),
                  k.rc);
        if (k.rc != 70) {
            EXPECT_EQ(hd, nullptr);
            EXPECT_TRUE(rec.posted.empty());
            EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
            EXPECT_EQ(l->GetActiveCall(), nullptr);
            continue;
        }
        auto* c = dynamic_cast<KWtl_CCall*>(static_cast<CCall*>(hd));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(l->GetActiveCall(), c);
        EXPECT_EQ(l->GetLineState(), kKWtl_LsCallP);
        EXPECT_EQ(std::string(c->called_dn()), k.dest ? qx::text::ToUtf8(k.dest) : std::string());
        EXPECT_STREQ(c->calling_dn(), "5550101");  // the address's agent number
        EXPECT_EQ(c->origin(), LINECALLORIGIN_OUTBOUND);
        EXPECT_EQ(c->reason(), LINECALLREASON_DIRECT);
        // With parameters the pause comes from them, 100; without, from the line's defaults, 2000.
        EXPECT_EQ(c->dial_params().dwDialPause, k.has_params ? 100u : 2000u);
        // 256 DWORDs make the 1024 bytes given as dwTotalSize, and a DWORD vector has the
        // alignment the structure needs.
        std::vector<DWORD> buf(256, 0);
        auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
        info->dwTotalSize = 1024;
        ASSERT_EQ(c->GetCallInfo(info), 0);
        EXPECT_EQ(info->dwBearerMode, k.bearer);
        EXPECT_EQ(info->dwMediaMode, k.media);
        ASSERT_EQ(rec.posted.size(), 1u);
        EXPECT_EQ(rec.posted[0].event, kKWtl_EvTapiMakeCall);
        EXPECT_EQ(rec.posted[0].pCall, c);
        EXPECT_EQ(KWtl_EventWord(rec.posted[0], 0), 70u);
        // Each successful case leaves a call and the CallP state behind; without this step the
        // next case would be refused for the state.
        Forget(l, hd);
    }
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmRequestTest, MakeCallIsRefusedOnABusyLineOrAddress) {
    KWtl_CPcmLine* l = Open(104);
    HDRVCALL first = nullptr;
    ASSERT_EQ(l->MakeCall(71, nullptr, &first, u"1", 1, nullptr), 71);
    HDRVCALL hd = nullptr;
    EXPECT_EQ(l->MakeCall(72, nullptr, &hd, u"1", 1, nullptr), LINEERR_INVALLINESTATE);  // CallP
    // The state is reset while the address still holds the first call. That gets past the state
    // check, so the refusal must come from the address: LINEERR_INUSE instead of
    // LINEERR_INVALLINESTATE.
    l->SetLineState(kKWtl_LsIdle);
    const LINECALLPARAMS p = Params();
    EXPECT_EQ(l->MakeCall(74, nullptr, &hd, u"1", 1, &p), LINEERR_INUSE);
    EXPECT_EQ(hd, nullptr);
    Forget(l, first);
    for (DWORD state : {kKWtl_LsMaint, kKWtl_LsOutOfService}) {
        l->SetLineState(state);
        EXPECT_EQ(l->MakeCall(75, nullptr, &hd, u"1", 1, nullptr), LINEERR_INVALLINESTATE);
    }
    l->SetLineState(kKWtl_LsIdle);
    Alarm(2);
    EXPECT_EQ(l->MakeCall(76, nullptr, &hd, u"1", 1, nullptr), LINEERR_INVALLINESTATE);
    EXPECT_EQ(l->LineClose(), 0);
}

// Posting is the last step that can fail, after the call has been attached and the state changed.
// All of it has to be taken back, the handle must stay null and the channel is put on-hook.
TEST_F(PcmRequestTest, AMakeCallThatCannotBePostedLeavesNothingBehind) {
    KWtl_CPcmLine* l = Open(104);
    rec.ops.clear();
    rec.post_rc = 4;
    HDRVCALL hd = nullptr;
    EXPECT_EQ(l->MakeCall(77, nullptr, &hd, u"1", 1, nullptr), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(hd, nullptr);
    EXPECT_EQ(l->GetActiveCall(), nullptr);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(Ops(104), std::vector<WORD>{kKWtl_TrkOnHook});
    EXPECT_EQ(l->LineClose(), 0);
}

// The open seizure request must not be lost when a call takes the line over: its timer is removed
// once and it completes as failed. The new request goes on undisturbed under its own id.
TEST_F(PcmRequestTest, MakeCallEndsAPendingSeizureWaitAndAnswersIt) {
    KWtl_CPcmLine* l = Open(104);
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    Begin(78);
    ASSERT_EQ(l->LineSeize(78, 3000), 78u);
    rec.timer_removes.clear();
    HDRVCALL hd = nullptr;
    Begin(79);
    ASSERT_EQ(l->MakeCall(79, nullptr, &hd, u"1", 1, nullptr), 79);
    EXPECT_EQ(rec.timer_removes, std::vector<DWORD>{104});
    EXPECT_EQ(Completion(78), LINEERR_OPERATIONFAILED);
    Forget(l, hd);
    EXPECT_EQ(l->LineClose(), 0);
}

// Covers the cap and both ends of the wait. A timeout of 20000 is armed as 5000, while 1000 and
// 5000 go through unchanged. The request stays open until either the switch's acknowledgement or
// the armed record arrives.
TEST_F(PcmRequestTest, LineSeizeWaitsAtMostFiveSecondsForTheSwitch) {
    KWtl_CPcmLine* l = Open(104);
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    const struct {
        DWORD timeout, wait;
        DWORD answer;  // the record that ends the wait
        LONG rc;
    } cases[] = {
        {20000, 5000, kKWtl_EvSeize, 0},
        {1000, 1000, kKWtl_EvSeize, 0},
        {5000, 5000, kKWtl_EvTimeoutSeizure, LINEERR_OPERATIONFAILED},
    };
    DWORD req = 80;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.timeout);
        rec.timers.clear();
        rec.ops.clear();
        Begin(++req);
        ASSERT_EQ(l->LineSeize(req, k.timeout), req);
        EXPECT_EQ(l->GetLineState(), kKWtl_LsPreSeized);
        EXPECT_EQ(Ops(104), (std::vector<WORD>{kKWtl_TrkIdleQuery, kKWtl_TrkSeize}));
        ASSERT_EQ(rec.timers.size(), 1u);
        EXPECT_EQ(rec.timers[0].second, k.wait);
        const KWtl_Event& t = rec.timers[0].first;
        EXPECT_EQ(t.event, kKWtl_EvTimeoutSeizure);
        EXPECT_EQ(KWtl_EventWord(t, 0), kKWtl_SeizureWaitKind);
        EXPECT_EQ(KWtl_EventWord(t, 1), req);
        EXPECT_EQ(Completion(req), 1);  // open
        // For the timeout case the very record that was armed is dispatched, so words the line
        // stored in it are the ones its handler reads back.
        Dispatch(k.answer == kKWtl_EvSeize ? Ev(kKWtl_EvSeize, l) : t);
        EXPECT_EQ(Completion(req), k.rc);
        // An acknowledged seizure leaves the line pre-seized. The state is reset so that each
        // round starts from the same point.
        l->SetLineState(kKWtl_LsIdle);
    }
    EXPECT_EQ(l->LineClose(), 0);
}

// Any event ends the seizure wait and removes its expiry: a request the switch
// has not acknowledged by then fails at once instead of staying open.
TEST_F(PcmRequestTest, AnEventThatEndsTheSeizureWaitFailsAnUnacknowledgedRequest) {
    KWtl_CPcmLine* l = Open(104);
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    Begin(86);
    ASSERT_EQ(l->LineSeize(86, 3000), 86u);
    rec.timer_removes.clear();
    rec.ops.clear();
    // A connected record means nothing to a line without a call, which shows that the arrival of
    // an event is enough to end the wait. The channel must go on-hook too, or it would stay seized
    // for a request that has already failed.
    Dispatch(Ev(kKWtl_EvConnected, l));  // nothing the idle line acts on
    EXPECT_EQ(rec.timer_removes, std::vector<DWORD>{104});
    EXPECT_EQ(Completion(86), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(Ops(104), std::vector<WORD>{kKWtl_TrkOnHook});
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_NE(
        Events().find("Pre-seizure wait ended by event 0x3002 before the switch acknowledged. lineId=104 "
                      "reqId=86"),
        std::string::npos)
        << Events();
    // The acknowledgement itself still completes with 0 and keeps the seizure.
    Begin(87);
    ASSERT_EQ(l->LineSeize(87, 3000), 87u);
    Dispatch(Ev(kKWtl_EvSeize, l));
    EXPECT_EQ(Completion(87), 0);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsPreSeized);
    EXPECT_EQ(l->LineClose(), 0);
}

// Four ways to fail. A wrong state and an alarm are refused before the channel is touched; a busy
// channel and a timer that cannot be armed are found later and have to end with the channel
// on-hook and the line idle.
TEST_F(PcmRequestTest, LineSeizeRefusesOrFailsWithoutLeavingTheChannelSeized) {
    KWtl_CPcmLine* l = Open(104);
    for (DWORD state : {kKWtl_LsCallP, kKWtl_LsOutOfService, kKWtl_LsMaint}) {
        SCOPED_TRACE(state);
        l->SetLineState(state);
        rec.ops.clear();
        EXPECT_EQ(l->LineSeize(90, 1000), static_cast<DWORD>(LINEERR_INVALLINESTATE));
        EXPECT_TRUE(Ops(104).empty());
        EXPECT_EQ(l->GetLineState(), state);
    }
    l->SetLineState(kKWtl_LsIdle);
    // A channel already off-hook.
    rec.ops.clear();
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanOffHook;
    EXPECT_EQ(l->LineSeize(91, 1000), static_cast<DWORD>(LINEERR_OPERATIONFAILED));
    EXPECT_EQ(Ops(104), (std::vector<WORD>{kKWtl_TrkIdleQuery, kKWtl_TrkOnHook}));
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_NE(
        Events().find("KWtl_CPcmLine::LineSeize: Failed to seize channel (not idle), rc=14, lineId=104"),
        std::string::npos)
        << Events();
    // A wait that cannot be armed.
    rec.ops.clear();
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    rec.timer_rc = 3;
    EXPECT_EQ(l->LineSeize(92, 1000), static_cast<DWORD>(LINEERR_OPERATIONFAILED));
    // By the time the timer fails, the seizure has already been sent. The on-hook at the end of
    // the list takes it back.
    EXPECT_EQ(Ops(104), (std::vector<WORD>{kKWtl_TrkIdleQuery, kKWtl_TrkSeize, kKWtl_TrkOnHook}));
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_NE(Events().find("KWtl_TimerEventSubmit() failed, rc=3, lineId=104"), std::string::npos);
    rec.timer_rc = 0;
    // An alarmed link.
    Alarm(2);
    rec.ops.clear();
    EXPECT_EQ(l->LineSeize(93, 1000), static_cast<DWORD>(LINEERR_INVALLINESTATE));
    EXPECT_TRUE(Ops(104).empty());
    EXPECT_EQ(l->LineClose(), 0);
}

// The switch will send no further acknowledgement for a channel that is already seized, so a wait
// would only run out. The request completes inside the call and no timer is armed.
TEST_F(PcmRequestTest, LineSeizeOnAnAlreadySeizedChannelCompletesAtOnce) {
    KWtl_CPcmLine* l = Open(104);
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanSeize;
    Begin(94);
    EXPECT_EQ(l->LineSeize(94, 1000), 94u);
    EXPECT_EQ(Completion(94), 0);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsPreSeized);
    EXPECT_TRUE(rec.timers.empty());
    EXPECT_EQ(l->LineClose(), 0);
}

TEST_F(PcmRequestTest, LineOnHookReleasesOnlyAnAcknowledgedSeizure) {
    KWtl_CPcmLine* l = Open(104);
    // Goes through LineSpecificOperation to cover the block layout as well: sub is word 1, with 1
    // to seize, 2 to go on-hook and anything else unavailable, and 1000 is the timeout.
    const auto op = [&](DWORD req, DWORD sub) {
        const DWORD block[3] = {0x80006, sub, 1000};
        return l->LineSpecificOperation(req, block, sizeof block);
    };
    EXPECT_EQ(op(95, 2), LINEERR_INVALLINESTATE);  // not pre-seized
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    Begin(96);
    ASSERT_EQ(op(96, 1), 96);
    // Seized, but not yet off-hook: the line is pre-seized as required, and the release is refused
    // on the channel's answer alone.
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanSeize;  // not acknowledged yet
    EXPECT_EQ(op(97, 2), LINEERR_INVALLINESTATE);
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanOffHook;
    rec.ops.clear();
    Begin(98);
    EXPECT_EQ(op(98, 2), 98);
    EXPECT_EQ(Completion(98), 0);
    EXPECT_EQ(Ops(104), (std::vector<WORD>{kKWtl_TrkIdleQuery, kKWtl_TrkOnHook}));
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(op(99, 3), LINEERR_OPERATIONUNAVAIL);
    // Two words are 8 bytes, but the operation reads three. The size is refused before the valid
    // operation code in word 1 is looked at.
    const DWORD short_block[2] = {0x80006, 1};
    EXPECT_EQ(l->LineSpecificOperation(99, short_block, sizeof short_block), LINEERR_INVALPARAM);
    EXPECT_EQ(l->LineClose(), 0);
}

// The request methods only post; the work and the answer come when the record is dispatched. The
// test therefore checks the record's layout first, then runs it, and reuses it with a new request
// id for the failure cases.
TEST_F(PcmRequestTest, TimeslotRequestsRunOnTheEventThreadAndAnswerThroughTheLine) {
    KWtl_CPcmLine* l = Open(104);
    l->GetAddrPtr(DWORD{0})->SetTextsForTesting("5550100", "5550101", "", "");
    Begin(110);
    ASSERT_EQ(l->MakeRxConn(110, 17), 110);
    ASSERT_EQ(rec.posted.size(), 1u);
    KWtl_Event make = rec.posted[0];
    EXPECT_EQ(make.event, kKWtl_EvTapiMakeConn);
    // The timeslot lies low byte first in bytes 6 and 7: 17 is stored as 17 and 0.
    EXPECT_EQ(make.data[6] | (make.data[7] << 8), 17);
    EXPECT_EQ(make.data[4] | make.data[5], 0);
    Dispatch(make);
    EXPECT_EQ(rec.op_data[kKWtl_TrkMakeConn], 17u);
    EXPECT_EQ(Completion(110), 0);
    // Any answer but 0 counts as failure; the line reports its own error code and not this number.
    rec.op_rc[kKWtl_TrkMakeConn] = 8;
    KWtl_SetEventWord(make, 0, 111);
    Begin(111);
    Dispatch(make);
    EXPECT_EQ(Completion(111), LINEERR_OPERATIONFAILED);

    rec.posted.clear();
    ASSERT_EQ(l->FreeRxConn(112), 112);
    ASSERT_EQ(rec.posted.size(), 1u);
    rec.ops.clear();
    Begin(112);
    Dispatch(rec.posted[0]);
    EXPECT_EQ(Ops(104), std::vector<WORD>{kKWtl_TrkFreeConn});  // no login code: the channel stays
    EXPECT_EQ(rec.tone_free_conns, 1);
    EXPECT_EQ(Completion(112), 0);
    // With a login code on an in-service line the channel goes on-hook, and a
    // failure is reported while the media connection is still freed.
    l->GetAddrPtr(DWORD{0})->SetTextsForTesting("5550100", "5550101", "*11", "*12");
    rec.ops.clear();
    rec.op_rc[kKWtl_TrkFreeConn] = 8;
    KWtl_SetEventWord(rec.posted[0], 0, 113);
    Begin(113);
    Dispatch(rec.posted[0]);
    // On-hook comes before the connection is freed. Only the second operation fails, yet the tone
    // connection is still released, as the count of 2 shows.
    EXPECT_EQ(Ops(104), (std::vector<WORD>{kKWtl_TrkOnHook, kKWtl_TrkFreeConn}));
    EXPECT_EQ(rec.tone_free_conns, 2);
    EXPECT_EQ(Completion(113), LINEERR_OPERATIONFAILED);

    rec.post_rc = 4;
    EXPECT_EQ(l->MakeRxConn(114, 1), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(l->FreeRxConn(115), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(l->LineClose(), 0);
}

// The slot and the completion are both there when the call returns, with no record dispatched in
// between. When the service fails, the error is returned and the request is not completed.
TEST_F(PcmRequestTest, GetTxConnCompletesBeforeItReturns) {
    KWtl_CPcmLine* l = Open(104);
    rec.tx_slot = 42;
    DWORD slot = 0;
    Begin(120);
    EXPECT_EQ(l->GetTxConn(120, &slot), 120);
    EXPECT_EQ(slot, 42u);
    EXPECT_EQ(Completion(120), 0);
    rec.tx_rc = 5;
    EXPECT_EQ(l->GetTxConn(121, &slot), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(l->LineClose(), 0);
}

// A device-specific SetMwi block of "bytes" bytes: type, activate, number.
std::vector<BYTE> MwiBlock(DWORD activate, const std::u16string& number, bool terminated = true) {
    // The vector starts out zeroed, so the terminator needs no copy: a block with one is simply
    // one character longer. For "5551234" that is 8 + 8 * 2 = 24 bytes, and 22 without it.
    std::vector<BYTE> b(8 + (number.size() + (terminated ? 1 : 0)) * 2, 0);
    const DWORD type = 0x80001;
    std::memcpy(b.data(), &type, 4);
    std::memcpy(b.data() + 4, &activate, 4);
    std::memcpy(b.data() + 8, number.data(), number.size() * 2);
    return b;
}

// The cases vary where the number ends. A bare 8-byte block has no terminator and is an invalid
// parameter, whereas a terminator alone is an empty number and fails as an operation. Numbers may
// have 34 digits; 35 are refused whole, because a shortened number could name someone else's
// extension.
TEST_F(PcmRequestTest, SetMwiReadsTheNumberInsideTheBlockOnly) {
    KWtl_CPcmLine* smdi_line = Open(100);
    KWtl_CPcmLine* plain = Open(104);
    const auto set = [](KWtl_CPcmLine* l, const std::vector<BYTE>& b) {
        return l->SetMwi(130, reinterpret_cast<const DWORD*>(b.data()), static_cast<DWORD>(b.size()));
    };
    // The block is valid, so the refusal comes from the link, which has no SMDI service.
    EXPECT_EQ(set(plain, MwiBlock(1, u"5551234")), LINEERR_OPERATIONUNAVAIL);
    const struct {
        const char* name;
        std::vector<BYTE> block;
        LONG rc;
    } cases[] = {
        {"a letter", MwiBlock(1, u"555a"), LINEERR_INVALPARAM},
        {"no terminator inside the block", MwiBlock(1, u"5551234", false), LINEERR_INVALPARAM},
        {"no number at all", MwiBlock(1, u"", false), LINEERR_INVALPARAM},
        {"empty number", MwiBlock(1, u""), LINEERR_OPERATIONFAILED},
        {"35 digits are refused, not cut", MwiBlock(1, u"12345678901234567890123456789012345"),
         LINEERR_INVALPARAM},
        // Valid numbers reach the SMDI link, which here has no port to queue on.
        {"34 digits", MwiBlock(1, u"1234567890123456789012345678901234"), LINEERR_OPERATIONFAILED},
        {"on", MwiBlock(1, u"5551234"), LINEERR_OPERATIONFAILED},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(set(smdi_line, k.block), k.rc);
    }
    EXPECT_EQ(smdi_line->LineClose(), 0);
    EXPECT_EQ(plain->LineClose(), 0);
}

// Maintenance: logging the channel in and out at the switch.
class MainteTest : public PcmRequestTest {
  protected:
    // The line is opened out of service so that logging in has something to change. State messages
    // are switched on for both service states, and the recordings are cleared last so that opening
    // leaves no trace in them.
    KWtl_CPcmLine* OpenWith(const std::string& login, const std::string& logout,
                            const std::string& dn = "5550100") {
        KWtl_CPcmLine* l = Open(104, 0);
        l->GetAddrPtr(DWORD{0})->SetTextsForTesting(dn, "5550101", login, logout);
        l->LineSetStatusMessage(LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE, 0);
        rec.ops.clear();
        rec.timers.clear();
        rec.tone.clear();
        rec.msgs.clear();
        return l;
    }
    // Dispatches the record last armed on the line's timer.
    void Fire(DWORD code) {
        ASSERT_FALSE(rec.timers.empty());
        const KWtl_Event ev = rec.timers.back().first;
        ASSERT_EQ(ev.event, code);
        Dispatch(ev);
    }
    // Byte 0 is the class of the detected tone and byte 1 its mode.
    static KWtl_Event Tone(CLine* l, BYTE cls, BYTE mode = 0) {
        KWtl_Event ev = Ev(kKWtl_EvCptd, l);
        ev.data[0] = cls;
        ev.data[1] = mode;
        return ev;
    }
    // From LineMainte with a code to the wait for confirmation.
    void RunToConfirm(KWtl_CPcmLine* l, bool in_service, DWORD req) {
        rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
        Begin(req);
        ASSERT_EQ(l->LineMainte(req, in_service), static_cast<LONG>(req));
        EXPECT_EQ(l->GetLineState(), kKWtl_LsMaint);
        ASSERT_EQ(rec.timers.back().second, kKWtl_MaintStepMs);
        Fire(kKWtl_EvMainteResync);  // idle: seize, then done
        Fire(kKWtl_EvMaintePreSeize);
        // The delay is random, so only its range and whole-second step can be checked.
        const DWORD delay = rec.timers.back().second;
        EXPECT_TRUE(delay >= 3000 && delay <= 15000 && delay % 1000 == 0) << delay;
        Fire(kKWtl_EvMainteRts);
        EXPECT_EQ(rec.timers.back().second, kKWtl_MaintSeizeWaitMs);
        EXPECT_EQ(l->MainteSubState(), kKWtl_MaintSeize);
        Dispatch(Ev(kKWtl_EvSeize, l));
        // The text is enable, mask and time limit: detection is on, for at most 7500 ms. For the
        // confirmation below both the mask and the limit change.
        EXPECT_EQ(rec.tone.back(), "cptd 1 36 7500");
        EXPECT_EQ(l->MainteSubState(), kKWtl_MaintDialTone);
        Dispatch(Tone(l, 3));
        EXPECT_EQ(l->MainteSubState(), kKWtl_MaintOutpulse);
        KWtl_Event done = Ev(kKWtl_EvOutpulseDone, l);
        // 0 reports that the digits went out without error.
        done.data[0] = 0;
        Dispatch(done);
        EXPECT_EQ(rec.tone.back(), "cptd 1 234 5000");
        EXPECT_EQ(l->MainteSubState(), kKWtl_MaintConfirm);
    }
    std::vector<std::string> Dtmf() {
        std::vector<std::string> out;
        // Keeps only the outpulse entries and cuts off the five characters of "dtmf ".
        for (const auto& t : rec.tone)
            if (t.rfind("dtmf ", 0) == 0) out.push_back(t.substr(5));
        return out;
    }
    bool Reported(DWORD dev_state) {
        for (const Msg& m : rec.msgs)
            if (m.msg == LINE_LINEDEVSTATE && m.p1 == dev_state) return true;
        return false;
    }
};

// Without a code there is nothing to send to the switch, so the request completes inside
// LineMainte. No record is posted, and a single on-hook operation puts the channel in service.
TEST_F(MainteTest, InServiceWithoutALoginCodeCompletesAtOnce) {
    KWtl_CPcmLine* l = OpenWith("", "");
    Begin(200);
    EXPECT_EQ(l->LineMainte(200, true), 200);
    EXPECT_EQ(Completion(200), 0);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(l->GetLineRemoteInSv(), 1);
    EXPECT_TRUE(Reported(LINEDEVSTATE_INSERVICE));
    EXPECT_TRUE(rec.posted.empty());
    EXPECT_EQ(Ops(104), std::vector<WORD>{kKWtl_TrkOnHook});
    EXPECT_EQ(l->LineClose(), 0);
}

// Going out of service without a code is shown to the switch by seizing the channel. Unlike the
// in-service case it needs an acknowledgement, so the work is posted and the request stays open
// until the switch answers.
TEST_F(MainteTest, OutOfServiceWithoutACodeSeizesAndCompletesAtTheAcknowledgement) {
    KWtl_CPcmLine* l = OpenWith("", "");
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    Begin(201);
    ASSERT_EQ(l->LineMainte(201, false), 201);
    ASSERT_EQ(rec.posted.size(), 1u);
    EXPECT_EQ(rec.posted[0].event, kKWtl_EvMainteBusy);
    Dispatch(rec.posted[0]);
    EXPECT_EQ(Ops(104), (std::vector<WORD>{kKWtl_TrkIdleQuery, kKWtl_TrkSeize}));
    EXPECT_EQ(Completion(201), 1);  // open until the switch answers
    Dispatch(Ev(kKWtl_EvSeize, l));
    EXPECT_EQ(Completion(201), 0);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsOutOfService);
    EXPECT_EQ(l->GetLineRemoteInSv(), 0);
    EXPECT_EQ(Ops(104).back(), kKWtl_TrkSeize);  // the channel stays seized
    EXPECT_EQ(l->LineClose(), 0);
}

// A login sends the code, two commas, the line's number and a hash; a logout sends the code alone.
// The longest case is 34 + 2 + 34 + 1 = 71 characters and must still go out as one string, neither
// cut nor split.
TEST_F(MainteTest, LoggingInAndOutOutpulsesTheWholeCodeInOneRequest) {
    const std::string code34(34, '7'), dn34(34, '5');
    const struct {
        const char* name;
        bool in_service;
        std::string login, logout, dn, sent;
        DWORD line_state;
        BYTE in_sv;
    } cases[] = {
        {"login", true, "*11", "*12", "5550100", "*11,,5550100#", kKWtl_LsIdle, 1},
        {"logout", false, "*11", "*12", "5550100", "*12", kKWtl_LsOutOfService, 0},
        {"long code and number", true, code34, "*12", dn34, code34 + ",," + dn34 + "#", kKWtl_LsIdle, 1},
    };
    DWORD req = 210;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        KWtl_CPcmLine* l = OpenWith(k.login, k.logout, k.dn);
        RunToConfirm(l, k.in_service, ++req);
        EXPECT_EQ(Dtmf(), std::vector<std::string>{k.sent});
        Dispatch(Tone(l, 8));
        EXPECT_EQ(Completion(req), 0);
        EXPECT_EQ(l->GetLineState(), k.line_state);
        EXPECT_EQ(l->GetLineRemoteInSv(), k.in_sv);
        EXPECT_EQ(l->MainteSubState(), kKWtl_MaintNone);
        EXPECT_EQ(l->MainteOperation(), kKWtl_MaintOpNone);
        // Tone detection is switched off at the end; left on, it could report a tone to the line
        // after maintenance is over.
        EXPECT_EQ(rec.tone.back(), "cptd 0 0 0");
        EXPECT_EQ(Ops(104).back(), kKWtl_TrkOnHook);
        EXPECT_EQ(l->LineClose(), 0);
    }
}

// What is heard in place of the confirmation tone decides the result. Class 0 succeeds silently, 2
// and 4 succeed with a warning in the log, and 7 and 5 fail. After a failure the line stays out of
// service with the channel seized; after a success it is idle.
TEST_F(MainteTest, ConfirmationByVoiceOrBusyWarnsAndSucceeds) {
    const struct {
        BYTE cls;
        LONG rc;
        const char* entry;
    } cases[] = {
        {0, 0, nullptr},
        {2, 0, "Looking For Confirmation Tone (Voice Detected)"},
        {4, 0, "Looking For Confirmation Tone (Busy Tone Detected)"},
        {7, LINEERR_OPERATIONFAILED, "Source=3893"},
        {5, LINEERR_OPERATIONFAILED, "Source=3893"},
    };
    DWORD req = 220;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.cls);
        KWtl_CPcmLine* l = OpenWith("*11", "*12");
        RunToConfirm(l, true, ++req);
        Dispatch(Tone(l, k.cls));
        EXPECT_EQ(Completion(req), k.rc);
        if (k.entry) {
            EXPECT_NE(Events().find(k.entry), std::string::npos) << Events();
        }
        if (k.rc != 0) {
            EXPECT_EQ(l->GetLineState(), kKWtl_LsOutOfService);
            EXPECT_EQ(Ops(104).back(), kKWtl_TrkSeize);  // the switch sees the channel busy
        } else {
            EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
        }
        EXPECT_EQ(l->LineClose(), 0);
    }
}

// Two failures at different steps, told apart by the source number in the log. The answer is
// LINEERR_OPERATIONFAILED both times, so the log is the only place that shows where the sequence
// stopped.
TEST_F(MainteTest, FailuresOnTheWayEndOutOfServiceWithTheirSource) {
    // A far-end disconnect while waiting for dial tone.
    KWtl_CPcmLine* l = OpenWith("*11", "*12");
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    Begin(230);
    ASSERT_EQ(l->LineMainte(230, true), 230);
    Fire(kKWtl_EvMainteResync);
    Fire(kKWtl_EvMaintePreSeize);
    Fire(kKWtl_EvMainteRts);
    Dispatch(Ev(kKWtl_EvSeize, l));
    ASSERT_EQ(l->MainteSubState(), kKWtl_MaintDialTone);
    Dispatch(Ev(kKWtl_EvFarEndDisconnect, l));
    EXPECT_EQ(Completion(230), LINEERR_OPERATIONFAILED);
    EXPECT_NE(Events().find("Source=4081"), std::string::npos);
    EXPECT_EQ(Ops(104).back(), kKWtl_TrkSeize);
    EXPECT_EQ(l->GetLineState(), kKWtl_LsOutOfService);
    EXPECT_EQ(l->LineClose(), 0);

    // Anything but the outpulse result while outpulsing.
    l = OpenWith("*11", "*12");
    Begin(231);
    ASSERT_EQ(l->LineMainte(231, true), 231);
    Fire(kKWtl_EvMainteResync);
    Fire(kKWtl_EvMaintePreSeize);
    Fire(kKWtl_EvMainteRts);
    Dispatch(Ev(kKWtl_EvSeize, l));
    Dispatch(Tone(l, 3));
    ASSERT_EQ(l->MainteSubState(), kKWtl_MaintOutpulse);
    // A second acknowledgement is a valid event in itself, but while digits are being sent only
    // their result is expected.
    Dispatch(Ev(kKWtl_EvSeize, l));
    EXPECT_EQ(Completion(231), LINEERR_OPERATIONFAILED);
    EXPECT_NE(Events().find("Source=3527"), std::string::npos);
    EXPECT_EQ(l->LineClose(), 0);
}

// The channel keeps reporting off-hook, so each step arms the next one instead of moving on. Fifty
// such steps are tolerated and the fifty-first fails the request.
TEST_F(MainteTest, AChannelThatNeverIdlesFailsAtTheFiftyFirstStep) {
    KWtl_CPcmLine* l = OpenWith("*11", "*12");
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanOffHook;
    Begin(240);
    ASSERT_EQ(l->LineMainte(240, true), 240);
    int steps = 0;
    // The limit of 60 lies above the expected 51: it ends the loop if the line never gives up, and
    // the count then shows it. A completion of 1 means the request is still open.
    for (; steps < 60 && Completion(240) == 1; ++steps) {
        const KWtl_Event ev = rec.timers.back().first;
        ASSERT_EQ(ev.event, kKWtl_EvMainteResync);
        // The first record was armed by LineMainte with another delay, so the on-hook step time
        // applies only from the second one on.
        if (steps > 0) {
            EXPECT_EQ(rec.timers.back().second, kKWtl_MaintOnHookStepMs);
        }
        Dispatch(ev);
    }
    EXPECT_EQ(steps, 51);
    EXPECT_EQ(Completion(240), LINEERR_OPERATIONFAILED);
    EXPECT_NE(Events().find("Source=3274"), std::string::npos);
    EXPECT_EQ(l->LineClose(), 0);
}

// A far-end disconnect during the seizure starts another attempt. The request survives the second
// attempt and fails when a third would be needed, so a channel that keeps dropping cannot hold it
// open without end.
TEST_F(MainteTest, AThirdSeizureAttemptFails) {
    KWtl_CPcmLine* l = OpenWith("", "");
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanOffHook;
    Begin(250);
    ASSERT_EQ(l->LineMainte(250, false), 250);
    Dispatch(rec.posted.at(0));                 // first attempt: forced on-hook
    Dispatch(Ev(kKWtl_EvFarEndDisconnect, l));  // second
    EXPECT_EQ(Completion(250), 1);
    Dispatch(Ev(kKWtl_EvFarEndDisconnect, l));  // third
    EXPECT_EQ(Completion(250), LINEERR_OPERATIONFAILED);
    EXPECT_NE(Events().find("retries exceeded (3)"), std::string::npos) << Events();
    EXPECT_NE(Events().find("Source=3115"), std::string::npos);
    EXPECT_EQ(l->LineClose(), 0);
}

// An invalid login code is treated as if there were none, so the line goes into service at once
// with nothing outpulsed. The log entry with both codes is what tells an administrator that the
// code was ignored.
TEST_F(MainteTest, ACodeWithALetterIsLoggedAndCountsAsNone) {
    KWtl_CPcmLine* l = OpenWith("*1a", "*12");
    Begin(260);
    EXPECT_EQ(l->LineMainte(260, true), 260);
    EXPECT_EQ(Completion(260), 0);
    EXPECT_TRUE(Dtmf().empty());
    EXPECT_NE(Events().find("lineId=104, loginCode=*1a logoutCode=*12"), std::string::npos) << Events();
    EXPECT_EQ(l->GetLineState(), kKWtl_LsIdle);
    EXPECT_EQ(l->LineClose(), 0);
}

// The state and the alarm are checked before anything is done: the state keeps its value and no
// channel operation is recorded. A line that was never opened is refused with the same error.
TEST_F(MainteTest, LineMainteIsRefusedInACallInMaintenanceOrOnAnAlarmedLink) {
    KWtl_CPcmLine* l = OpenWith("", "");
    for (DWORD state : {kKWtl_LsCallP, kKWtl_LsMaint}) {
        l->SetLineState(state);
        EXPECT_EQ(l->LineMainte(270, true), LINEERR_INVALLINESTATE);
        EXPECT_EQ(l->GetLineState(), state);
    }
    l->SetLineState(kKWtl_LsIdle);
    Alarm(2);
    EXPECT_EQ(l->LineMainte(271, true), LINEERR_INVALLINESTATE);
    EXPECT_TRUE(rec.ops.empty());
    EXPECT_EQ(l->LineClose(), 0);
    EXPECT_EQ(L(105)->LineMainte(272, true), LINEERR_INVALLINESTATE);  // never opened
}

// Closing removes the timer that would have ended these requests, so it has to answer them itself
// or their callers would wait for ever. Exactly one timer removal is expected in both cases.
TEST_F(MainteTest, ClosingTheLineAnswersAnOpenMaintenanceOrSeizureRequest) {
    const struct {
        const char* name;
        bool seize;  // a pre-seizure instead of a maintenance operation
    } cases[] = {{"maintenance", false}, {"seizure", true}};
    DWORD req = 280;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        KWtl_CPcmLine* l = OpenWith("*11", "*12");
        rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
        Begin(++req);
        if (k.seize) {
            // OpenWith leaves the line out of service, where LineSeize would be refused.
            l->SetLineState(kKWtl_LsIdle);
            ASSERT_EQ(l->LineSeize(req, 1000), req);
        } else {
            ASSERT_EQ(l->LineMainte(req, true), static_cast<LONG>(req));
        }
        rec.timer_removes.clear();
        EXPECT_EQ(l->LineClose(), 0);
        EXPECT_EQ(Completion(req), LINEERR_OPERATIONFAILED);
        EXPECT_EQ(rec.timer_removes, std::vector<DWORD>{104});
        EXPECT_EQ(l->MainteSubState(), kKWtl_MaintNone);
    }
}

TEST_F(MainteTest, TheRandomDelayIsAWholeSecondFromThreeToFifteen) {
    // A fixed seed makes the 200 draws the same in each run, so the test cannot fail by chance.
    KWtl_SeedRandomForTesting(7);
    std::set<DWORD> seen;
    for (int i = 0; i < 200; ++i) {
        const DWORD d =
            KWtl_RandomInRange(kKWtl_MaintDelayMinMs, kKWtl_MaintDelayMaxMs, kKWtl_MaintDelayStepMs);
        ASSERT_TRUE(d >= 3000 && d <= 15000 && d % 1000 == 0) << d;
        seen.insert(d);
    }
    // From 3000 to 15000 in steps of 1000 there are 12 steps and so 13 values. Seeing all of them
    // shows that both ends of the range can be drawn.
    EXPECT_EQ(seen.size(), 13u);
}

}  // namespace
}  // namespace kwtl_test
