// The call state machine on the line base's test line: outgoing set-up, tone
// results, disconnects, transfers and the request list, with the trunk, tone,
// timer and event subsystems recorded through the call services and the
// provider's replies recorded through its hooks.
#include "telephony/call/call.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "telephony/call/call_services.h"
#include "telephony/line/test_line.h"
#include "telephony/link/link.h"
#include "telephony/trunk/trk_obj.h"
#include "tests/support/temp_root.h"

namespace kwtl_test {
namespace {

struct Rec {
    std::vector<WORD> ops;
    std::map<WORD, DWORD> op_rc;
    std::vector<std::string> tone;  // "cptd enable mask ms", "dtmf digits"
    DWORD cptd_rc = 0;
    std::vector<std::pair<DWORD, LONG>> replies;
    std::vector<KWtl_Event> posted;
};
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

class CallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g = &rec;
        KWtl_SetProviderHooks(&hooks);
        KWtl_CallServices s;
        s.operation = [](DWORD, WORD op, DWORD) {
            g->ops.push_back(op);
            auto it = g->op_rc.find(op);
            return it == g->op_rc.end() ? DWORD{0} : it->second;
        };
        s.cptd = [](DWORD, BYTE enable, WORD mask, DWORD ms) {
            g->tone.push_back("cptd " + std::to_string(enable) + " " + std::to_string(mask) + " " +
                              std::to_string(ms));
            return g->cptd_rc;
        };
        s.outpulse = [](DWORD, BYTE, const char* digits) {
            g->tone.push_back(std::string("dtmf ") + digits);
            return DWORD{0};
        };
        s.timer_submit = [](DWORD, const KWtl_Event&, DWORD) { return DWORD{0}; };
        s.timer_remove = [](DWORD) { return DWORD{0}; };
        s.post = [](const KWtl_Event& ev) {
            g->posted.push_back(ev);
            return DWORD{0};
        };
        KWtl_SetCallServicesForTesting(std::move(s));
        line.GetAddrPtr(DWORD{0})->SetTextsForTesting("5550100", "5550101", "", "");
    }
    void TearDown() override {
        KWtl_SetCallServicesForTesting({});
        KWtl_SetProviderHooks(nullptr);
        g = nullptr;
    }
    // An outgoing call to "dest", attached to the line's address.
    std::unique_ptr<KWtl_CCall> Outgoing(const char* dest) {
        auto c = std::make_unique<KWtl_CCall>(&line, LINEDIALPARAMS{}, reinterpret_cast<HTAPICALL>(0x900),
                                              line.GetAddrPtr(DWORD{0}), "5550101", dest,
                                              LINECALLREASON_DIRECT, LINECALLORIGIN_OUTBOUND, 1,
                                              LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE, 0);
        return c;
    }
    static KWtl_Event Ev(DWORD code, CCall* call, DWORD word0 = 0) {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = code;
        ev.pCall = call;
        KWtl_SetEventWord(ev, 0, word0);
        return ev;
    }
    static KWtl_Event Tone(CCall* call, BYTE cls, BYTE mode) {
        KWtl_Event ev = Ev(kKWtl_EvCptd, call);
        ev.data[0] = cls;
        ev.data[1] = mode;
        return ev;
    }
    static DWORD Offer(KWtl_CCall* c, KWtl_Event ev) {
        DWORD result = kKWtl_NotHandled;
        c->EventProcessor(&result, &ev);
        return result;
    }
    // Dial tone after set-up, digits out, outpulsing done: the call proceeds.
    std::unique_ptr<KWtl_CCall> Proceeding() {
        auto c = Outgoing("5557777");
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
        std::vector<std::string> out;
        for (auto& j : line.Journal())
            if (j.rfind("SendCall", 0) == 0) out.push_back(j);
        return out;
    }

    qx::testing::TempRoot root;
    Rec rec;
    Hooks hooks;
    Link link;
    TestLineBase line{1, 1, 100, &link};
};

std::string State(DWORD s, DWORD m = 0) {
    return "SendCallState " + std::to_string(s) + " " + std::to_string(m);
}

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

