// The call state machine on the line base's test line: outgoing set-up, tone
// results, disconnects, transfers and the request list, with the trunk, tone,
// timer and event subsystems recorded through the call services and the
// provider's replies recorded through its hooks.
#include "telephony/call/call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "telephony/call/call_services.h"
#include "telephony/line/test_line.h"
#include "telephony/link/link.h"
#include "telephony/trunk/trk_obj.h"
#include "tests/support/temp_root.h"

namespace kwtl_test {
namespace {

// One test's recordings together with the results the fake services return. An operation missing
// from op_rc succeeds with 0. Table-driven tests assign a fresh Rec to start each case from
// nothing.
struct Rec {
    std::vector<WORD> ops;
    std::map<WORD, DWORD> op_rc;
    std::vector<std::string> tone;  // "cptd enable mask ms", "dtmf digits"
    DWORD cptd_rc = 0;
    std::vector<std::pair<DWORD, LONG>> replies;
    std::vector<KWtl_Event> posted;
    DWORD post_rc = 0;
};
// The service lambdas capture nothing and reach the record through this pointer. Assigning rec =
// Rec{} keeps the object in place, so the pointer stays valid across the cases of a test.
Rec* g = nullptr;

class Hooks : public ProviderHooks {
  public:
    bool IsValidCall(CCall*) override { return true; }
    void EventProcessor(DWORD*, KWtl_Event*) override {}
    void GetConfigData(DWORD* count, DWORD* base) override {
        *count = 30;
        *base = 100;
    }
    void AsyncReply(DWORD id, LONG result) override {
        // Id 0 means that nobody waits for the result, as with a dealloc record, so only answers
        // to real requests are kept.
        if (id) g->replies.emplace_back(id, result);
    }
};

class Link : public KWtl_CLink {
  public:
    Link() : KWtl_CLink(1, 0) {}
    bool IsAlarmed() override { return false; }
    KWtl_CSmdi* GetSmdi() override { return nullptr; }
    DWORD LinkLogin(bool) override { return 0; }
    DWORD LinkLogout() override { return 0; }
    void EventProcessor(DWORD*, KWtl_Event*) override {}
};

// Calls built in a test body are destroyed before TearDown runs, so replies sent by their
// destructors still reach the hooks and the record. The line is declared after the link it points
// to and is therefore destroyed before it.
class CallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g = &rec;
        KWtl_SetProviderHooks(&hooks);
        KWtl_CallServices s;
        s.operation = [](DWORD, WORD op, DWORD) {
            g->ops.push_back(op);
            // Looked up with find so that a query leaves op_rc unchanged; operator[] would add an
            // entry.
            auto it = g->op_rc.find(op);
            return it == g->op_rc.end() ? DWORD{0} : it->second;
        };
        s.cptd = [](DWORD, BYTE enable, WORD mask, DWORD ms) {
            // The numbers are written in decimal: a BYTE of 1 is promoted to int and appears as
            // "1", not as a control character.
            g->tone.push_back("cptd " + std::to_string(enable) + " " + std::to_string(mask) + " " +
                              std::to_string(ms));
            return g->cptd_rc;
        };
        s.outpulse = [](DWORD, BYTE, const char* digits) {
            g->tone.push_back(std::string("dtmf ") + digits);
            return DWORD{0};
        };
        // Timers are accepted but do not fire, so no timeout interferes with a test.
        s.timer_submit = [](DWORD, const KWtl_Event&, DWORD) { return DWORD{0}; };
        s.timer_remove = [](DWORD) { return DWORD{0}; };
        s.post = [](const KWtl_Event& ev) {
            // The record is kept even when post_rc makes the post fail, so a test can see that an
            // operation tried to post.
            g->posted.push_back(ev);
            return g->post_rc;
        };
        // The login, logout and connection members are left empty here and keep their defaults.
        KWtl_SetCallServicesForTesting(std::move(s));
        // The first text comes back as the address's number and the second as its agent in the
        // GetCallInfo tests below.
        line.GetAddrPtr(DWORD{0})->SetTextsForTesting("5550100", "5550101", "", "");
    }
    void TearDown() override {
        // The empty table puts the real subsystem functions back. It has to happen before g is
        // cleared, since the recording lambdas use g without a check.
        KWtl_SetCallServicesForTesting({});
        KWtl_SetProviderHooks(nullptr);
        g = nullptr;
    }
    // An outgoing call to "dest", attached to the line's address.
    std::unique_ptr<KWtl_CCall> Outgoing(const char* dest) {
        // The constructor is given the address, but a test that needs the call as the active one
        // calls AttachCall itself.
        auto c = std::make_unique<KWtl_CCall>(&line, LINEDIALPARAMS{}, reinterpret_cast<HTAPICALL>(0x900),
                                              line.GetAddrPtr(DWORD{0}), "5550101", dest,
                                              LINECALLREASON_DIRECT, LINECALLORIGIN_OUTBOUND, 1,
                                              LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE, 0);
        return c;
    }
    // Builds a record the way PostOp does, with the request id in word 0; the default of 0 stands
    // for a request that nobody waits on.
    static KWtl_Event Ev(DWORD code, CCall* call, DWORD word0 = 0) {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = code;
        ev.pCall = call;
        KWtl_SetEventWord(ev, 0, word0);
        return ev;
    }
    // A tone result holds its class in byte 0 and its mode in byte 1: class 3 with mode 0x30 is
    // the dial tone used throughout, and class 4 with mode 0x21 is busy.
    static KWtl_Event Tone(CCall* call, BYTE cls, BYTE mode) {
        KWtl_Event ev = Ev(kKWtl_EvCptd, call);
        ev.data[0] = cls;
        ev.data[1] = mode;
        return ev;
    }
    // Takes the record by value, so a change the call makes to it is lost on return. Tests that
    // check a rewritten event code call EventProcessor directly with their own record. The result
    // starts as not handled, so an ignored record shows up as such.
    static DWORD Offer(KWtl_CCall* c, KWtl_Event ev) {
        DWORD result = kKWtl_NotHandled;
        c->EventProcessor(&result, &ev);
        return result;
    }
    // Dial tone after set-up, digits out, outpulsing done: the call proceeds.
    std::unique_ptr<KWtl_CCall> Proceeding() {
        auto c = Outgoing("5557777");
        // An idle channel makes the set-up seize it; request 31 is then answered when dial tone is
        // heard.
        rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
        EXPECT_EQ(Offer(c.get(), Ev(kKWtl_EvTapiMakeCall, c.get(), 31)), kKWtl_Consumed);
        EXPECT_EQ(Offer(c.get(), Tone(c.get(), 3, 0x30)), kKWtl_Consumed);
        EXPECT_EQ(c->GetCallState(), LINECALLSTATE_DIALING);
        KWtl_Event done = Ev(kKWtl_EvOutpulseDone, c.get());
        done.data[0] = 0;
        EXPECT_EQ(Offer(c.get(), done), kKWtl_Consumed);
        EXPECT_EQ(c->GetCallState(), LINECALLSTATE_PROCEEDING);
        return c;
    }
    std::vector<std::string> Sent() {
        // Keeps the journal's state and information reports in order. The journal belongs to the
        // line and is not emptied by rec = Rec{}, so tests that loop compare against a count taken
        // earlier.
        std::vector<std::string> out;
        for (auto& j : line.Journal())
            if (j.rfind("SendCall", 0) == 0) out.push_back(j);
        return out;
    }

