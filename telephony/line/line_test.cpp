// The line and address base through a small test line: capabilities and
// status, line-state reports, delayed replies through the timer and the event
// thread, the address's texts from the channel record, the call places.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "telephony/code_texts.h"
#include "telephony/config/fake_dir_client.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/event_ss.h"
#include "telephony/line/test_line.h"
#include "telephony/timer_ss.h"
#include "tests/support/temp_root.h"

namespace {

using kwtl_test::TestLineBase;

// Reads the whole log again on each call, so a test sees entries written since its last look. A
// file that does not exist yet gives an empty string, because a stream that failed to open is at
// its end at once.
std::string Events(const qx::testing::TempRoot& root) {
    std::ifstream in(root.path() / "log" / "events.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Resumes the search one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". The tests use it to show that an entry was logged exactly once or not at all.
std::size_t Count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// The provider as the line base sees it: line base 1200, permanent id 7, and
// the replies it receives; timed-out replies come back through EventProcessor.
class Hooks : public ProviderHooks {
  public:
    bool IsValidCall(CCall*) override { return true; }
    // Closes the loop of a delayed reply: the timeout event carries the request id in word 0 and
    // the result in word 1, and both go to AsyncReply as if the line had answered directly. For
    // other events *result keeps the value the caller gave it.
    void EventProcessor(DWORD* result, KWtl_Event* ev) override {
        if (ev->event == kKWtl_EvTimeoutAsyncReply) {
            AsyncReply(KWtl_EventWord(*ev, 0), static_cast<LONG>(KWtl_EventWord(*ev, 1)));
            *result = kKWtl_Consumed;
        }
    }
    void GetConfigData(DWORD* count, DWORD* base) override {
        *count = 100;
        *base = 1200;
    }
    DWORD GetPermanentProviderId() override { return 7; }
    // Runs on the test's thread for a reply without delay and on the event thread for a timed one,
    // hence the lock and the wake-up for WaitReplies.
    void AsyncReply(DWORD id, LONG result) override {
        std::lock_guard lk(mu);
        replies.emplace_back(id, result);
        cv.notify_all();
    }
    // Returns true as soon as n replies have come in total, counting those that arrived before the
    // call. After ten seconds it gives up and returns false, so a lost reply fails the test
    // instead of hanging it.
    bool WaitReplies(std::size_t n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return replies.size() >= n; });
    }
    // Returns a copy made under the lock, so the test can index it while the event thread may
    // still append to the original.
    std::vector<std::pair<DWORD, LONG>> Replies() {
        std::lock_guard lk(mu);
        return replies;
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<DWORD, LONG>> replies;
};

// The smallest call an address can hold. It records the partner it was given, which lets a test
// see what DetachCall does to calls it leaves in place.
class FakeCall : public CCall {
  public:
    void EventProcessor(DWORD* result, KWtl_Event*) override { *result = kKWtl_NotHandled; }
    CLine* GetLine() override { return nullptr; }
    void GetCallStateInfo(DWORD* s, DWORD* m) override { *s = *m = 0; }
    void SetPartnerCall(CCall* p) override {
        partner = p;
        ++partner_sets;
    }
    // Starts as a non-null marker that is never dereferenced. A later nullptr therefore proves
    // that SetPartnerCall(nullptr) was really called, and not just that nothing happened.
    CCall* partner = reinterpret_cast<CCall*>(1);
    int partner_sets = 0;
};

struct LineEvent {
    HTAPILINE line;
    HTAPICALL call;
    DWORD msg;
    DWORD_PTR p1, p2, p3;
};
// The TAPI callback has no context argument, so what it receives has to land in a global. There is
// no lock: the tests that install OnEvent cause the reports from their own thread. SetUp empties
// the list so that no test sees another's events.
std::vector<LineEvent> g_events;
void OnEvent(HTAPILINE l, HTAPICALL c, DWORD m, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    g_events.push_back({l, c, m, p1, p2, p3});
}

class LineBase : public ::testing::Test {
  protected:
    void SetUp() override {
        g_events.clear();
        KWtl_SetProviderHooks(&hooks);
    }
    // Takes the pointer back while hooks still exists; the fixture's members are destroyed only
    // after TearDown.
    void TearDown() override { KWtl_SetProviderHooks(nullptr); }
    qx::testing::TempRoot root;
    Hooks hooks;
};

TEST_F(LineBase, DevCapsCarryTheTextsAndThePermanentLineId) {
    TestLineBase line(1, 1, 1234, nullptr);
    LINEDEVCAPS probe{};
    probe.dwTotalSize = sizeof probe;
    // The bare structure has no room for the three texts, so the first call fails but reports the
    // size needed. A caller allocates that much and asks again, as the loop below does.
    ASSERT_EQ(line.LineGetDevCaps(&probe), LINEERR_STRUCTURETOOSMALL);
    // The fixed part is 252 bytes and the texts take 32 with their terminators, 284 in all. The
    // line's name contains its id, so an id with more digits would change this sum.
    const DWORD needed = 252 + 9 + 8 + 15;  // "KWTL TSP", "MVX-300", "KWTL_LINE_1234" with terminators
    EXPECT_EQ(probe.dwNeededSize, needed);
    EXPECT_EQ(probe.dwUsedSize, 0u) << "nothing else is written";

    // Runs once with a buffer of exactly 284 bytes and once with 324. The used size must be 284
    // both times: spare room is not counted as used.
    for (DWORD extra : {0u, 40u}) {
        SCOPED_TRACE(extra);
        // DWORD elements give the structure its alignment, and the + 3 rounds the byte count up to
        // whole elements: 284 bytes become 71 and 324 become 81. The fill pattern makes a field
        // that was never written differ from the expected value.
        std::vector<DWORD> buf((needed + extra + 3) / 4, 0xEEEEEEEE);
        auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf.data());
        caps->dwTotalSize = needed + extra;
        ASSERT_EQ(line.LineGetDevCaps(caps), 0);
        EXPECT_EQ(caps->dwTotalSize, needed + extra);
        EXPECT_EQ(caps->dwNeededSize, needed);
        EXPECT_EQ(caps->dwUsedSize, needed);
        // The provider's permanent id 7 is in the high word and the line's index in the low word:
        // 1234 - 1200 = 34 = 0x22.
        EXPECT_EQ(caps->dwPermanentLineID, 0x00070022u);
        EXPECT_EQ(caps->dwNumAddresses, 1u);
        const char* base = reinterpret_cast<const char*>(caps);
        const struct {
            DWORD size, offset;
            const char* text;
        } texts[] = {{caps->dwProviderInfoSize, caps->dwProviderInfoOffset, "KWTL TSP"},
                     {caps->dwSwitchInfoSize, caps->dwSwitchInfoOffset, "MVX-300"},
                     {caps->dwLineNameSize, caps->dwLineNameOffset, "KWTL_LINE_1234"}};
        // The texts must follow the fixed part without gaps and in this order: offsets 252, 261
        // and 269, ending at 284. Each size includes the terminator.
        DWORD at = 252;
        for (const auto& t : texts) {
            EXPECT_EQ(t.offset, at);
            EXPECT_EQ(t.size, std::strlen(t.text) + 1);
            EXPECT_STREQ(base + t.offset, t.text);
            at += t.size;
        }
    }
}

TEST_F(LineBase, DevStatusCountsCallsAndShowsConnectedAndInService) {
    TestLineBase line(1, 1, 1201, nullptr);
    line.line_features = 0x18;
    LINEDEVSTATUS small{};
    // One byte less than the 88 needed, to catch a wrong comparison at the limit.
    small.dwTotalSize = 87;
    EXPECT_EQ(line.GetLineDevStatus(&small), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(small.dwNeededSize, 88u);

    LINEDEVSTATUS st{};
    // Filled with a non-zero pattern so that the zeros checked below must have been written by
    // GetLineDevStatus.
    std::memset(&st, 0xAB, sizeof st);
    st.dwTotalSize = sizeof st;
    ASSERT_EQ(line.GetLineDevStatus(&st), 0);
    EXPECT_EQ(st.dwNeededSize, 88u);
    EXPECT_EQ(st.dwUsedSize, 88u);
    EXPECT_EQ(st.dwNumActiveCalls, 0u);
    EXPECT_EQ(st.dwNumOnHoldPendCalls, 0u);
    EXPECT_EQ(st.dwDevStatusFlags, 0u) << "a line that is not open";
    EXPECT_EQ(st.dwLineFeatures, 0x18u);
    EXPECT_EQ(st.dwRingMode, 0u) << "zeroed";

    auto* held = new FakeCall;
    auto* active = new FakeCall;
    CAddr* a = line.GetAddrPtr(DWORD{0});
    // The order matters: attaching the second call moves the first to the held place, which gives
    // one active and one held call. Both come from new because the address takes them over.
    a->AttachCall(held);
    a->AttachCall(active);
    // Each flag follows its own setting: the line state gives CONNECTED, the remote service state
    // adds INSERVICE.
    line.SetLineState(1);
    ASSERT_EQ(line.GetLineDevStatus(&st), 0);
    EXPECT_EQ(st.dwNumActiveCalls, 1u);
    EXPECT_EQ(st.dwNumOnHoldPendCalls, 1u);
    EXPECT_EQ(st.dwDevStatusFlags, LINEDEVSTATUSFLAGS_CONNECTED);
    line.SetLineRemoteInSv(1);
    ASSERT_EQ(line.GetLineDevStatus(&st), 0);
    EXPECT_EQ(st.dwDevStatusFlags, LINEDEVSTATUSFLAGS_CONNECTED | LINEDEVSTATUSFLAGS_INSERVICE);
    // The line's address destroys both calls (the sanitizer pass shows a leak otherwise).
}

TEST_F(LineBase, LineStateReportsGoOnlyForAskedBitsAndAnOpenLine) {
    TestLineBase line(1, 1, 1201, nullptr);
    HTAPILINE ht = reinterpret_cast<HTAPILINE>(0x55);
    line.SetLineRemoteInSv(1);  // no callback yet
    line.Open(ht, &OnEvent);
    // The callback is installed now, but the mask of wanted states is still empty, so the change
    // is not reported.
    line.SetLineRemoteInSv(0);  // not asked for
    EXPECT_TRUE(g_events.empty());
    // The address states in the second argument do not get into the line's mask, as the check two
    // lines below shows.
    EXPECT_EQ(line.LineSetStatusMessage(LINEDEVSTATE_INSERVICE, 0xFFFF), 0);
    EXPECT_EQ(line.LineSetStatusMessage(LINEDEVSTATE_OUTOFSERVICE, 0), 0);
    EXPECT_EQ(line.line_state_mask(), LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE) << "bits add up";
    // Setting 1 remembers the 0 that was there before, and RestoreLineRemoteInSv brings it back.
    // That makes two changes and two reports: first in service, then out of service.
    line.SetLineRemoteInSv(1);
    line.RestoreLineRemoteInSv();  // back to 0
    EXPECT_EQ(line.GetLineRemoteInSv(), 0);
    // Bit 0x4 was never asked for, so it is removed and only INSERVICE reaches the callback; the
    // two values 9 and 10 pass through unchanged.
    line.SendLineDevState(LINEDEVSTATE_INSERVICE | 0x4, 9, 10);
    // Must stop the test on a wrong count, because the checks below index the list.
    ASSERT_EQ(g_events.size(), 3u);
    EXPECT_EQ(g_events[0].line, ht);
    EXPECT_EQ(g_events[0].call, nullptr);
    EXPECT_EQ(g_events[0].msg, LINE_LINEDEVSTATE);
    EXPECT_EQ(g_events[0].p1, LINEDEVSTATE_INSERVICE);
    EXPECT_EQ(g_events[1].p1, LINEDEVSTATE_OUTOFSERVICE);
    EXPECT_EQ(g_events[1].p2, 0u);
    EXPECT_EQ(g_events[2].p1, LINEDEVSTATE_INSERVICE) << "only the bits asked for";
    EXPECT_EQ(g_events[2].p2, 9u);
    EXPECT_EQ(g_events[2].p3, 10u);
}

// A separator or symbol alone is enough ("#*,"), so a digit is not required, but at least one
// character is. A null pointer is answered with false like an empty text.
TEST_F(LineBase, ValidAsciiDnTakesDigitsCommaStarAndHashOnly) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"12,34*#", true}, {"0", true},    {"", false},   {"12-34", false},
                 {"12 34", false},  {"12a", false}, {"#*,", true}, {nullptr, false}};
    for (const auto& c : cases) {
        // A null text must not be streamed as a C string, so a name stands in for it in the trace.
        SCOPED_TRACE(c.text ? c.text : "null");
        EXPECT_EQ(KWtl_CLine::ValidAsciiDn(c.text), c.ok);
    }
}

