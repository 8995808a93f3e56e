/*
 * Drives one CTrkObj against the simulated board and checks its return codes, the records it posts
 * and what the board was told. The Span fixture joins the two: a board event runs its static
 * Callback, which looks up the channel by device and calls EventProc, and records come back
 * through env.post into sink. Tests address the board by device id, 1 for the span and 100 plus
 * the channel number for a channel. The simulator is shared state that each Span resets, so two
 * Spans must not be alive together. Table tests build a new Span for each row, so held bits and
 * link status do not carry over.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/kwhal/kwhal.h"
#include "platform/kwhal/kwhal_sim.h"
#include "telephony/trunk/trk_obj.h"
#include "telephony/trunk/trk_test_util.h"

namespace {

using namespace trk_test;

// One span object over the simulated board, its events run by WaitEvent(0).
class Span {
  public:
    // The board has to be configured before the interface is acquired, and current_ set before any
    // event can run. The callbacks put into env capture this, so a Span must stay at the address
    // where it was built.
    explicit Span(const std::string& type = "T1", DWORD channels = 4) {
        KWhalSim_Reset();
        EXPECT_TRUE(KWhalSim_Configure(BoardText(1, type, channels)));
        hal_ = KWhal_stiAcquireInterface(0, 0);
        cfg_ = std::make_shared<TableConfig>();
        AddLink(*cfg_, 1, 1, channels);
        current_ = this;
        KWtl_TrkEnv env;
        env.hal = hal_;
        env.callback = &Callback;
        env.config = cfg_;
        env.post = [this](const KWtl_Event& ev) { sink.Post(ev); };
        // The link argument is dropped because there is only one link. The span device is entered
        // here as well as the channels, so open_devices() counts it: one logged-in line on a
        // logged-in link gives 2.
        env.opened = [this](DWORD, DWORD chan, KWhal_Dev dev) { chan_of_[dev] = chan; };
        env.closed = [this](KWhal_Dev dev) { chan_of_.erase(dev); };
        obj = std::make_unique<CTrkObj>(1, std::move(env));
    }
    // The object goes first, while the interface and the map are still there for its teardown.
    // chan_of_ and sink are declared after obj, so leaving this to member destruction would
    // destroy them before the object whose callbacks use them.
    ~Span() {
        obj.reset();
        current_ = nullptr;
        KWhal_stiReleaseInterface(hal_);
    }
    // Call this after changing the board and before checking records or held bits; the events wait
    // for it. Records posted straight from a call such as LinkLogin need no Run.
    void Run() { KWhal_stiRtWaitEvent(hal_, 0); }
    KWhal_Dev Dev(DWORD id) { return KWhalSim_Handle(id); }
    std::size_t open_devices() const { return chan_of_.size(); }
    TableConfig& cfg() { return *cfg_; }

    std::unique_ptr<CTrkObj> obj;
    Sink sink;
    TestLink link;
    TrkLine line{10, 1, 1};

  private:
    // The handler type takes no arguments, so the device and event type are asked of the board
    // interface and the Span is found through current_. A device that is not in the map, for
    // example one already closed, gives 6, the value of kKWtl_RcDti, without reaching the object.
    static int Callback() {
        KWhal_Dev dev = KWhal_stiRtGetEventDevice(0);
        auto it = current_->chan_of_.find(dev);
        if (it == current_->chan_of_.end()) return 6;
        return static_cast<int>(current_->obj->EventProc(dev, it->second, KWhal_stiRtGetEventType(0)));
    }
    static inline Span* current_ = nullptr;
    KWhal_Iface hal_ = 0;
    std::shared_ptr<TableConfig> cfg_;
    std::map<KWhal_Dev, DWORD> chan_of_;
};

// Keeps the order and the duplicates, so comparing with a full list also proves that no further
// record was posted.
std::vector<DWORD> Codes(const std::vector<KWtl_Event>& evs) {
    std::vector<DWORD> out;
    for (const auto& e : evs) out.push_back(e.event);
    return out;
}

// The same change of received bits means different things depending on what the channel sends, so
// each row first sets the sent bits by an operation. A falling with B at 1 is ringing when idle
// (sent 0/1) but completes a seizure when sent is 0/0. In that last case the object goes off-hook
// by itself, which is why sent_after is 0x3 although the row's operation left 0x0.
TEST(TrkObj, GroundStartTurnsBitChangesIntoCallEvents) {
    qx::testing::TempRoot root;
    const struct {
        const char* name;
        WORD op;  // puts the sent bits: 1 idle 0/1, 2 off-hook 1/1, 4 seized 0/0
        int a0, b0, a1, b1;
        std::vector<DWORD> want;
        BYTE sent_after;
    } rows[] = {
        {"idle, A 0 and B falling", 1, 1, 1, 0, 0, {kKWtl_EvRinging}, 0x2},
        {"idle, A stays 0 and B falling", 1, 0, 1, 0, 0, {kKWtl_EvRinging}, 0x2},
        {"idle, A falling and B 1", 1, 1, 1, 0, 1, {kKWtl_EvRinging}, 0x2},
        {"idle, A rising and B 1", 1, 0, 1, 1, 1, {kKWtl_EvFarEndDisconnect}, 0x2},
        {"off-hook, A rising and B 1", 2, 0, 1, 1, 1, {kKWtl_EvFarEndDisconnect}, 0x3},
        {"seized, A falling and B stays 1", 4, 1, 1, 0, 1, {kKWtl_EvSeize}, 0x3},
        {"idle, B rising", 1, 0, 0, 0, 1, {}, 0x2},
        {"seized, A rising", 4, 0, 1, 1, 1, {}, 0x0},
        {"off-hook, A falling", 2, 1, 1, 0, 1, {}, 0x3},
        {"seized, B falling", 4, 1, 1, 1, 0, {}, 0x0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Span s;
        KWhalSim_SetRxBits(101, r.a0, r.b0);  // before the line logs in: no event
        ASSERT_EQ(s.obj->LinkLogin(&s.link), 0u);
        ASSERT_EQ(s.obj->LineLogin(1, 10, &s.line), 0u);
        // Needs both logins first: the link login installs the signalling handlers, and the line
        // login opens the channel and stores the line that the records must carry.
        ASSERT_EQ(s.obj->TrkOp(1, 10, r.op, 0), 0u);
        KWhalSim_SetRxBits(101, r.a1, r.b1);
        s.Run();
        auto evs = s.sink.Events();
        EXPECT_EQ(Codes(evs), r.want);
        for (const auto& e : evs) {
            EXPECT_EQ(e.pLine, &s.line);
            EXPECT_EQ(e.pLink, &s.link);
        }
        EXPECT_EQ(s.obj->bits(1).sent & 0x3, r.sent_after);
        EXPECT_EQ(KWhalSim_Get(101).sent & 0x3, r.sent_after) << "the board sends what the object holds";
        // A is bit 0 and B is bit 1, so received 0/1 is 0 | (1 << 1) = 0x2. The mask drops the C
        // and D bits.
        EXPECT_EQ(s.obj->bits(1).received & 0x3, r.a1 | (r.b1 << 1)) << "bits read again after the event";
    }
}

// The event word has a middle digit that goes with either neighbour: with the high digit the bit
// falls, with the low digit it rises. Within a digit, 1 is A and 2 is B. From received 1/1, word
// 0x110 lowers A and gives 0/1, while 0x330 lowers both and gives 0/0. A high or low digit without
// the middle one changes nothing.
TEST(TrkObj, TheChangeWordOfASignallingEventNeedsBothBitsOfAPair) {
    qx::testing::TempRoot root;
    const struct {
        WORD op;
        int a0, b0;
        std::uint32_t word;
        std::vector<DWORD> want;
    } rows[] = {
        {1, 1, 1, 0x110, {kKWtl_EvRinging}},           // A falls: 0/1
        {1, 1, 1, 0x100, {}},                          // half of the pair: no change
        {1, 0, 1, 0x011, {kKWtl_EvFarEndDisconnect}},  // A rises: 1/1
        {1, 0, 1, 0x001, {}},
        {1, 1, 1, 0x330, {kKWtl_EvRinging}},           // both fall: 0/0
        {2, 0, 0, 0x033, {kKWtl_EvFarEndDisconnect}},  // both rise: 1/1
        {2, 0, 0, 0x011, {}},                          // 1/0: B must be 1
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.word);
        Span s;
        KWhalSim_SetRxBits(101, r.a0, r.b0);
        ASSERT_EQ(s.obj->LinkLogin(&s.link), 0u);
        ASSERT_EQ(s.obj->LineLogin(1, 10, &s.line), 0u);
        ASSERT_EQ(s.obj->TrkOp(1, 10, r.op, 0), 0u);
        // The event is posted by hand and the simulated line keeps its old bits, so the outcome
        // must come from the word applied to the bits the object holds, not from a new read of the
        // board.
        KWhalSim_PostEvent(101, kKWhal_EvSignal, r.word);
        s.Run();
        EXPECT_EQ(Codes(s.sink.Events()), r.want);
    }
}

// The query returns the channel state as a code, whereas the test returns 0 for an idle channel
// and the state code otherwise. Ground-start idle is sent 0/1 with received 1/1. The second half
// fixes the order of the argument checks: range first, then an open device, then a stored line.
TEST(TrkObj, IdleChecksAndTheChannelChecksBeforeTheBoard) {
    qx::testing::TempRoot root;
    const struct {
        WORD op;
        int a, b;
        DWORD query, test;
    } rows[] = {
        {1, 1, 1, kKWtl_RcChanIdle, 0},
        {4, 0, 1, kKWtl_RcChanSeize, kKWtl_RcChanSeize},
        {2, 0, 1, kKWtl_RcChanOffHook, kKWtl_RcChanOffHook},
        {1, 0, 0, kKWtl_RcChanUndetermined, kKWtl_RcChanUndetermined},
    };
    for (const auto& r : rows) {
        Span s;
        ASSERT_EQ(s.obj->LinkLogin(&s.link), 0u);
        ASSERT_EQ(s.obj->LineLogin(1, 10, &s.line), 0u);
        ASSERT_EQ(s.obj->TrkOp(1, 10, r.op, 0), 0u);
        KWhalSim_SetRxBits(101, r.a, r.b);
        s.Run();
        EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkIdleQuery, 0), r.query);
        EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkIdleTest, 0), r.test);
    }

    Span s;  // no span configured: no idle check
    ASSERT_EQ(s.obj->LineLogin(1, 10, &s.line), 0u);
    // A null line opens the channel but leaves no line stored, which separates the kKWtl_RcOrder
    // case from the closed channel 3.
    ASSERT_EQ(s.obj->LineLogin(2, 11, nullptr), 0u);
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkIdleQuery, 0), kKWtl_RcT1Link);
    // With no idle handler selected the two operations differ: the query reports kKWtl_RcT1Link,
    // and the test still returns 0.
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkIdleTest, 0), 0u);
    const char* board[] = {"KWhal_stiSetSignalBit", "KWhal_stiDial", "KWhal_stiListen",
                           "KWhal_stiGetSignalBit"};
    std::map<std::string, int> before;
    // Counted after the logins, which may use these calls themselves. Equal counts at the end show
    // that the rejected operations never got as far as the board.
    for (const char* f : board) before[f] = KWhalSim_Calls(f);
    DWORD ts = 7;
    for (WORD op : {kKWtl_TrkOnHook, kKWtl_TrkHookFlash, kKWtl_TrkMakeConn, kKWtl_TrkIdleQuery}) {
        EXPECT_EQ(s.obj->TrkOp(0, 10, op, 1), kKWtl_RcInput);
        // 31 is one above kKWtl_TrkMaxChannels. The range is that constant, not the four channels
        // configured here, so an unopened channel such as 3 passes it and fails later with
        // kKWtl_RcDti.
        EXPECT_EQ(s.obj->TrkOp(31, 10, op, 1), kKWtl_RcInput);
        EXPECT_EQ(s.obj->TrkOp(3, 12, op, 1), kKWtl_RcDti) << "channel 3 is closed";
        EXPECT_EQ(s.obj->TrkOp(2, 11, op, 1), kKWtl_RcOrder) << "channel 2 has no line";
    }
    EXPECT_EQ(s.obj->GetTxConn(3, 12, &ts), kKWtl_RcDti);
    EXPECT_EQ(s.obj->TrkDP(2, 11, "12"), kKWtl_RcOrder);
    // GetTxConn leaves the caller's variable alone when it fails, so the 7 set beforehand is still
    // there.
    EXPECT_EQ(ts, 7u);
    for (const char* f : board) EXPECT_EQ(KWhalSim_Calls(f), before[f]) << f;
    EXPECT_EQ(s.obj->TrkOp(1, 10, 5, 0), kKWtl_RcInput) << "operation 5 is not one";
}

TEST(TrkObj, ChannelOperationsReachTheBoard) {
    qx::testing::TempRoot root;
    Span s;
    ASSERT_EQ(s.obj->LinkLogin(&s.link), 0u);
    ASSERT_EQ(s.obj->LineLogin(1, 10, &s.line), 0u);
    auto ch = KWhalSim_Get(101);
    EXPECT_EQ(ch.signal_mode, 0);
    EXPECT_EQ(ch.handlers, (std::set<int>{kKWhal_EvDialDone, kKWhal_EvSignal}));
    // Covers A and B (1 + 2 = 3) in each of the three digits of the change word; without the
    // middle digit no pair could be complete.
    EXPECT_EQ(ch.masks[kKWhal_MaskSignal], 0x333u);
    EXPECT_EQ(ch.masks[kKWhal_MaskDial], 1u);

    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkSeize, 0), 0u);
    EXPECT_EQ(KWhalSim_Get(101).idle, 0);
    EXPECT_EQ(KWhalSim_Get(101).patterns.back(), 0x30);
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkOnHook, 0), 0u);
    EXPECT_EQ(KWhalSim_Get(101).idle, 1);
    EXPECT_EQ(KWhalSim_Get(101).patterns.back(), 0x32);
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkHookFlash, 0), 0u);
    EXPECT_EQ(KWhalSim_Get(101).dialled.back(), "&");
    // For this operation the data argument is the time slot to listen to; freeing the connection
    // brings the board back to -1.
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkMakeConn, 17), 0u);
    EXPECT_EQ(KWhalSim_Get(101).listen, 17);
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkFreeConn, 0), 0u);
    EXPECT_EQ(KWhalSim_Get(101).listen, -1);
    DWORD ts = 9;
    EXPECT_EQ(s.obj->GetTxConn(1, 10, &ts), 0u);
    EXPECT_EQ(ts, 0u);

    // A zero from the hook flash means only that the dial was started. Its end arrives as a
    // dial-done event and becomes the flash-done record. The list holds just that record, so none
    // of the operations above posted one.
    KWhalSim_CompleteDial(101);
    s.Run();
    ASSERT_EQ(Codes(s.sink.Events()), (std::vector<DWORD>{kKWtl_EvFlashDone}));

    // Failures: a failed send is 6; a failed read-back after off-hook keeps 0 and sends nothing more.
    auto sent = KWhalSim_Get(101).patterns.size();
    // The pattern count was taken before this refused send, so the two off-hook calls together may
    // add one pattern.
    KWhalSim_FailNext("KWhal_stiSetSignalBit", 3);
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkOffHook, 0), kKWtl_RcDti);
    KWhalSim_FailNext("KWhal_stiGetSignalBit", 3);
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkOffHook, 0), 0u);
    EXPECT_EQ(KWhalSim_Get(101).patterns.size(), sent + 1);
    KWhalSim_FailNext("KWhal_stiSetIdle", 3);
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkSeize, 0), 0u) << "a failed SetIdle after a seizure keeps 0";
    // Off-hook, unlike a seizure, passes a failed SetIdle on to the caller.
    KWhalSim_FailNext("KWhal_stiSetIdle", 3);
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkOffHook, 0), kKWtl_RcDti);
    // The third argument comes back as Rc=5 in the log entry, beside the HAL code. The last entry
    // is the one checked because earlier failures can log under the same id.
    KWhalSim_FailNext("KWhal_stiDial", kKWhal_ErrSystem, 5);
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkHookFlash, 0), kKWtl_RcDti);
    auto lines = LogLines(root, 0x8001A5D8);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("CTrkObj: Failure: Flash Hook (HAL Rc=4) Rc=5"), std::string::npos)
        << lines.back();

    EXPECT_EQ(s.obj->LineLogout(1), 0u);
    EXPECT_FALSE(KWhalSim_Get(101).open);
    EXPECT_EQ(s.open_devices(), 1u) << "the span stays";
}

TEST(TrkObj, SpanSetUpForT1AndE1) {
    qx::testing::TempRoot root;
    {
        Span s;
        KWtl_LinkInfo info = GoodInfo();
        info.cableLen = 10;
        s.cfg().info[1] = info;
        ASSERT_EQ(s.obj->LinkLogin(&s.link), 0u);
        auto span = KWhalSim_Get(1);
        std::vector<int> ids;
        for (auto& [id, v] : span.params) ids.push_back(id);
        // Compared as a list, so the order in which the parameters are set counts, not just which
        // ones are set.
        EXPECT_EQ(ids, (std::vector<int>{9, 18, 13, 7, 130, 29, 30}));
        EXPECT_EQ(span.params[0].second, 7u) << "cable length 10";
        // In the order of the parameter enum: coding 1, framing 1, idle code 0, line interface 1,
        // cable length 7, debounce 30, flash 50.
        EXPECT_EQ(span.block, (std::vector<std::uint32_t>{1, 1, 0, 1, 7, 30, 50}));
        EXPECT_EQ(span.masks[kKWhal_MaskAlarm], 0x85BFu);
        EXPECT_EQ(span.handlers, std::set<int>{kKWhal_EvSpanAlarm});
        EXPECT_EQ(span.alarm, 1);
        EXPECT_EQ(s.obj->trunk_type(), 1u);
        // An exact comparison: the first successful login must also clear kNeverLoggedIn.
        EXPECT_EQ(s.obj->link_status(), CTrkObj::kLoggedIn);
        EXPECT_FALSE(KWhalSim_Get(101).open) << "the probe is closed";
        EXPECT_EQ(s.obj->LinkLogout(), 0u);
        EXPECT_FALSE(KWhalSim_Get(1).open);
        EXPECT_TRUE(KWhalSim_Get(1).handlers.empty());
    }
    {
        Span s("E1", 30);
        ASSERT_EQ(s.obj->LinkLogin(&s.link), 0u);
        auto span = KWhalSim_Get(1);
        std::vector<int> ids;
        for (auto& [id, v] : span.params) ids.push_back(id);
        EXPECT_EQ(ids, (std::vector<int>{13, 7, 130, 29, 30})) << "never 9 or 18";
        EXPECT_EQ(span.masks[kKWhal_MaskAlarm], 0x7BABu);
        // Channel 30 is the last slot of the per-channel arrays, index 29, and board device 130.
        TrkLine line30{40, 1, 30};
        ASSERT_EQ(s.obj->LineLogin(30, 40, &line30), 0u);
        KWhalSim_SetRxBits(130, 0, 0);
        s.Run();
        EXPECT_EQ(Codes(s.sink.Events()), (std::vector<DWORD>{kKWtl_EvRinging}))
            << "channel 30 like channel 1";
        EXPECT_EQ(s.obj->TrkOp(30, 40, kKWtl_TrkSeize, 0), 0u);
    }
}

// The rows sit on both sides of each limit. Debounce is accepted from 5 to 100 and otherwise
// becomes 13; flash is accepted from 10 to 200 and otherwise becomes 50. Cable length goes through
// a table, for example 10 to 7 and 6 to 2. Code 1 properly maps to 0, which is also the default,
// so only the log entry tells a default apart.
TEST(TrkObj, SpanParametersFromTheLinkRecord) {
    const struct {
        WORD debounce, flash, cable;
        DWORD want_debounce, want_flash, want_cable;
        bool warn_debounce, warn_flash, warn_cable;
    } rows[] = {
        {4, 9, 10, 13, 50, 7, true, true, false},    {101, 201, 11, 13, 50, 0, true, true, true},
        {5, 10, 1, 5, 10, 0, false, false, false},   {100, 200, 2, 100, 200, 1, false, false, false},
        {30, 50, 0, 30, 50, 0, false, false, true},  {30, 50, 4, 30, 50, 3, false, false, false},
        {30, 50, 6, 30, 50, 2, false, false, false}, {30, 50, 8, 30, 50, 6, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.debounce);
        qx::testing::TempRoot root;
        Span s;
        KWtl_LinkInfo info = GoodInfo();
        info.debounceValue = r.debounce;
        info.hookFlashTime = r.flash;
        info.cableLen = r.cable;
        s.cfg().info[1] = info;
        s.obj->ReadSpanParameters();
        EXPECT_EQ(s.obj->params()[CTrkObj::kDebounce], r.want_debounce);
        EXPECT_EQ(s.obj->params()[CTrkObj::kFlash], r.want_flash);
        EXPECT_EQ(s.obj->params()[CTrkObj::kCableLen], r.want_cable);
        EXPECT_EQ(LogLines(root, 0x8001A5D6).size(), r.warn_debounce ? 1u : 0u);
        EXPECT_EQ(LogLines(root, 0x8001A5D7).size(), r.warn_flash ? 1u : 0u);
        EXPECT_EQ(LogLines(root, 0x8001A5D5).size(), r.warn_cable ? 1u : 0u);
        if (r.warn_debounce) {
            EXPECT_NE(LogLines(root, 0x8001A5D6)[0].find("Defaulted to 13 (10ms). linkId = 1"),
                      std::string::npos);
        }
    }
    qx::testing::TempRoot root;
    Span s;
    KWtl_LinkInfo odd = GoodInfo();
    odd.codingFormat = 3;
    odd.frameFormat = 2;
    odd.lineInterfaceType = 0;  // never used: the interface word is always 1
    s.cfg().info[1] = odd;
    s.obj->ReadSpanParameters();
    EXPECT_EQ(s.obj->params(), (std::array<DWORD, 7>{1, 0, 0, 1, 0, 30, 50}));
    EXPECT_EQ(LogLines(root, 0x8001A5D3).size(), 1u);
    EXPECT_EQ(LogLines(root, 0x8001A5D2).size(), 1u);
    EXPECT_EQ(LogLines(root, 0x8001A5D4).size(), 1u);

    // With no entry to read, the whole block takes defaults: debounce is 13, not the 30 left by
    // the previous call. The log root is the same as before, so the new message is the second
    // entry.
    s.cfg().info.clear();
    s.obj->ReadSpanParameters();
    EXPECT_EQ(s.obj->params(), (std::array<DWORD, 7>{1, 0, 0, 1, 0, 13, 50}));
    auto lines = LogLines(root, 0x8001A5D4);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Info:Failed to GetLinkInfo on linkId = 1"), std::string::npos) << lines[1];
}

TEST(TrkObj, FailedLinkLoginsCloseTheSpanAndAlwaysTheProbe) {
    qx::testing::TempRoot root;
    {
        Span s;
        // Swaps the board under an object that already exists. This works because the object opens
        // its devices at login, not when it is built.
        KWhalSim_Reset();
        ASSERT_TRUE(KWhalSim_Configure(BoardText(1, "3", 4)));
        EXPECT_EQ(s.obj->LinkLogin(&s.link), kKWtl_RcDti);
        EXPECT_FALSE(KWhalSim_Get(1).open);
        EXPECT_FALSE(KWhalSim_Get(101).open);
        EXPECT_EQ(s.open_devices(), 0u) << "the span left the device map";
        EXPECT_EQ(s.obj->link_status(), CTrkObj::kNeverLoggedIn);
        auto lines = LogLines(root, 0x8001A5D8);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("CTrkObj: Unknown Trunk Type HAL Rc=0x3"), std::string::npos) << lines[0];
    }
    const char* failing[] = {"KWhal_stiGetCtInfo", "KWhal_stiSetAlarm", "KWhal_stiRtEnableHandler",
                             "KWhal_stiSetEventMask"};
    for (const char* f : failing) {
        SCOPED_TRACE(f);
        Span s;
        // Each of these steps ends the login, and whatever was opened by then has to be closed
        // again, both the span and the probe channel.
        KWhalSim_FailNext(f, 3);
        EXPECT_EQ(s.obj->LinkLogin(&s.link), kKWtl_RcDti);
        EXPECT_FALSE(KWhalSim_Get(1).open);
        EXPECT_FALSE(KWhalSim_Get(101).open);
    }
    {
        Span s;
        KWhalSim_FailNext("KWhal_stiSetParam", 3);
        EXPECT_EQ(s.obj->LinkLogin(&s.link), 0u) << "parameter failures are reported and the steps go on";
        KWhalSim_FailNext("KWhal_stiOpen", 3);
        EXPECT_EQ(s.obj->LineLogin(1, 10, &s.line), kKWtl_RcDti);
        // The injected failure was used up by the open, so this code comes from the channel having
        // no device.
        EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkOnHook, 0), kKWtl_RcDti);
    }
}

// Kind 1 is red and kind 2 is yellow, and byte 4 of the record is 1 when raised and 0 when
// cleared. Codes 21 and 27 post a clear record even though nothing was raised before. Codes
// without a record still leave one log entry each.
TEST(TrkObj, T1AlarmsPostTrunkStatusAndE1AlarmsChangeNothing) {
    const struct {
        DWORD code;
        BYTE status;  // after the code, from logged in with nothing set
        std::uint32_t entry;
        int kind;  // -1: no record
        int raised;
    } rows[] = {
        {5, CTrkObj::kLoggedIn | CTrkObj::kYellow, 0xC001A5D9, 2, 1},
        {11, CTrkObj::kLoggedIn | CTrkObj::kRed, 0xC001A5D9, 1, 1},
        {21, CTrkObj::kLoggedIn, 0x4001A5DA, 2, 0},
        {27, CTrkObj::kLoggedIn, 0x4001A5DA, 1, 0},
        {0, CTrkObj::kLoggedIn, 0x8001A5DB, -1, 0},
        {10, CTrkObj::kLoggedIn, 0x8001A5DB, -1, 0},
        {16, CTrkObj::kLoggedIn, 0x4001A5DC, -1, 0},
        {26, CTrkObj::kLoggedIn, 0x4001A5DC, -1, 0},
        {2, CTrkObj::kLoggedIn, 0x4001A5DD, -1, 0},
        {28, CTrkObj::kLoggedIn, 0x4001A5DD, -1, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        qx::testing::TempRoot each;
        Span s;
        ASSERT_EQ(s.obj->LinkLogin(&s.link), 0u);
        KWhalSim_RaiseAlarm(1, r.code);
        s.Run();
        EXPECT_EQ(s.obj->link_status(), r.status);
        EXPECT_EQ(LogLines(each, r.entry).size(), 1u);
        auto evs = s.sink.Events();
        if (r.kind < 0) {
            EXPECT_TRUE(evs.empty());
        } else {
            ASSERT_EQ(evs.size(), 1u);
            EXPECT_EQ(evs[0].event, kKWtl_EvT1Status);
            EXPECT_EQ(KWtl_EventWord(evs[0], 0), static_cast<DWORD>(r.kind));
            EXPECT_EQ(evs[0].data[4], r.raised);
            EXPECT_EQ(evs[0].pLink, &s.link);
        }
    }
    qx::testing::TempRoot root;
    {
        Span s("E1", 4);
        ASSERT_EQ(s.obj->LinkLogin(&s.link), 0u);
        // The same code sets red and posts a record on a T1 span.
        KWhalSim_RaiseAlarm(1, 11);
        s.Run();
        EXPECT_EQ(s.obj->link_status(), CTrkObj::kLoggedIn);
        EXPECT_TRUE(s.sink.Events().empty());
    }
    {
        Span s;  // no stored link: the status changes, nothing is posted
        ASSERT_EQ(s.obj->LinkLogin(nullptr), 0u);
        KWhalSim_RaiseAlarm(1, 5);
        s.Run();
        EXPECT_EQ(s.obj->link_status(), CTrkObj::kLoggedIn | CTrkObj::kYellow);
        EXPECT_TRUE(s.sink.Events().empty());
    }
    {
        Span s;  // logged out during a red alarm: the next login posts the clear record
        ASSERT_EQ(s.obj->LinkLogin(&s.link), 0u);
        KWhalSim_RaiseAlarm(1, 11);
        s.Run();
        ASSERT_EQ(s.obj->LinkLogout(), 0u);
        // Drops the record of the alarm being raised, so the one found after the second login can
        // only come from that login.
        s.sink.Clear();
        ASSERT_EQ(s.obj->LinkLogin(&s.link), 0u);
        auto evs = s.sink.Events();
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(evs[0].event, kKWtl_EvT1Status);
        EXPECT_EQ(KWtl_EventWord(evs[0], 0), 1u);
        EXPECT_EQ(evs[0].data[4], 0);
        EXPECT_TRUE(s.obj->link_status() & CTrkObj::kRed) << "the bits stay";
    }
}

// Loop start is selected by hand, since the parameter block always gets interface word 1. Meanings
// differ from ground start: A falling to 0/1 while idle is ringing there but a far-end disconnect
// here, and ringing here is B falling. The seize pattern equals the off-hook pattern, 0x33.
TEST(TrkObj, LoopStartHandlersBehindInterfaceWordZero) {
    qx::testing::TempRoot root;
    const struct {
        BYTE sent, old_rx, new_rx;
        std::vector<DWORD> want;
    } rows[] = {
        {0x2, 0x2, 0x0, {kKWtl_EvRinging}},
        {0x2, 0x3, 0x2, {kKWtl_EvFarEndDisconnect}},
        {0x3, 0x2, 0x3, {kKWtl_EvFarEndDisconnect}},
        {0x2, 0x2, 0x3, {}},
        {0x0, 0x3, 0x2, {}},
    };
    for (const auto& r : rows) {
        Span s;
        s.obj->SelectHandlers(false);
        EXPECT_EQ(s.obj->seize_pattern(), 0x33);
        ASSERT_EQ(s.obj->LineLogin(1, 10, &s.line), 0u);
        // Sets the held bits directly and calls the handler without an event, so a row depends on
        // nothing but its three values.
        s.obj->set_bits_for_testing(1, {r.sent, r.old_rx});
        s.obj->ProcessSignal(s.Dev(101), 1, r.new_rx);
        EXPECT_EQ(Codes(s.sink.Events()), r.want);
    }
    Span s;
    s.obj->SelectHandlers(false);
    ASSERT_EQ(s.obj->LineLogin(1, 10, &s.line), 0u);
    KWhalSim_SetRxBits(101, 0, 1);
    // No Run comes between the bit change and the check, because the check reads the board itself.
    // Loop-start idle is sent 0/1 with received 0/1, whereas ground start wants A received as 1.
    EXPECT_EQ(s.obj->CheckIdle(s.Dev(101)), kKWtl_RcChanIdle);
    EXPECT_EQ(s.obj->TrkOp(1, 10, kKWtl_TrkSeize, 0), 0u);
    EXPECT_EQ(KWhalSim_Get(101).patterns.back(), 0x33);
    EXPECT_EQ(s.obj->bits(1).sent & 0x3, 0x3) << "seize updates like off-hook";
    EXPECT_EQ(s.obj->CheckIdle(s.Dev(101)), kKWtl_RcChanOffHook);
    KWhalSim_SetRxBits(101, 1, 1);
    EXPECT_EQ(s.obj->CheckIdle(s.Dev(101)), kKWtl_RcChanUndetermined);
    // A failed read is reported as an undetermined channel, not as a board error.
    KWhalSim_FailNext("KWhal_stiGetSignalBit", 3);
    EXPECT_EQ(s.obj->CheckIdle(s.Dev(101)), kKWtl_RcChanUndetermined);
}

}  // namespace