    // Declared first, so the directory exists before the other members are built and outlives
    // them. The event log that some tests read lies beneath it.
    qx::testing::TempRoot root;
    Rec rec;
    Hooks hooks;
    Link link;
    TestLineBase line{1, 1, 100, &link};
};

// Spells a journal entry as the test line writes it: the state and its mode in decimal, so idle
// gives "SendCallState 1 0".
std::string State(DWORD s, DWORD m = 0) {
    return "SendCallState " + std::to_string(s) + " " + std::to_string(m);
}

// Follows the whole set-up: the channel is queried and seized, tone detection is requested once
// for dial tone and, with another mask, once more after the digits, and the number goes out with a
// closing "#". Dial tone is expected twice among the reports, and the one request gets a single
// reply.
TEST_F(CallTest, AnOutgoingCallSeizesDialsAndProceeds) {
    auto c = Proceeding();
    EXPECT_EQ(rec.ops, (std::vector<WORD>{kKWtl_TrkIdleQuery, kKWtl_TrkSeize}));
    EXPECT_EQ(rec.tone, (std::vector<std::string>{"cptd 1 36 30000", "dtmf 5557777#", "cptd 1 250 30000"}));
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{31, 0}}));
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{State(LINECALLSTATE_DIALTONE), State(LINECALLSTATE_DIALTONE),
                                        State(LINECALLSTATE_DIALING), State(LINECALLSTATE_PROCEEDING)}));
    EXPECT_EQ(c->RequestCount(), 0u);
}

// The channel query alone must appear, with no seizure after it. The record is still consumed,
// because detection starts and the request then waits for its tone.
TEST_F(CallTest, AChannelAlreadyOffHookIsNotSeizedAgain) {
    auto c = Outgoing("1");
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanOffHook;
    EXPECT_EQ(Offer(c.get(), Ev(kKWtl_EvTapiMakeCall, c.get(), 5)), kKWtl_Consumed);
    EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkIdleQuery});
    EXPECT_EQ(c->RequestCount(), 1u);  // open until the tone result
    EXPECT_TRUE(rec.replies.empty());
}

// Breaks the set-up at each of its three steps in turn. Every time the request must be answered
// with a failure and removed, and the record must be offered again under another event code so
// that the line can handle it.
TEST_F(CallTest, AFailedSetupHandsTheLineEvent0x2021) {
    const struct {
        const char* name;
        DWORD sig;      // the channel query's answer
        DWORD seize;    // the seizure's result
        DWORD cptd_rc;  // the detection request's result
    } cases[] = {
        {"seized channel", kKWtl_RcChanSeize, 0, 0},
        {"seizure fails", kKWtl_RcChanIdle, 8, 0},
        {"detection not queued", kKWtl_RcChanIdle, 0, 4},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        rec = Rec{};
        rec.op_rc[kKWtl_TrkIdleQuery] = k.sig;
        rec.op_rc[kKWtl_TrkSeize] = k.seize;
        rec.cptd_rc = k.cptd_rc;
        auto c = Outgoing("1");
        KWtl_Event ev = Ev(kKWtl_EvTapiMakeCall, c.get(), 7);
        EXPECT_EQ(Offer(c.get(), ev), kKWtl_OfferAgain);
        EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{7, LINEERR_OPERATIONFAILED}}));
        EXPECT_EQ(c->RequestCount(), 0u);
        // Offer worked on a copy, so the rewritten event code can only be seen by sending a second
        // record directly. The reply count is checked before this, as the repeat may answer
        // request 7 again.
        KWtl_Event again = Ev(kKWtl_EvTapiMakeCall, c.get(), 7);
        DWORD r = 0;
        c->EventProcessor(&r, &again);
        EXPECT_EQ(again.event, kKWtl_EvMakeCallFailed);
    }
}

// A call with an unavailable origin is not outgoing. The record is consumed without touching the
// channel or the tone detector, and the event log names the line.
TEST_F(CallTest, AnIncomingCallIsNoOutgoingSetup) {
    KWtl_CCall c(&line, LINEDIALPARAMS{}, nullptr, line.GetAddrPtr(DWORD{0}), "", "", LINECALLREASON_UNAVAIL,
                 LINECALLORIGIN_UNAVAIL, 0, LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE, 0);
    EXPECT_EQ(Offer(&c, Ev(kKWtl_EvTapiMakeCall, &c, 9)), kKWtl_Consumed);
    EXPECT_TRUE(rec.ops.empty());
    EXPECT_TRUE(rec.tone.empty());
    std::ifstream in(root.path() / "log" / "events.log");
    // The empty braces make the end-of-stream iterator, so the whole log is read into the string.
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find("CCall CsIdleEProc: Unexpected Outgoing Request. lineId=100"), std::string::npos)
        << log;
}

// With no number the set-up request is complete once dial tone is heard, and the call stays there
// instead of outpulsing. Request 3 succeeds at that point, and request 4 then fails for want of
// digits.
TEST_F(CallTest, DialToneWithoutANumberCompletesAndWaitsForDigits) {
    auto c = Outgoing("");
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    Offer(c.get(), Ev(kKWtl_EvTapiMakeCall, c.get(), 3));
    EXPECT_EQ(Offer(c.get(), Tone(c.get(), 3, 0x30)), kKWtl_Consumed);
    EXPECT_EQ(c->GetCallState(), LINECALLSTATE_DIALTONE);
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{3, 0}}));
    // Dialling with no number to send fails the request and keeps dial tone.
    EXPECT_EQ(Offer(c.get(), Ev(kKWtl_EvTapiDial, c.get(), 4)), kKWtl_Consumed);
    EXPECT_EQ(rec.replies.back(), (std::pair<DWORD, LONG>{4, LINEERR_OPERATIONFAILED}));
    EXPECT_EQ(c->GetCallState(), LINECALLSTATE_DIALTONE);
}