TEST_F(LineBase, AddressesByIdByNumberAndIdle) {
    TestLineBase line(1, 1, 1201, nullptr);
    // Built with no addresses and channel 0, like a control line, to show that the lookups return
    // null and do not index an empty list.
    TestLineBase ctrl(3, 0, 1299, nullptr, 0);
    // The DWORD{0} is needed: a plain 0 converts equally well to the id and to the text pointer,
    // so the call would be ambiguous.
    EXPECT_NE(line.GetAddrPtr(DWORD{0}), nullptr);
    EXPECT_EQ(line.GetAddrPtr(DWORD{1}), nullptr);
    EXPECT_EQ(ctrl.GetAddrPtr(DWORD{0}), nullptr);
    EXPECT_EQ(ctrl.GetIdleAddr(), nullptr);
    EXPECT_EQ(ctrl.GetTrkLinkId(), 0u) << "the control line has no trunk channel";
    EXPECT_EQ(line.GetTrkLinkId(), 1u);
    EXPECT_EQ(line.media_modes(), kKWtl_DefaultMediaModes);

    CAddr* a = line.GetAddrPtr(DWORD{0});
    // The texts are given in the order address number, agent number, login code, logout code. They
    // are narrow here but are looked up as UTF-16 below.
    a->SetTextsForTesting("5551000", "5552000", "*11", "*12");
    EXPECT_EQ(line.GetAddrPtr(u"5551000"), a);
    EXPECT_EQ(line.GetAddrPtr(u"555100"), nullptr) << "exact match only";
    EXPECT_EQ(line.GetAddrPtr(u"5552000"), nullptr) << "the agent number is not the address";
    // Starts at 9 so that the 0 expected afterwards must have been written by FindAddress.
    DWORD id = 9;
    EXPECT_TRUE(line.FindAddress(u"5551000", &id));
    EXPECT_EQ(id, 0u);
    std::u16string dn;
    EXPECT_TRUE(line.GetAddressDn(0, &dn));
    EXPECT_EQ(dn, u"5551000");
    EXPECT_FALSE(line.GetAddressDn(1, &dn));
    char login[35], logout[35];
    a->GetFeatureAccessCodes(login, logout);
    EXPECT_STREQ(login, "*11");
    EXPECT_STREQ(logout, "*12");

    EXPECT_EQ(line.GetIdleAddr(), a);
    // With its only address busy, the line still returns that address and not null, so a caller of
    // GetIdleAddr has to check for itself whether the address is free.
    a->AttachCall(new FakeCall);
    EXPECT_EQ(line.GetIdleAddr(), a) << "the last address when all are busy";
}