TEST_F(CallTest, AChannelAlreadyOffHookIsNotSeizedAgain) {
    auto c = Outgoing("1");
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanOffHook;
    EXPECT_EQ(Offer(c.get(), Ev(kKWtl_EvTapiMakeCall, c.get(), 5)), kKWtl_Consumed);
    EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkIdleQuery});
    EXPECT_EQ(c->RequestCount(), 1u);  // open until the tone result
    EXPECT_TRUE(rec.replies.empty());
}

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
        KWtl_Event again = Ev(kKWtl_EvTapiMakeCall, c.get(), 7);
        DWORD r = 0;
        c->EventProcessor(&r, &again);
        EXPECT_EQ(again.event, kKWtl_EvMakeCallFailed);
    }
}

TEST_F(CallTest, AnIncomingCallIsNoOutgoingSetup) {
    KWtl_CCall c(&line, LINEDIALPARAMS{}, nullptr, line.GetAddrPtr(DWORD{0}), "", "", LINECALLREASON_UNAVAIL,
                 LINECALLORIGIN_UNAVAIL, 0, LINEBEARERMODE_VOICE, LINEMEDIAMODE_INTERACTIVEVOICE, 0);
    EXPECT_EQ(Offer(&c, Ev(kKWtl_EvTapiMakeCall, &c, 9)), kKWtl_Consumed);
    EXPECT_TRUE(rec.ops.empty());
    EXPECT_TRUE(rec.tone.empty());
    std::ifstream in(root.path() / "log" / "events.log");
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find("CCall CsIdleEProc: Unexpected Outgoing Request. lineId=100"), std::string::npos)
        << log;
}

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

TEST_F(CallTest, AnotherToneDuringSetupFailsTheCallAndPutsTheChannelOnHook) {
    auto c = Outgoing("123");
    rec.op_rc[kKWtl_TrkIdleQuery] = kKWtl_RcChanIdle;
    Offer(c.get(), Ev(kKWtl_EvTapiMakeCall, c.get(), 3));
    rec.ops.clear();
    KWtl_Event busy = Tone(c.get(), 4, 0x21);
    DWORD r = 0;
    c->EventProcessor(&r, &busy);
    EXPECT_EQ(r, kKWtl_OfferAgain);
    EXPECT_EQ(busy.event, kKWtl_EvMakeCallFailed);
    EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkOnHook});
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{3, LINEERR_OPERATIONFAILED}}));
    EXPECT_EQ(rec.tone.back(), "cptd 0 0 30000");
}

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
        rec = Rec{};
        auto c = Proceeding();
        const std::size_t before = Sent().size();
        EXPECT_EQ(Offer(c.get(), Tone(c.get(), k.cls, k.mode)), kKWtl_Consumed);
        EXPECT_EQ(c->GetCallState(), k.state);
        EXPECT_EQ(c->GetCallStateMode(), k.state_mode);
        EXPECT_EQ(c->detected_media(), k.media);
        const auto sent = Sent();
        if (k.media) {
            // TAPI is told to read the classification.
            ASSERT_EQ(sent.size(), before + 2);
            EXPECT_NE(std::stoul(sent.back().substr(13)) & LINECALLINFOSTATE_DEVSPECIFIC, 0u);
        }
    }
}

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