// Busy instead of dial tone ends the set-up. The call turns detection off, puts the channel on
// hook, fails the waiting request and rewrites the record for the line.
TEST_F(CallTest, AnotherToneDuringSetupFailsTheCallAndPutsTheChannelOnHook) {
    auto c = Outgoing("123");
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    Offer(c.get(), Ev(kKWtl_EvTapiMakeCall, c.get(), 3));
    rec.ops.clear();
    // Kept in a variable and passed directly, because the test needs the event code the call
    // leaves in it.
    KWtl_Event busy = Tone(c.get(), 4, 0x21);
    DWORD r = 0;
    c->EventProcessor(&r, &busy);
    EXPECT_EQ(r, kKWtl_OfferAgain);
    EXPECT_EQ(busy.event, kKWtl_EvMakeCallFailed);
    EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkOnHook});
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{3, LINEERR_OPERATIONFAILED}}));
    EXPECT_EQ(rec.tone.back(), "cptd 0 0 30000");
}

// Lists tone results against the call state, state mode and detected media they lead to. Voice
// with the unlisted mode 0x19 still connects the call, with 0x10 as its media, and the
// confirmation class leaves the call proceeding.
TEST_F(CallTest, ToneResultsAfterDialingSetTheStateTheyName) {
    const struct {
        const char* name;
        BYTE cls, mode;
        DWORD state, state_mode;
        BYTE media;
    } cases[] = {
        {"human voice", 2, 0x11, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE, 0x11},
        {"automated voice", 2, 0x12, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE, 0x12},
        {"fax", 2, 0x14, LINECALLSTATE_CONNECTED, 0, 0x14},
        {"voice of no kind", 2, 0x19, LINECALLSTATE_CONNECTED, 0, 0x10},
        {"busy tone", 4, 0x21, LINECALLSTATE_BUSY, LINEBUSYMODE_UNKNOWN, 0},
        {"reorder tone", 4, 0x22, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_REORDER, 0},
        {"busy, unavailable", 4, 0x20, LINECALLSTATE_BUSY, LINEBUSYMODE_UNAVAIL, 0},
        {"ringback", 5, 0, LINECALLSTATE_RINGBACK, 0, 0},
        {"error tone", 6, 0, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_CUSTIRREG, 0},
        {"no circuit", 7, 0x3A, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_NOCIRCUIT, 0},
        {"reorder", 7, 0x3C, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_REORDER, 0},
        {"vacant", 7, 0x39, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_CUSTIRREG, 0},
        {"intercept", 7, 0x3B, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_CUSTIRREG, 0},
        {"other information", 7, 0x30, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_UNAVAIL, 0},
        {"class 0", 0, 0, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_UNAVAIL, 0},
        {"DTMF", 1, 0, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_UNAVAIL, 0},
        {"media process gone", 255, 255, LINECALLSTATE_SPECIALINFO, LINESPECIALINFO_UNAVAIL, 0},
        {"confirmation", 8, 0, LINECALLSTATE_PROCEEDING, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case runs a complete set-up, so the replies and tones of the one before must go
        // first; Proceeding sets the idle answer again.
        rec = Rec{};
        auto c = Proceeding();
        // The line's journal grows over all the cases, so the reports of this tone are those
        // beyond this count.
        const std::size_t before = Sent().size();
        EXPECT_EQ(Offer(c.get(), Tone(c.get(), k.cls, k.mode)), kKWtl_Consumed);
        EXPECT_EQ(c->GetCallState(), k.state);
        EXPECT_EQ(c->GetCallStateMode(), k.state_mode);
        EXPECT_EQ(c->detected_media(), k.media);
        const auto sent = Sent();
        if (k.media) {
            // TAPI is told to read the classification.
            ASSERT_EQ(sent.size(), before + 2);
            // The last report carries a bit mask from its 14th character on. Only the
            // device-specific bit is tested, so further bits may be set in the same report.
            EXPECT_NE(std::stoul(sent.back().substr(13)) & LINECALLINFOSTATE_DEVSPECIFIC, 0u);
        }
    }
}

// The same tone record means different things by state: dial tone during set-up invites dialing,
// but on a connected call it shows that the far end has hung up. The channel goes on hook, and
// disconnected is reported before idle so that TAPI sees both steps.
TEST_F(CallTest, DialToneOnAConnectedCallIsAFarEndDisconnect) {
    auto c = Proceeding();
    Offer(c.get(), Tone(c.get(), 2, 0x11));
    ASSERT_EQ(c->GetCallState(), LINECALLSTATE_CONNECTED);
    rec.ops.clear();
    EXPECT_EQ(Offer(c.get(), Tone(c.get(), 255, 255)), kKWtl_Consumed);  // ignored when connected
    EXPECT_EQ(c->GetCallState(), LINECALLSTATE_CONNECTED);
    EXPECT_EQ(Offer(c.get(), Tone(c.get(), 3, 0x30)), kKWtl_OfferAgain);
    EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkOnHook});
    const auto sent = Sent();
    EXPECT_EQ(sent[sent.size() - 2], State(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL));
    EXPECT_EQ(sent.back(), State(LINECALLSTATE_IDLE));
}

// A call that is still proceeding has to go on hook before it is released. The dealloc record has
// request id 0 and leaves no reply of its own, so the 12 replies are exactly those of the waiting
// requests.
TEST_F(CallTest, DeallocatingALiveCallDropsItFirstAndFailsWhatWaits) {
    auto c = Proceeding();
    // RequestAttach takes ownership of each request, and the ids 100 to 111 make the replies easy
    // to tell apart.
    for (DWORD id = 100; id < 112; ++id) c->RequestAttach(std::make_unique<CRequest>(id, kKWtl_EvTapiDial));
    rec.ops.clear();
    rec.replies.clear();
    EXPECT_EQ(Offer(c.get(), Ev(kKWtl_EvTapiDealloc, c.get())), kKWtl_OfferAgain);
    EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkOnHook});
    EXPECT_EQ(c->GetCallState(), LINECALLSTATE_IDLE);
    ASSERT_EQ(rec.replies.size(), 12u);  // every one, not only nine
    for (auto& [id, rc] : rec.replies) EXPECT_EQ(rc, LINEERR_OPERATIONFAILED) << id;
    EXPECT_EQ(c->RequestCount(), 0u);
}

// Destroying a call must not leave TAPI waiting: each attached request fails, in the order in
// which it was attached.
TEST_F(CallTest, TheDestructorAnswersEveryWaitingRequest) {
    auto c = Outgoing("1");
    for (DWORD id = 1; id <= 12; ++id) c->RequestAttach(std::make_unique<CRequest>(id, kKWtl_EvTapiDrop));
    // Destroyed by hand while the hooks and the record are still in place, so that the replies can
    // be examined.
    c.reset();
    ASSERT_EQ(rec.replies.size(), 12u);
    for (DWORD id = 1; id <= 12; ++id)
        EXPECT_EQ(rec.replies[id - 1], (std::pair<DWORD, LONG>{id, LINEERR_OPERATIONFAILED}));
}