// Walks one address through its two call places in sequence; each block starts from the state the
// previous one left. A detached call belongs to the test again and is deleted here, while calls
// still attached belong to the address.
TEST_F(LineBase, AttachDetachAndRevertKeepTheCallPlaces) {
    TestLineBase line(1, 1, 1201, nullptr);
    CAddr* a = line.GetAddrPtr(DWORD{0});
    auto* first = new FakeCall;
    auto* second = new FakeCall;
    EXPECT_EQ(a->AttachCall(first), 0u);
    EXPECT_EQ(a->AttachCall(second), 0u);
    EXPECT_EQ(a->GetActiveCall(), second);
    EXPECT_EQ(a->GetHeldCall(), first);

    // Swaps the two places. The second RevertCalls swaps them back, so second is active again for
    // the steps below.
    a->RevertCalls();
    EXPECT_EQ(a->GetActiveCall(), first);
    EXPECT_EQ(a->GetHeldCall(), second);
    a->RevertCalls();

    // Lives on the stack, since it is never attached and so never destroyed by the address.
    FakeCall stranger;
    EXPECT_EQ(a->DetachCall(&stranger), 0u);
    EXPECT_EQ(a->GetActiveCall(), second) << "an unknown call changes nothing";
    EXPECT_EQ(a->GetHeldCall(), first);
    EXPECT_EQ(first->partner, nullptr) << "partners are cleared first";
    EXPECT_EQ(second->partner, nullptr);
    EXPECT_EQ(Count(Events(root), "Detach Active/Held Call"), 1u) << Events(root);

    // Detaching the active call promotes the held one, so an address never keeps a held call
    // without an active one here.
    EXPECT_EQ(a->DetachCall(second), 0u);
    delete second;
    EXPECT_EQ(a->GetActiveCall(), first) << "the held call becomes active";
    EXPECT_FALSE(a->HasHeldCall());
    a->RevertCalls();  // only an active call: nothing
    EXPECT_EQ(a->GetActiveCall(), first);
    EXPECT_FALSE(a->HasHeldCall());

    EXPECT_EQ(a->DetachCall(&stranger), 0u);  // without a held call an unknown call is ignored
    EXPECT_EQ(a->GetActiveCall(), first);
    EXPECT_EQ(a->DetachCall(first), 0u);
    delete first;
    EXPECT_FALSE(a->HasActiveCall());
    // Reverting with a single active call is accepted silently; only the revert on an empty
    // address below logs the invalid topology.
    EXPECT_EQ(Count(Events(root), "CAddr Revert: invalid call topology"), 0u);
    a->RevertCalls();  // no call at all
    EXPECT_EQ(Count(Events(root), "CAddr Revert: invalid call topology"), 1u) << Events(root);

    // Calls still attached are destroyed with the address.
    a->AttachCall(new FakeCall);
    a->AttachCall(new FakeCall);
}