TEST_F(CallTest, DeallocatingALiveCallDropsItFirstAndFailsWhatWaits) {
    auto c = Proceeding();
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

TEST_F(CallTest, TheDestructorAnswersEveryWaitingRequest) {
    auto c = Outgoing("1");
    for (DWORD id = 1; id <= 12; ++id) c->RequestAttach(std::make_unique<CRequest>(id, kKWtl_EvTapiDrop));
    c.reset();
    ASSERT_EQ(rec.replies.size(), 12u);
    for (DWORD id = 1; id <= 12; ++id)
        EXPECT_EQ(rec.replies[id - 1], (std::pair<DWORD, LONG>{id, LINEERR_OPERATIONFAILED}));
}

TEST_F(CallTest, TimeslotRecordsArePassedOverInEveryState) {
    auto c = Proceeding();
    for (DWORD state : {LINECALLSTATE_PROCEEDING, LINECALLSTATE_CONNECTED, LINECALLSTATE_DISCONNECTED,
                        LINECALLSTATE_IDLE}) {
        c->SetCallState(state, 0);
        for (DWORD code : {kKWtl_EvTapiMakeConn, kKWtl_EvTapiFreeConn}) {
            SCOPED_TRACE(state);
            const std::size_t before = Sent().size();
            EXPECT_EQ(Offer(c.get(), Ev(code, c.get(), 1)), kKWtl_NotHandled);
            EXPECT_EQ(c->GetCallState(), state);
            EXPECT_EQ(Sent().size(), before);
        }
    }
}

TEST_F(CallTest, AnUnchangedIdleStateIsReportedOnceAtFirst) {
    auto c = Outgoing("1");
    c->SetCallState(LINECALLSTATE_IDLE, 0);
    c->SetCallState(LINECALLSTATE_IDLE, 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{State(LINECALLSTATE_IDLE)});
}

// A connected call A and its consultation call B on the same address.
class TransferTest : public CallTest {
  protected:
    void SetUp() override {
        CallTest::SetUp();
        a = Proceeding();
        Offer(a.get(), Tone(a.get(), 2, 0x11));
        ASSERT_EQ(a->GetCallState(), LINECALLSTATE_CONNECTED);
        CAddr* addr = line.GetAddrPtr(DWORD{0});
        addr->AttachCall(a.get());
        b = Outgoing("");
        a->SetPartnerCall(b.get());
        b->SetPartnerCall(a.get());
        rec.ops.clear();
        rec.replies.clear();
        EXPECT_EQ(Offer(a.get(), Ev(kKWtl_EvTapiSetupTransfer, a.get(), 70)), kKWtl_Consumed);
        EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkHookFlash});
        EXPECT_EQ(a->GetCallState(), LINECALLSTATE_ONHOLDPENDTRANSFER);
        ASSERT_NE(b->RequestRetrieve(kKWtl_EvTapiSetupTransfer), nullptr);
        addr->AttachCall(b.get());  // b active, a held
        rec.ops.clear();
    }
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

TEST_F(TransferTest, DroppingItOnceItRingsFlashesTwiceThroughConferenced) {
    b->SetCallState(LINECALLSTATE_RINGBACK, 0);
    EXPECT_EQ(Offer(b.get(), Ev(kKWtl_EvTapiDrop, b.get(), 72)), kKWtl_Consumed);
    EXPECT_EQ(b->GetCallState(), LINECALLSTATE_CONFERENCED);
    KWtl_Event flash = Ev(kKWtl_EvFlashDone, b.get());
    DWORD r = 0;
    b->EventProcessor(&r, &flash);
    EXPECT_EQ(r, kKWtl_OfferAgain);
    EXPECT_EQ(flash.event, kKWtl_EvTapiDrop);
    EXPECT_EQ(rec.ops, (std::vector<WORD>{kKWtl_TrkHookFlash, kKWtl_TrkHookFlash}));
    EXPECT_EQ(b->GetCallState(), LINECALLSTATE_IDLE);
    // No timer runs here: the 400 ms reply comes at once.
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{72, 0}}));
}

TEST_F(TransferTest, ADropFromACallThatIsNotActiveIsRefused) {
    CAddr* addr = line.GetAddrPtr(DWORD{0});
    addr->RevertCalls();  // a active again
    EXPECT_EQ(Offer(b.get(), Ev(kKWtl_EvTapiDrop, b.get(), 73)), kKWtl_OfferAgain);
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{73, LINEERR_INVALCALLSTATE}}));
    EXPECT_TRUE(rec.ops.empty());
    addr->RevertCalls();
}

TEST_F(TransferTest, CompletingTheTransferIdlesBothCalls) {
    EXPECT_EQ(Offer(a.get(), Ev(kKWtl_EvTapiCompleteTransfer, a.get(), 74)), kKWtl_OfferAgain);
    EXPECT_EQ(rec.ops, std::vector<WORD>{kKWtl_TrkOnHook});
    EXPECT_EQ(a->GetCallState(), LINECALLSTATE_IDLE);
    EXPECT_EQ(b->GetCallState(), LINECALLSTATE_IDLE);
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{74, 0}}));
}

TEST_F(TransferTest, NoDialToneOnTheConsultationCallLeavesItUnknownAndTheSetupAnswered) {
    EXPECT_EQ(Offer(b.get(), Tone(b.get(), 5, 0)), kKWtl_Consumed);
    EXPECT_EQ(b->GetCallState(), LINECALLSTATE_UNKNOWN);
    EXPECT_EQ(rec.replies, (std::vector<std::pair<DWORD, LONG>>{{70, 0}}));
}

}  // namespace
}  // namespace kwtl_test