// The two timeslot records are not the call's business. They must come back as not handled,
// without a state change or a report, whatever the call is doing.
TEST_F(CallTest, TimeslotRecordsArePassedOverInEveryState) {
    auto c = Proceeding();
    for (DWORD state : {LINECALLSTATE_PROCEEDING, LINECALLSTATE_CONNECTED, LINECALLSTATE_DISCONNECTED,
                        LINECALLSTATE_IDLE}) {
        c->SetCallState(state, 0);
        for (DWORD code : {kKWtl_EvTapiMakeConn, kKWtl_EvTapiFreeConn}) {
            SCOPED_TRACE(state);
            // Taken after SetCallState, which may add a report of its own.
            const std::size_t before = Sent().size();
            EXPECT_EQ(Offer(c.get(), Ev(code, c.get(), 1)), kKWtl_NotHandled);
            EXPECT_EQ(c->GetCallState(), state);
            EXPECT_EQ(Sent().size(), before);
        }
    }
}

// The first idle report goes out even though it brings no change of state; the second call with
// the same state and mode adds nothing.
TEST_F(CallTest, AnUnchangedIdleStateIsReportedOnceAtFirst) {
    auto c = Outgoing("1");
    c->SetCallState(LINECALLSTATE_IDLE, 0);
    c->SetCallState(LINECALLSTATE_IDLE, 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{State(LINECALLSTATE_IDLE)});
}

// A connected call A and its consultation call B on the same address.
class TransferTest : public CallTest {
  protected:
    // Builds the pair by hand instead of through SetupTransfer, then feeds the set-up record to
    // the first call. That flashes the hook, puts a on hold and moves request 70 over to b, which
    // is to answer it. Each test starts from there with an empty list of operations.
    void SetUp() override {
        CallTest::SetUp();
        a = Proceeding();
        Offer(a.get(), Tone(a.get(), 2, 0x11));
        ASSERT_EQ(a->GetCallState(), LINECALLSTATE_CONNECTED);
        CAddr* addr = line.GetAddrPtr(DWORD{0});
        addr->AttachCall(a.get());
        b = Outgoing("");
        // Both links are needed before the record is offered, because a hands its request to its
        // partner.
        a->SetPartnerCall(b.get());
        b->SetPartnerCall(a.get());
        rec.ops.clear();
        rec.replies.clear();
        EXPECT_EQ(Offer(a.get(), Ev(kKWtl_EvTapiSetupTransfer, a.get(), 70)), kKWtl_Consumed);
        EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkHookFlash});
        EXPECT_EQ(a->GetCallState(), LINECALLSTATE_ONHOLDPENDTRANSFER);
        // The request is only looked up here and stays with b; the test without dial tone later
        // sees it answered.
        ASSERT_NE(b->RequestRetrieve(kKWtl_EvTapiSetupTransfer), nullptr);
        addr->AttachCall(b.get());  // b active, a held
        rec.ops.clear();
    }
    // The order matters. The address must let go of both calls before they are destroyed, and the
    // calls must go before the base class removes the hooks and clears g, since their destructors
    // answer what still waits, such as request 70.
    void TearDown() override {
        CAddr* addr = line.GetAddrPtr(DWORD{0});
        addr->DetachCall(b.get());
        addr->DetachCall(a.get());
        b.reset();
        a.reset();
        CallTest::TearDown();
    }
    std::unique_ptr<KWtl_CCall> a, b;
};

// Before anything has been dialed, a single flash brings the held call back. The consultation call
// becomes idle at once, while request 71 passes to the held call and is answered when its flash is
// done.
TEST_F(TransferTest, DroppingTheConsultationCallInDialToneFlashesOnce) {
    b->SetCallState(LINECALLSTATE_DIALTONE, 0);
    KWtl_Event drop = Ev(kKWtl_EvTapiDrop, b.get(), 71);
    DWORD r = 0;
    b->EventProcessor(&r, &drop);
    EXPECT_EQ(r, kKWtl_OfferAgain);
    EXPECT_EQ(b->GetCallState(), LINECALLSTATE_IDLE);
    EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkHookFlash});
    EXPECT_TRUE(rec.replies.empty());  // the held call answers when the flash completes
    EXPECT_EQ(Offer(a.get(), Ev(kKWtl_EvFlashDone, a.get())), kKWtl_Consumed);
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{71, 0}}));
}

// Once the far end rings, one flash joins the parties and a second removes the new one. Between
// the two the consultation call is conferenced.
TEST_F(TransferTest, DroppingItOnceItRingsFlashesTwiceThroughConferenced) {
    b->SetCallState(LINECALLSTATE_RINGBACK, 0);
    EXPECT_EQ(Offer(b.get(), Ev(kKWtl_EvTapiDrop, b.get(), 72)), kKWtl_Consumed);
    EXPECT_EQ(b->GetCallState(), LINECALLSTATE_CONFERENCED);
    KWtl_Event flash = Ev(kKWtl_EvFlashDone, b.get());
    DWORD r = 0;
    b->EventProcessor(&r, &flash);
    EXPECT_EQ(r, kKWtl_OfferAgain);
    // The finished flash is turned back into a drop record and offered again, which ends the
    // consultation call.
    EXPECT_EQ(flash.event, kKWtl_EvTapiDrop);
    EXPECT_EQ(rec.ops, (std::vector<WORD>{kKWtl_TrkHookFlash, kKWtl_TrkHookFlash}));
    EXPECT_EQ(b->GetCallState(), LINECALLSTATE_IDLE);
    // No timer runs here: the 400 ms reply comes at once.
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{72, 0}}));
}

// Swapping active and held makes b the wrong call to drop: a flash now would act on a instead. The
// request is refused and the channel is left alone.
TEST_F(TransferTest, ADropFromACallThatIsNotActiveIsRefused) {
    CAddr* addr = line.GetAddrPtr(DWORD{0});
    addr->RevertCalls();  // a active again
    EXPECT_EQ(Offer(b.get(), Ev(kKWtl_EvTapiDrop, b.get(), 73)), kKWtl_OfferAgain);
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{73, LINEERR_INVALCALLSTATE}}));
    EXPECT_TRUE(rec.ops.empty());
    // Swaps back so that TearDown finds the calls as SetUp left them.
    addr->RevertCalls();
}

// Going on hook with the first call held is what joins the other two parties, so one operation
// ends both calls here and the request succeeds.
TEST_F(TransferTest, CompletingTheTransferIdlesBothCalls) {
    EXPECT_EQ(Offer(a.get(), Ev(kKWtl_EvTapiCompleteTransfer, a.get(), 74)), kKWtl_OfferAgain);
    EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkOnHook});
    EXPECT_EQ(a->GetCallState(), LINECALLSTATE_IDLE);
    EXPECT_EQ(b->GetCallState(), LINECALLSTATE_IDLE);
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{74, 0}}));
}