TEST_F(LineBase, DelayedReplyGoesNowThroughTheTimerOrNotAtAll) {
    TestLineBase line(1, 1, 1210, nullptr);
    // The event thread starts before the timer, whose expiries it handles, and they are stopped in
    // the opposite order at the end.
    ASSERT_EQ(KWtl_EventSSBegin(), 0u);
    ASSERT_EQ(KWtl_TimerSSBegin(), 0u);
    // Request id 0 means that nobody waits for an answer, so neither of the first two calls
    // replies, with or without a delay. Id 11 has delay 0 and is answered inside the call, which
    // is why the count can be checked without waiting.
    line.DelayedAsyncReply(nullptr, 0, 5, 0);
    line.DelayedAsyncReply(nullptr, 0, 5, 20);
    line.DelayedAsyncReply(nullptr, 11, 3, 0);
    ASSERT_EQ(hooks.Replies().size(), 1u) << "delay 0 replies before the return; id 0 never";
    EXPECT_EQ(hooks.Replies()[0], (std::pair<DWORD, LONG>{11, 3}));

    line.DelayedAsyncReply(nullptr, 12, LINEERR_OPERATIONFAILED, 30);
    EXPECT_EQ(hooks.Replies().size(), 1u) << "armed, not answered yet";
    // Waits for the whole path: the timer expires, the event thread passes the timeout event to
    // Hooks::EventProcessor, and that calls AsyncReply with id 12 and the error given when the
    // timer was armed.
    ASSERT_TRUE(hooks.WaitReplies(2));
    EXPECT_EQ(hooks.Replies()[1], (std::pair<DWORD, LONG>{12, LINEERR_OPERATIONFAILED}));

    // Arming replaces the line's pending timer: only the second reply comes.
    line.DelayedAsyncReply(nullptr, 13, 0, 2000);
    // Replaces the timer of request 13, so the third reply in all carries id 14.
    line.DelayedAsyncReply(nullptr, 14, 0, 20);
    ASSERT_TRUE(hooks.WaitReplies(3));
    EXPECT_EQ(hooks.Replies()[2].first, 14u);

    // A line outside the provider's lines cannot arm a timer: it answers at once.
    TestLineBase outside(1, 2, 5000, nullptr);
    // Id 5000 is far past the lines that start at 1200, so the 20 ms are ignored and the fourth
    // reply is there when the call returns.
    outside.DelayedAsyncReply(nullptr, 15, 0, 20);
    ASSERT_EQ(hooks.Replies().size(), 4u);
    EXPECT_EQ(hooks.Replies()[3].first, 15u);
    EXPECT_EQ(KWtl_TimerSSEnd(), 0u);
    EXPECT_EQ(KWtl_EventSSEnd(), 0u);
    EXPECT_EQ(hooks.Replies().size(), 4u) << "the replaced request never answered";

    // With the timer stopped, a delayed reply is answered at once.
    line.DelayedAsyncReply(nullptr, 16, 0, 20);
    EXPECT_EQ(hooks.Replies().size(), 5u);
}