// Ringback arrives where dial tone was expected. The consultation call becomes unknown, yet
// request 70 still succeeds, because the second call does exist and the application can drop it.
TEST_F(TransferTest, NoDialToneOnTheConsultationCallLeavesItUnknownAndTheSetupAnswered) {
    EXPECT_EQ(Offer(b.get(), Tone(b.get(), 5, 0)), kKWtl_Consumed);
    EXPECT_EQ(b->GetCallState(), LINECALLSTATE_UNKNOWN);
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{70, 0}}));
}

// The TAPI call operations: the checks of each, what they post and what a
// failed post leaves behind.
using Replies = std::vector<std::pair<DWORD, LONG>>;

// Reduces the posted records to their event codes, so that a whole list can be compared at once.
std::vector<DWORD> Codes(const std::vector<KWtl_Event>& posted) {
    std::vector<DWORD> out;
    for (const auto& ev : posted) out.push_back(ev.event);
    return out;
}

// Runs each operation in states that allow it and states that do not, and once with a failing
// post. A result of 40 is the request id given back. A refusal for the state posts nothing,
// whereas a failed post still shows the attempt.
TEST_F(CallTest, EachOperationChecksTheCallStateAndPostsItsRecord) {
    using Op = std::function<LONG(KWtl_CCall*)>;
    const Op answer = [](KWtl_CCall* c) { return c->Answer(40, nullptr, 0); };
    const Op dial = [](KWtl_CCall* c) { return c->Dial(40, u"55,5*1#", 1); };
    const Op drop = [](KWtl_CCall* c) { return c->Drop(40, nullptr, 0); };
    const Op unhold = [](KWtl_CCall* c) { return c->Unhold(40); };
    const Op close = [](KWtl_CCall* c) { return c->CloseCall(); };
    const struct {
        const char* name;
        Op op;
        DWORD state;
        DWORD post_rc;
        LONG rc;
        std::vector<DWORD> posted;
    } cases[] = {
        {"answer offering", answer, LINECALLSTATE_OFFERING, 0, 40, {kKWtl_EvTapiAnswer}},
        {"answer connected", answer, LINECALLSTATE_CONNECTED, 0, LINEERR_INVALCALLSTATE, {}},
        {"answer, post fails",
         answer,
         LINECALLSTATE_OFFERING,
         4,
         LINEERR_INVALCALLSTATE,
         {kKWtl_EvTapiAnswer}},
        {"dial in dial tone", dial, LINECALLSTATE_DIALTONE, 0, 40, {kKWtl_EvTapiDial}},
        {"dial connected", dial, LINECALLSTATE_CONNECTED, 0, LINEERR_INVALCALLSTATE, {}},
        {"dial, post fails", dial, LINECALLSTATE_DIALTONE, 4, LINEERR_OPERATIONFAILED, {kKWtl_EvTapiDial}},
        {"drop idle", drop, LINECALLSTATE_IDLE, 0, 40, {kKWtl_EvTapiDrop}},
        {"drop offering", drop, LINECALLSTATE_OFFERING, 0, 40, {kKWtl_EvTapiDrop}},
        {"drop, post fails", drop, LINECALLSTATE_CONNECTED, 4, LINEERR_OPERATIONFAILED, {kKWtl_EvTapiDrop}},
        {"unhold held", unhold, LINECALLSTATE_ONHOLDPENDTRANSFER, 0, 40, {kKWtl_EvTapiUnhold}},
        {"unhold dialing", unhold, LINECALLSTATE_DIALING, 0, LINEERR_INVALCALLSTATE, {}},
        {"unhold, post fails",
         unhold,
         LINECALLSTATE_ONHOLDPENDTRANSFER,
         4,
         LINEERR_OPERATIONFAILED,
         {kKWtl_EvTapiUnhold}},
        {"close", close, LINECALLSTATE_CONNECTED, 0, 0, {kKWtl_EvTapiDealloc}},
        {"close, post fails",
         close,
         LINECALLSTATE_CONNECTED,
         4,
         LINEERR_OPERATIONFAILED,
         {kKWtl_EvTapiDealloc}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = Outgoing("");
        // Sets the state directly, without running the state machine; the recordings are cleared
        // afterwards so that only the operation's own effects remain.
        c->SetCallState(k.state, 0);
        rec = Rec{};
        rec.post_rc = k.post_rc;
        EXPECT_EQ(k.op(c.get()), k.rc);
        EXPECT_EQ(Codes(rec.posted), k.posted);
        for (const auto& ev : rec.posted) {
            EXPECT_EQ(ev.pCall, c.get());
            EXPECT_EQ(ev.pLine, &line);
            // A close has no request to answer, hence the 0; the other records must carry id 40.
            EXPECT_EQ(KWtl_EventWord(ev, 0), ev.event == kKWtl_EvTapiDealloc ? 0u : 40u);
            EXPECT_EQ(KWtl_EventWord(ev, 1), 0u);
        }
        EXPECT_TRUE(rec.replies.empty());
        EXPECT_EQ(c->GetCallState(), k.state);  // the state machine changes it, not the operation
        // A dial that was not posted leaves no number behind.
        if (k.op.target_type() == dial.target_type() && k.posted.size() == 1) {
            // The closure types differ, so target_type tells which operation this case runs, and
            // one posted record rules out the refusal for the state. Punctuation such as the comma
            // is stored as given.
            EXPECT_STREQ(c->called_dn(), k.post_rc ? "" : "55,5*1#");
        }
    }
}

// The call is in dial tone each time, so the string alone can cause the refusal. Nothing may be
// posted or stored, not even the leading digits that were valid.
TEST_F(CallTest, DialRefusesWhatIsNoDialString) {
    const struct {
        const char* name;
        const char16_t* dest;
    } cases[] = {
        {"null", nullptr},
        {"empty", u""},
        {"a letter", u"55a1"},
        {"a space", u"555 1"},
        {"beyond ASCII", u"55\u0661"},
        {"35 digits, cut would dial another party", u"12345678901234567890123456789012345"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = Outgoing("");
        c->SetCallState(LINECALLSTATE_DIALTONE, 0);
        rec = Rec{};
        EXPECT_EQ(c->Dial(41, k.dest, 1), LINEERR_INVALADDRESS);
        EXPECT_TRUE(rec.posted.empty());
        EXPECT_STREQ(c->called_dn(), "");
    }
    auto c = Outgoing("");
    c->SetCallState(LINECALLSTATE_DIALTONE, 0);
    EXPECT_EQ(c->Dial(42, u"1234567890123456789012345678901234", 1), 42);  // 34 is the limit
    EXPECT_STREQ(c->called_dn(), "1234567890123456789012345678901234");
}

// Joins the two halves of dialing: the operation stores the number and posts, and the posted
// record is then given to the state machine by hand. The closing "#" is added only when the digits
// are sent.
TEST_F(CallTest, DialThenTheStateMachineOutpulsesTheNumberWithTheTerminator) {
    auto c = Outgoing("");
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    Offer(c.get(), Ev(kKWtl_EvTapiMakeCall, c.get(), 3));
    Offer(c.get(), Tone(c.get(), 3, 0x30));
    ASSERT_EQ(c->GetCallState(), LINECALLSTATE_DIALTONE);
    rec.tone.clear();
    rec.posted.clear();
    ASSERT_EQ(c->Dial(43, u"5551212", 1), 43);
    ASSERT_EQ(rec.posted.size(), 1u);
    EXPECT_EQ(Offer(c.get(), rec.posted[0]), kKWtl_Consumed);
    EXPECT_EQ(rec.tone, std::vector<std::string>{"dtmf 5551212#"});
    EXPECT_EQ(c->GetCallState(), LINECALLSTATE_DIALING);
    EXPECT_EQ(rec.replies.back(), (std::pair<DWORD, LONG>{43, 0}));
}

// No record is posted, so the reply must already be there when Unhold returns.
TEST_F(CallTest, UnholdOfAConnectedCallWithoutTransferCompletesBeforeItReturns) {
    auto c = Outgoing("1");
    c->SetCallState(LINECALLSTATE_CONNECTED, 0);
    rec = Rec{};
    EXPECT_EQ(c->Unhold(44), 44);
    EXPECT_EQ(rec.replies, (Replies{{44, 0}}));
    EXPECT_TRUE(rec.posted.empty());
}

// Runs the transfer set-up from the operation to the held state, with the posted record passed on
// by hand. It checks the partner links in both directions, which call is active and which held,
// and what the new call takes from the line.
TEST_F(CallTest, SetupTransferCreatesTheConsultationCallAndTheFlashHoldsTheFirst) {
    auto a = Proceeding();
    Offer(a.get(), Tone(a.get(), 2, 0x11));
    ASSERT_EQ(a->GetCallState(), LINECALLSTATE_CONNECTED);
    CAddr* addr = line.GetAddrPtr(DWORD{0});
    addr->AttachCall(a.get());
    rec.posted.clear();
    rec.ops.clear();
    HDRVCALL out = nullptr;
    ASSERT_EQ(a->SetupTransfer(50, reinterpret_cast<HTAPICALL>(0x901), &out, nullptr), 50);
    // The handle holds the address of the CCall base, so it must be cast back to that type before
    // going down to the derived class.
    auto* b = dynamic_cast<KWtl_CCall*>(static_cast<CCall*>(out));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->partner(), b);
    EXPECT_EQ(b->partner(), a.get());
    EXPECT_EQ(addr->GetActiveCall(), b);
    EXPECT_EQ(addr->GetHeldCall(), a.get());
    EXPECT_EQ(b->ht_call(), reinterpret_cast<HTAPICALL>(0x901));
    EXPECT_EQ(b->origin(), LINECALLORIGIN_OUTBOUND);
    EXPECT_EQ(b->reason(), LINECALLREASON_DIRECT);
    EXPECT_STREQ(b->called_dn(), "");
    EXPECT_EQ(b->dial_params().dwDigitDuration, 100u);  // the line's defaults
    ASSERT_EQ(Codes(rec.posted), std::vector<DWORD>{kKWtl_EvTapiSetupTransfer});
    // The state machine flashes and holds the first call; the consultation
    // call answers the request once it hears dial tone.
    EXPECT_EQ(Offer(a.get(), rec.posted[0]), kKWtl_Consumed);
    EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkHookFlash});
    EXPECT_EQ(a->GetCallState(), LINECALLSTATE_ONHOLDPENDTRANSFER);
    EXPECT_NE(b->RequestRetrieve(kKWtl_EvTapiSetupTransfer), nullptr);
    EXPECT_EQ(a->GetAvailFeatures(), LINECALLFEATURE_DROP | LINECALLFEATURE_UNHOLD);
    // The test owns the new call here: it detaches both calls before deleting b, and the deletion
    // must also clear the partner link in a.
    addr->DetachCall(b);
    addr->DetachCall(a.get());
    delete b;
    EXPECT_EQ(a->partner(), nullptr);
}