// The address's texts come from the channel record.
class AddrConfig : public LineBase {
  protected:
    // The directory must be filled before InitDb runs. The records are joined by ids: provider 42
    // leads to TSP 7, which owns link 11, which owns the channels. A changed id breaks the chain
    // for everything below it.
    void SetUp() override {
        LineBase::SetUp();
        KWtl_InitCodeTexts();
        // Puts the in-memory directory in place of a real one, and so has to come before InitDb.
        KWtl_SetDirClientFactory(dir.Factory());
        dir.Add("SWITCHPROVIDER", {{"connecttype", "3"}, {"providerid", "42"}});
        dir.Add("TSPCONFIG", {{"providerid", "42"}, {"tspid", "7"}});
        dir.Add("HALTRANSPORT", {{"tspid", "7"},
                                 {"transporttype", "2"},
                                 {"transportid", "500"},
                                 {"resourceid", "60"},
                                 {"devid", "900"},
                                 {"transportdata", "0x0102"}});
        dir.Add("HWRESOURCE", {{"resourceid", "60"}, {"hwdata", "0x0a0b"}});
        dir.Add("HALT1LINK", {{"tspid", "7"},
                              {"t1llinkid", "11"},
                              {"customerid", "1"},
                              {"devid", "70"},
                              {"nodeid", "1"},
                              {"transportid", "999"},
                              {"lineinterfacetype", "1"},
                              {"frameformat", "1"},
                              {"codingformat", "1"},
                              {"cablelen", "1"},
                              {"debouncevalue", "1"},
                              {"hookflashtime", "1"}});
        // One channel for each kind of code pair: both codes, login only, none, and logout only.
        // The last one also has a 33-character number, to show that a long text is kept whole.
        const struct {
            const char *group, *agent, *login, *logout;
        } chans[] = {{"5551000", "5552000", "*11", "*12"},
                     {"5551001", "5552001", "*11", ""},
                     {"5551002", "5552002", "", ""},
                     {"123456789012345678901234567890123", "", "", "*9"}};
        int c = 0;
        for (const auto& ch : chans) {
            // Channel ids run from 1 to 4 and device ids from 101 to 104; the test cases address
            // the channels by the first of these.
            dir.Add("HALT1CHANNEL", {{"t1chlinkid", "11"},
                                     {"channelid", std::to_string(++c)},
                                     {"devid", std::to_string(100 + c)},
                                     {"groupdn", ch.group},
                                     {"agentdn", ch.agent},
                                     {"msgdesk", "1"},
                                     {"termnum", "1"},
                                     {"logincode", ch.login},
                                     {"logoutcode", ch.logout},
                                     {"intdnlen", "4"}});
        }
        ASSERT_EQ(KWtl_CDb::InitDb(), 0u);
    }
    // Undoes SetUp in reverse: the database goes first, then the factory that refers to dir, and
    // the hooks last.
    void TearDown() override {
        KWtl_CDb::UninitDb();
        KWtl_SetDirClientFactory(nullptr);
        LineBase::TearDown();
    }
    kwtl_test::FakeDirectory dir;
};