// The dial parameters come from the caller's structure and not from the line: the digit duration
// is 70 here, against the line's default of 100.
TEST_F(CallTest, SetupTransferTakesTheDialParametersOfTheCallParameters) {
    auto a = Outgoing("1");
    a->SetCallState(LINECALLSTATE_CONNECTED, 0);
    CAddr* addr = line.GetAddrPtr(DWORD{0});
    addr->AttachCall(a.get());
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    // The fields are, in order, the dial pause, the dial speed, the digit duration and the wait
    // for dial tone.
    params.DialParams = LINEDIALPARAMS{1000, 60, 70, 0};
    HDRVCALL out = nullptr;
    ASSERT_EQ(a->SetupTransfer(51, nullptr, &out, &params), 51);
    auto* b = dynamic_cast<KWtl_CCall*>(static_cast<CCall*>(out));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->dial_params().dwDialPause, 1000u);
    EXPECT_EQ(b->dial_params().dwDigitDuration, 70u);
    addr->DetachCall(b);
    delete b;
    // Parameters too short to hold the dial parameters are not read.
    params.dwTotalSize = 20;
    // Reset first, so that a null afterwards proves the refused call wrote no handle.
    out = nullptr;
    EXPECT_EQ(a->SetupTransfer(52, nullptr, &out, &params), LINEERR_INVALCALLPARAMS);
    EXPECT_EQ(out, nullptr);
    addr->DetachCall(a.get());
}

// First the state check refuses, then the post fails after the consultation call has been made and
// attached. Afterwards the first call must be the active one again, with no partner, no held call
// beside it and no reply, since the error was returned directly.
TEST_F(CallTest, SetupTransferIsUndoneWhenItsRecordCannotBePosted) {
    auto a = Outgoing("1");
    CAddr* addr = line.GetAddrPtr(DWORD{0});
    addr->AttachCall(a.get());
    HDRVCALL out = nullptr;
    EXPECT_EQ(a->SetupTransfer(53, nullptr, &out, nullptr), LINEERR_INVALCALLSTATE);  // not connected
    a->SetCallState(LINECALLSTATE_CONNECTED, 0);
    rec.post_rc = 4;
    EXPECT_EQ(a->SetupTransfer(54, nullptr, &out, nullptr), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(a->partner(), nullptr);
    EXPECT_EQ(addr->GetActiveCall(), a.get());
    EXPECT_EQ(addr->GetHeldCall(), nullptr);
    EXPECT_TRUE(rec.replies.empty());
    addr->DetachCall(a.get());
}

// The early cases each break one condition, and the rest go through the consultation states that
// allow a transfer. Dial tone and dialing are too early, while busy and special information count
// as having reached something.
TEST_F(TransferTest, CompleteTransferChecksModeStateAndConsultationCall) {
    auto other = Outgoing("2");
    const struct {
        const char* name;
        DWORD mode;
        DWORD held_state;  // the first call's
        bool consult_is_partner;
        DWORD consult_state;
        LONG rc;
    } cases[] = {
        {"conference mode", LINETRANSFERMODE_CONFERENCE, LINECALLSTATE_ONHOLDPENDTRANSFER, true,
         LINECALLSTATE_CONNECTED, LINEERR_OPERATIONUNAVAIL},
        {"first call not held", LINETRANSFERMODE_TRANSFER, LINECALLSTATE_CONNECTED, true,
         LINECALLSTATE_CONNECTED, LINEERR_INVALCALLSTATE},
        {"not the partner", LINETRANSFERMODE_TRANSFER, LINECALLSTATE_ONHOLDPENDTRANSFER, false,
         LINECALLSTATE_CONNECTED, LINEERR_INVALCALLHANDLE},
        {"consultation in dial tone", LINETRANSFERMODE_TRANSFER, LINECALLSTATE_ONHOLDPENDTRANSFER, true,
         LINECALLSTATE_DIALTONE, LINEERR_INVALCALLSTATE},
        {"consultation dialing", LINETRANSFERMODE_TRANSFER, LINECALLSTATE_ONHOLDPENDTRANSFER, true,
         LINECALLSTATE_DIALING, LINEERR_INVALCALLSTATE},
        {"connected", LINETRANSFERMODE_TRANSFER, LINECALLSTATE_ONHOLDPENDTRANSFER, true,
         LINECALLSTATE_CONNECTED, 80},
        {"ringback", LINETRANSFERMODE_TRANSFER, LINECALLSTATE_ONHOLDPENDTRANSFER, true,
         LINECALLSTATE_RINGBACK, 80},
        {"proceeding", LINETRANSFERMODE_TRANSFER, LINECALLSTATE_ONHOLDPENDTRANSFER, true,
         LINECALLSTATE_PROCEEDING, 80},
        {"special information", LINETRANSFERMODE_TRANSFER, LINECALLSTATE_ONHOLDPENDTRANSFER, true,
         LINECALLSTATE_SPECIALINFO, 80},
        {"busy", LINETRANSFERMODE_TRANSFER, LINECALLSTATE_ONHOLDPENDTRANSFER, true, LINECALLSTATE_BUSY, 80},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        a->SetCallState(k.held_state, 0);
        b->SetCallState(k.consult_state, 0);
        // The unrelated call gets the same state as the partner, so that its identity alone leads
        // to the refusal.
        other->SetCallState(k.consult_state, 0);
        rec.posted.clear();
        EXPECT_EQ(a->CompleteXfer(80, k.consult_is_partner ? b.get() : other.get(), nullptr, nullptr, k.mode),
                  k.rc);
        // A result of 80 is the request id, and the record must name the held call, not the
        // consultation call.
        if (k.rc == 80) {
            ASSERT_EQ(Codes(rec.posted), std::vector<DWORD>{kKWtl_EvTapiCompleteTransfer});
            EXPECT_EQ(rec.posted[0].pCall, a.get());
        } else {
            EXPECT_TRUE(rec.posted.empty());
        }
    }
}

// The texts follow the 324 fixed bytes without gaps: caller at 324, agent at 340 and number at
// 356, each 16 bytes long. The called number is absent and takes no space.
TEST_F(CallTest, GetCallInfoSizesTheStructureAndWritesThePartyIdsInOrder) {
    auto c = Outgoing("");
    c->SetCallState(LINECALLSTATE_DIALTONE, 0);
    // Caller "5550101" (8 wide units), no called number, agent "5550101", number "5550100".
    const DWORD needed = 324 + 96 + 16 + 2 + 16 + 16;
    // Built of DWORDs to suit the structure's alignment, and filled with a pattern so that an
    // untouched field can be recognised.
    std::vector<DWORD> buf(1024 / 4, 0xCDCDCDCD);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    // One byte short is enough for a refusal, which still reports the 470 bytes needed so that the
    // caller can try again.
    info->dwTotalSize = needed - 1;
    EXPECT_EQ(c->GetCallInfo(info), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(info->dwNeededSize, needed);
    EXPECT_EQ(info->dwUsedSize, 0xCDCDCDCDu);  // nothing else written

    info->dwTotalSize = needed;
    ASSERT_EQ(c->GetCallInfo(info), 0);
    // That is 372, or 98 less than needed: the 96 bytes of the device block and the 2 of the empty
    // called number were counted but not written.
    EXPECT_EQ(info->dwUsedSize, 324u + 16 + 16 + 16);
    EXPECT_EQ(info->dwLineDeviceID, 100u);
    EXPECT_EQ(info->dwBearerMode, LINEBEARERMODE_VOICE);
    EXPECT_EQ(info->dwMediaMode, LINEMEDIAMODE_INTERACTIVEVOICE);
    EXPECT_EQ(info->dwRate, 64u);
    EXPECT_EQ(info->dwCallStates, 0xE3FBu);
    EXPECT_EQ(info->dwOrigin, LINECALLORIGIN_OUTBOUND);
    EXPECT_EQ(info->dwReason, LINECALLREASON_DIRECT);
    EXPECT_EQ(info->dwCountryCode, 1u);
    EXPECT_EQ(info->dwTrunk, 0xFFFFFFFFu);
    EXPECT_EQ(info->dwRedirectionIDFlags, LINECALLPARTYID_UNAVAIL);
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_ADDRESS);
    EXPECT_EQ(info->dwCallerIDOffset, 324u);
    EXPECT_EQ(info->dwCallerIDSize, 16u);
    EXPECT_EQ(info->dwCalledIDFlags, LINECALLPARTYID_UNKNOWN);
    EXPECT_EQ(info->dwCalledIDSize, 0u);
    EXPECT_EQ(info->dwCalledIDOffset, 0u);
    EXPECT_EQ(info->dwConnectedIDFlags, LINECALLPARTYID_ADDRESS);
    EXPECT_EQ(info->dwConnectedIDOffset, 340u);
    EXPECT_EQ(info->dwRedirectingIDFlags, LINECALLPARTYID_ADDRESS);
    EXPECT_EQ(info->dwRedirectingIDOffset, 356u);
    EXPECT_EQ(info->dwDevSpecificSize, 0u);
    EXPECT_EQ(info->dwMonitorMediaModes, 0u);
    const auto wide = [&](DWORD offset, DWORD size) {
        return std::u16string(reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(info) + offset),
                              size / 2 - 1);
    };
    EXPECT_EQ(wide(info->dwCallerIDOffset, info->dwCallerIDSize), u"5550101");
    EXPECT_EQ(wide(info->dwConnectedIDOffset, info->dwConnectedIDSize), u"5550101");
    EXPECT_EQ(wide(info->dwRedirectingIDOffset, info->dwRedirectingIDSize), u"5550100");
}