// A channel that has only one of the two codes ends up with neither, and one warning names it. A
// link or channel that is not in the directory leaves all four texts empty and logs no such
// warning.
TEST_F(AddrConfig, TextsComeFromTheChannelAndHalfCodesBecomeNone) {
    const struct {
        DWORD link, chan;
        bool found;
        const char *dn, *agent, *login, *logout;
    } cases[] = {
        {1, 1, true, "5551000", "5552000", "*11", "*12"},
        {1, 2, true, "5551001", "5552001", "", ""},  // login code only: both empty, one warning
        {1, 3, true, "5551002", "5552002", "", ""},
        {1, 4, true, "123456789012345678901234567890123", "", "", ""},
        {1, 5, false, "", "", "", ""},  // past the link's channels
        {1, 0, false, "", "", "", ""},
        {3, 1, false, "", "", "", ""},  // past the links (2 is the control link)
        {0, 1, false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.link << "/" << c.chan);
        // The log grows over all cases, so its earlier content is kept and cut off below;
        // otherwise a warning from one case would be counted in the next.
        const std::string before = Events(root);
        TestLineBase line(c.link, c.chan, 1201, nullptr);
        // 0 means that the channel record was found and 2 that it was not;
        // TestLineBase::ConfigLine chooses between them.
        EXPECT_EQ(line.ConfigLine(), c.found ? 0u : 2u);
        CAddr* a = line.GetAddrPtr(DWORD{0});
        std::string dn, agent;
        a->GetAddrDn(&dn, &agent);
        EXPECT_EQ(dn, c.dn);
        EXPECT_EQ(agent, c.agent);
        char login[35], logout[35];
        a->GetFeatureAccessCodes(login, logout);
        EXPECT_STREQ(login, c.login);
        EXPECT_STREQ(logout, c.logout);
        const std::string added = Events(root).substr(before.size());
        // Channels 2 and 4 are the ones with a single code. Both are on link 1, which is why the
        // text searched for can name that link directly.
        const bool half = (c.chan == 2 || c.chan == 4) && c.found;
        EXPECT_EQ(Count(added, "linkId=1 chanId=" + std::to_string(c.chan)), half ? 1u : 0u) << added;
    }
}