// Four empty texts need 324 + 96 + 8 = 428 bytes. Only the connected and redirecting ids are
// written, each as a lone NUL, which brings the used size to 324 + 2 + 2 = 328.
TEST_F(CallTest, GetCallInfoWithEmptyNumbersStillWritesTheAddressIds) {
    line.GetAddrPtr(DWORD{0})->SetTextsForTesting("", "", "", "");
    KWtl_CCall c(&line, LINEDIALPARAMS{}, nullptr, line.GetAddrPtr(DWORD{0}), "", "", LINECALLREASON_UNAVAIL,
                 LINECALLORIGIN_UNAVAIL, 0, LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE, 0);
    std::vector<DWORD> buf(1024 / 4, 0);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = 1024;
    ASSERT_EQ(c.GetCallInfo(info), 0);
    EXPECT_EQ(info->dwNeededSize, 324u + 96 + 4 * 2);
    EXPECT_EQ(info->dwCallerIDFlags, LINECALLPARTYID_UNKNOWN);
    EXPECT_EQ(info->dwCalledIDFlags, LINECALLPARTYID_UNKNOWN);
    EXPECT_EQ(info->dwConnectedIDFlags, LINECALLPARTYID_ADDRESS);
    EXPECT_EQ(info->dwConnectedIDSize, 2u);
    EXPECT_EQ(info->dwRedirectingIDFlags, LINECALLPARTYID_ADDRESS);
    EXPECT_EQ(info->dwRedirectingIDSize, 2u);
    EXPECT_EQ(info->dwUsedSize, 328u);
    // The structure is cleared on the way, so the caller's total must have been put back.
    EXPECT_EQ(info->dwTotalSize, 1024u);
}

// Connects with each kind of media and reads the device block back. It follows four ids of 16
// bytes each, so it starts at 324 + 64 = 388 and ends at 484.
TEST_F(CallTest, GetCallInfoOfAConnectedCallCarriesTheDetectedMedia) {
    const struct {
        BYTE mode;
        DWORD monitor;
    } cases[] = {
        {0x11, LINEMEDIAMODE_INTERACTIVEVOICE},
        {0x12, LINEMEDIAMODE_AUTOMATEDVOICE},
        {0x14, LINEMEDIAMODE_G3FAX},
        {0x19, 0},  // voice of no kind: detected 0x10, no monitor mode
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        rec = Rec{};
        auto c = Proceeding();
        Offer(c.get(), Tone(c.get(), 2, k.mode));
        ASSERT_EQ(c->GetCallState(), LINECALLSTATE_CONNECTED);
        std::vector<DWORD> buf(1024 / 4, 0xCDCDCDCD);
        auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
        info->dwTotalSize = 1024;
        ASSERT_EQ(c->GetCallInfo(info), 0);
        EXPECT_EQ(info->dwMonitorMediaModes, k.monitor);
        ASSERT_EQ(info->dwDevSpecificSize, 96u);
        // After caller, called, connected and redirecting ids.
        EXPECT_EQ(info->dwDevSpecificOffset, 324u + 16 + 16 + 16 + 16);
        EXPECT_EQ(info->dwUsedSize, info->dwDevSpecificOffset + 96);
        const BYTE* block = reinterpret_cast<const BYTE*>(info) + info->dwDevSpecificOffset;
        DWORD flag = 0;
        // The flag takes bytes 88 to 91 of the block and the media byte follows at 92.
        std::memcpy(&flag, block + 88, 4);
        EXPECT_EQ(flag, 1u);
        EXPECT_EQ(block[92], c->detected_media());
        // The buffer held 0xCD before, so zeroes in the remaining bytes show that GetCallInfo
        // cleared them.
        for (int i = 0; i < 96; ++i) {
            if (i < 88 || i > 92) {
                EXPECT_EQ(block[i], 0) << "byte " << i;
            }
        }
    }
}

// Goes through the states with one call, setting each directly. The accepted state is not among
// those the switch knows, so it offers nothing and leaves a log entry.
TEST_F(CallTest, AvailableFeaturesFollowTheCallState) {
    const struct {
        DWORD state;
        DWORD features;
    } cases[] = {
        {LINECALLSTATE_IDLE, 0},
        {LINECALLSTATE_OFFERING, LINECALLFEATURE_ANSWER},
        {LINECALLSTATE_DIALTONE, LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP},
        {LINECALLSTATE_DIALING, LINECALLFEATURE_DROP},
        {LINECALLSTATE_RINGBACK, LINECALLFEATURE_DROP | LINECALLFEATURE_COMPLETETRANSF},
        {LINECALLSTATE_BUSY, LINECALLFEATURE_DROP},
        {LINECALLSTATE_SPECIALINFO, LINECALLFEATURE_DROP},
        {LINECALLSTATE_PROCEEDING, LINECALLFEATURE_DROP},
        {LINECALLSTATE_DISCONNECTED, LINECALLFEATURE_DROP},
        {LINECALLSTATE_UNKNOWN, LINECALLFEATURE_DROP},
        {LINECALLSTATE_CONNECTED,
         LINECALLFEATURE_DROP | LINECALLFEATURE_COMPLETETRANSF | LINECALLFEATURE_SETUPTRANSFER},
        {LINECALLSTATE_ONHOLDPENDTRANSFER, LINECALLFEATURE_DROP | LINECALLFEATURE_UNHOLD},
        {LINECALLSTATE_CONFERENCED, 0},
        {LINECALLSTATE_ACCEPTED, 0},
    };
    auto c = Outgoing("1");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.state);
        c->SetCallState(k.state, 0);
        EXPECT_EQ(c->GetAvailFeatures(), k.features);
    }
    std::ifstream in(root.path() / "log" / "events.log");
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    // The accepted state is 0x4 and must be logged; connected is 0x100, a known state, and must
    // not be.
    EXPECT_NE(log.find("GetAvailFeatures: callState=0x00000004"), std::string::npos) << log;
    EXPECT_EQ(log.find("GetAvailFeatures: callState=0x00000100"), std::string::npos) << log;
}

}  // namespace
}  // namespace kwtl_test