// Needs no fixture, because InitializeCaps is static and works only on the structure it is given.
TEST(AddrCaps, TheTemplateHasTheFixedValuesAndZeroElsewhere) {
    LINEADDRESSCAPS caps;
    // The pattern makes a field that InitializeCaps leaves alone differ from the zero in want, so
    // the comparison of the whole structure also covers fields not named here. A new value in the
    // template must be added to want as well.
    std::memset(&caps, 0x5A, sizeof caps);
    CAddr::InitializeCaps(&caps);
    LINEADDRESSCAPS want{};
    want.dwCallInfoStates = 0x000B8300;
    want.dwCallerIDFlags = want.dwCalledIDFlags = want.dwConnectedIDFlags = want.dwRedirectingIDFlags = 0x68;
    want.dwCallStates = 0xE3FB;
    want.dwDialToneModes = 0x3F;
    want.dwBusyModes = 0x0F;
    want.dwSpecialInfo = 0x1F;
    want.dwDisconnectModes = 0x1803;
    want.dwMaxNumActiveCalls = 1;
    want.dwMaxNumOnHoldPendingCalls = 1;
    want.dwAddrCapFlags = 0x2060;
    want.dwCallFeatures = 0x0A0000E4;
    want.dwTransferModes = 1;
    EXPECT_EQ(std::memcmp(&caps, &want, sizeof caps), 0);
}

}  // namespace
