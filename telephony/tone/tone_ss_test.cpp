#include "telephony/tone/tone_ss.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/flt/kwflt.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"
#include "telephony/code_texts.h"
#include "telephony/event_ss.h"
#include "telephony/install_settings.h"
#include "telephony/test_fakes.h"
#include "telephony/test_peer.h"
#include "tests/support/temp_root.h"

namespace {

using kwtl_test::FakeLine;
using kwtl_test::FakeProvider;
using kwtl_test::PeerProcess;
using kwtl_test::Recorder;
using kwtl_test::Seen;

// PipePath spells the pipe name with this number, so the two change together.
constexpr DWORD kBase = 100;

std::mutex g_log_mu;
std::vector<std::string> g_log;  // guarded by g_log_mu

void LogSink(const char* /*ident*/, int /*priority*/, const char* text) {
    std::lock_guard lk(g_log_mu);
    g_log.emplace_back(text);
}

// Counts log lines that contain the text, not occurrences: a line holding it twice adds one.
int LogCount(const std::string& part) {
    std::lock_guard lk(g_log_mu);
    int n = 0;
    for (const auto& l : g_log) n += l.find(part) != std::string::npos;
    return n;
}

// Waits (bounded) until the log holds "part" "n" times.
bool WaitLog(const std::string& part, int n = 1) {
    // 200 rounds of 25 ms give up after about five seconds; a hit returns at once.
    for (int i = 0; i < 200; ++i) {
        if (LogCount(part) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

std::string PeerScript() {
    return std::string(QX_SOURCE_DIR) + "/telephony/tone/media_peer.py";
}

class ToneSS : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            // The log is global and outlives a test, so it is emptied first; the exact counts
            // checked later would otherwise include lines of earlier tests.
            std::lock_guard lk(g_log_mu);
            g_log.clear();
        }
        qx::flt::SetSyslogIdentSinkForTesting(LogSink);
        KWtl_InitCodeTexts();
        line.result = line2.result = kKWtl_Consumed;
        provider.line_count = 2;
        provider.line_base = kBase;
        KWtl_SetProviderHooks(&provider);
        ASSERT_EQ(KWtl_EventSSBegin(), 0u);
        KWtl_SetToneLineLookup([this](DWORD id) -> CLine* { return id == kBase + 1 ? &line2 : nullptr; });
        if (!installed_account.empty()) {
            // The installation's settings, as a started provider reads them.
            ASSERT_TRUE(
                qx::reg::SetString(kKWtl_InstallKey, u"MediaAccount", qx::text::FromUtf8(installed_account))
                    .ok());
            ASSERT_TRUE(qx::reg::SetString(kKWtl_InstallKey, u"PipeFolder", u"run/media").ok());
            // Must repeat the folder written to the registry, because PipePath builds the client's
            // path from it.
            pipe_folder = "run/media";
            KWtl_ClearToneSettings();
        } else {
            KWtl_ToneSettings s = KWtl_DefaultToneSettings();
            // The peer runs under the test's own uid, so a media uid one higher can't match it.
            if (other_uid) s.media_uid = ::getuid() + 1;
            KWtl_SetToneSettings(s);
        }
        // Login has to follow: while the subsystem is stopped it is refused with 4.
        ASSERT_EQ(KWtl_ToneSSBegin(2), 0u);
        ASSERT_EQ(KWtl_ToneSSLineLogin(kBase, &line), 0u);
    }
    void TearDown() override {
        // The tone subsystem ends first, while the event subsystem, hooks and lookup it reports
        // through are still in place. The hooks point at fixture members and must be gone before
        // those are destroyed.
        KWtl_ToneSSEnd();
        KWtl_EventSSEnd();
        KWtl_SetProviderHooks(nullptr);
        KWtl_SetToneLineLookup(nullptr);
        KWtl_ClearToneSettings();
        qx::flt::SetSyslogIdentSinkForTesting(nullptr);
    }
    std::string PipePath() const { return (root.path() / pipe_folder / "LinePipe100").string(); }
    // Events of "code" seen by "l", as their first data word.
    std::vector<DWORD> Events(FakeLine* l, DWORD code) {
        std::vector<DWORD> out;
        for (const Seen& s : rec.Seen_())
            if (s.event == code && s.line == l) out.push_back(s.word0);
        return out;
    }
    // Counts matches from the start of the test, so n is a running total: to wait for a second
    // event, pass 2, not 1.
    bool WaitEvents(FakeLine* l, DWORD code, std::size_t n) {
        return rec.WaitFor([&](const std::vector<Seen>& seen) {
            std::size_t k = 0;
            for (const Seen& s : seen) k += s.event == code && s.line == l;
            return k >= n;
        });
    }
    // Class and mode (or result) of a tone event's first word.
    static DWORD Low16(DWORD w) { return w & 0xFFFF; }

    qx::testing::TempRoot root;
    // Declared ahead of the provider and the lines because they keep its address; it is built
    // before them and destroyed after them.
    Recorder rec;
    FakeProvider provider{&rec};
    FakeLine line{&rec, kBase};
    FakeLine line2{&rec, kBase + 1};
    bool other_uid = false;
    std::string installed_account;  // set: the settings come from the registry
    std::string pipe_folder = "run/kwtl";
};

// Uses no fixture, so nothing has been started. Even the null line gives 4 here, while the same
// call gives 5 once the subsystem runs: being stopped outranks a bad argument.
TEST(ToneSSCalls, RefusedWhileStoppedAndTimeOutClamped) {
    EXPECT_EQ(KWtl_CptdRequest(kBase, 1, 4, 1000), 4u);
    EXPECT_EQ(KWtl_DtmfOutpulse(kBase, 1, "1"), 4u);
    EXPECT_EQ(KWtl_ToneSSLineLogin(kBase, nullptr), 4u);
    EXPECT_EQ(KWtl_OutpulseTimeoutMs("12,3#"), 9000u);
    // The empty string shows the fixed part: the 82000 ms below is this 2000 plus 40 pauses of
    // 2000 each.
    EXPECT_EQ(KWtl_OutpulseTimeoutMs(""), 2000u);
    // 40 pauses would be 82000 ms: carried as the largest 16-bit value, not wrapped to 16464.
    EXPECT_EQ(KWtl_OutpulseTimeoutMs(std::string(40, ',').c_str()), kKWtl_MaxOutpulseTimeoutMs);
}

TEST_F(ToneSS, BadArgumentsAndUnknownLines) {
    // A second begin is an order error, 4; the bad lines and arguments that follow give 5.
    EXPECT_EQ(KWtl_ToneSSBegin(2), 4u);
    EXPECT_EQ(KWtl_CptdRequest(7, 1, 4, 1000), 5u);
    EXPECT_EQ(KWtl_DtmfOutpulse(7, 1, "1"), 5u);
    EXPECT_EQ(KWtl_DtmfOutpulse(kBase, 1, std::string(kKWtl_MaxOutpulseDigits + 1, '1').c_str()), 5u);
    EXPECT_EQ(KWtl_ToneSSLineLogin(kBase, nullptr), 5u);
    EXPECT_EQ(KWtl_ToneSSLineLogin(7, &line), 5u);
    EXPECT_EQ(KWtl_ToneSSLineLogout(7), 5u);
    EXPECT_EQ(KWtl_ToneSSFreeConn(7), 5u);
}

TEST_F(ToneSS, RequestsAndResultsWithTheMediaProcess) {
    PeerProcess peer({"/usr/bin/python3", PeerScript()});
    // The client has to be there before the request, since a request on a pipe nobody opened is
    // answered with the failure result.
    ASSERT_EQ(peer.Ask("connect " + PipePath()), "ok");

    // Detection on: written, and its answer becomes 0x4001 for the line.
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0004, 5000), 0u);
    // Type 1, length 6, then two little-endian words: 0400 is mask 0x0004 and 8813 is 0x1388, or
    // 5000 ms.
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 010604008813");
    ASSERT_EQ(peer.Ask("send 02040319"), "ok");
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvCptd, 1));
    // The answer's last two bytes, 03 and 19, form a little-endian word, hence 0x1903.
    EXPECT_EQ(Low16(Events(&line, kKWtl_EvCptd)[0]), 0x1903u);

    // Malformed messages are logged with no event, and reading goes on.
    ASSERT_EQ(peer.Ask("send 0205031900"), "ok");
    // The message before this one is a detection answer of five bytes instead of four; this one
    // agrees with its own length byte but has type 9.
    ASSERT_EQ(peer.Ask("send 09030a"), "ok");
    ASSERT_EQ(peer.Ask("send 02040421"), "ok");
    // The good answer was sent last, so once its event is here both bad messages have been read
    // and the log counts below are final.
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvCptd, 2));
    EXPECT_EQ(LogCount("Invalid CPTD Event length. lineId=100 Length=5"), 1);
    EXPECT_EQ(LogCount("Unexpected NamedPipe Message. lineId=100 Message Type=9(DTMF Detection TSP Event)"),
              1);
    auto cptd = Events(&line, kKWtl_EvCptd);
    ASSERT_EQ(cptd.size(), 2u);
    EXPECT_EQ(Low16(cptd[1]), 0x2104u);

    // Outpulsing: type 3, length 9, time-out 9000, the digits; result 0.
    ASSERT_EQ(KWtl_DtmfOutpulse(kBase, 1, "12,3#"), 0u);
    // Bytes 2823 are 0x2328, or 9000 ms, and 31322c3323 is the text "12,3#": four header bytes and
    // five characters make the length 9.
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 0309282331322c3323");
    ASSERT_EQ(peer.Ask("send 040300"), "ok");
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvOutpulseDone, 1));
    EXPECT_EQ(Events(&line, kKWtl_EvOutpulseDone)[0] & 0xFF, 0u);

    // Detection off: mask 0 and time-out 0, and the reading ends: a late
    // answer is not read until the next request that expects one.
    ASSERT_EQ(KWtl_CptdRequest(kBase, 0, 0x0004, 5000), 0u);
    // The caller passed 0x0004 and 5000, yet zeros are sent, because switching off overrides both.
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 010600000000");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(peer.Ask("send 02040511"), "ok");
    // An event that must not come can't be waited for, so a fixed pause gives it time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Events(&line, kKWtl_EvCptd).size(), 2u);
    EXPECT_EQ(peer.Ask("quit"), "");
}

TEST_F(ToneSS, OversizedMessageStopsReadingUntilTheNextRequest) {
    PeerProcess peer({"/usr/bin/python3", PeerScript()});
    ASSERT_EQ(peer.Ask("connect " + PipePath()), "ok");
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0004, 5000), 0u);
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 010604008813");
    // 0x78 is 120, and 236 zeros are 118 bytes, so with the two header bytes the length is
    // truthful and only the size is at issue. Error 234 is Win32's ERROR_MORE_DATA.
    ASSERT_EQ(peer.Ask("send 0278" + std::string(236, '0')), "ok");
    ASSERT_TRUE(WaitLog("System Failure: lineId=100 System Error Code=234"));
    ASSERT_EQ(peer.Ask("send 02040319"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Events(&line, kKWtl_EvCptd).empty());
    // The next request reads again, and finds the answer that waited.
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0004, 5000), 0u);
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 010604008813");
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvCptd, 1));
}

TEST_F(ToneSS, NeverOpenedPipeGivesTheFailureResultAndStaysListening) {
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0004, 5000), 0u);
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvCptd, 1));
    // The request itself returned 0; the missing client shows only later, through this result in
    // the event.
    EXPECT_EQ(Low16(Events(&line, kKWtl_EvCptd)[0]), 0xFFFFu);
    ASSERT_EQ(KWtl_DtmfOutpulse(kBase, 1, "5"), 0u);
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvOutpulseDone, 1));
    EXPECT_EQ(Events(&line, kKWtl_EvOutpulseDone)[0] & 0xFF, kKWtl_OutpulseFailed);
    // Still listening: a media process that comes now gets the next request.
    PeerProcess peer({"/usr/bin/python3", PeerScript()});
    ASSERT_EQ(peer.Ask("connect " + PipePath()), "ok");
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0010, 1000), 0u);
    // 1000 is mask 0x0010 in little-endian order, and e803 is 0x03E8, or 1000 ms.
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 01061000e803");
}

TEST_F(ToneSS, CloseWhileAwaitingGivesTheFailureResultAndReconnects) {
    PeerProcess peer({"/usr/bin/python3", PeerScript()});
    ASSERT_EQ(peer.Ask("connect " + PipePath()), "ok");
    ASSERT_EQ(KWtl_DtmfOutpulse(kBase, 1, "9"), 0u);
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 0305b80b39");
    // Closing after the peer has received the request makes the lost answer, not a failed
    // delivery, the cause of the result below.
    ASSERT_EQ(peer.Ask("close"), "ok");
    // The call that asked is answered with the failure result, not left waiting.
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvOutpulseDone, 1));
    EXPECT_EQ(Events(&line, kKWtl_EvOutpulseDone)[0] & 0xFF, kKWtl_OutpulseFailed);
    ASSERT_EQ(peer.Ask("connect " + PipePath()), "ok");
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0004, 5000), 0u);
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 010604008813");
    ASSERT_EQ(peer.Ask("send 02040319"), "ok");
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvCptd, 1));
    EXPECT_EQ(Low16(Events(&line, kKWtl_EvCptd)[0]), 0x1903u);
}

TEST_F(ToneSS, ResultAfterLogoutIsDropped) {
    PeerProcess peer({"/usr/bin/python3", PeerScript()});
    ASSERT_EQ(peer.Ask("connect " + PipePath()), "ok");
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0004, 5000), 0u);
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 010604008813");
    ASSERT_EQ(KWtl_ToneSSLineLogout(kBase), 0u);
    ASSERT_EQ(peer.Ask("send 02040319"), "ok");
    // Gives the late answer time to be read while the line is logged out; a login straight away
    // could let it through.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(KWtl_ToneSSLineLogin(kBase, &line), 0u);
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0004, 5000), 0u);
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 010604008813");
    ASSERT_EQ(peer.Ask("send 02040421"), "ok");
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvCptd, 1));
    auto cptd = Events(&line, kKWtl_EvCptd);
    // Exactly one event with the second answer's value shows that 0x1903 was dropped and not
    // merely delayed.
    ASSERT_EQ(cptd.size(), 1u);
    EXPECT_EQ(Low16(cptd[0]), 0x2104u);
}

TEST_F(ToneSS, RequestOfALineNotLoggedInIsAnswered) {
    // Line 101 never logged in: the call that asked gets the failure result.
    ASSERT_EQ(KWtl_CptdRequest(kBase + 1, 1, 0x0004, 5000), 0u);
    ASSERT_EQ(KWtl_DtmfOutpulse(kBase + 1, 1, "1"), 0u);
    // Each wait looks at one event code, so the order in which the two failures arrive doesn't
    // matter.
    ASSERT_TRUE(WaitEvents(&line2, kKWtl_EvOutpulseDone, 1));
    ASSERT_TRUE(WaitEvents(&line2, kKWtl_EvCptd, 1));
    EXPECT_EQ(Low16(Events(&line2, kKWtl_EvCptd)[0]), 0xFFFFu);
    EXPECT_EQ(Events(&line2, kKWtl_EvOutpulseDone)[0] & 0xFF, kKWtl_OutpulseFailed);
    // A request that expects nothing gets nothing.
    ASSERT_EQ(KWtl_CptdRequest(kBase + 1, 0, 0, 0), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Events(&line2, kKWtl_EvCptd).size(), 1u);
}

class ToneSSOtherAccount : public ToneSS {
  protected:
    void SetUp() override {
        other_uid = true;
        ToneSS::SetUp();
    }
};

TEST_F(ToneSSOtherAccount, ClientOfAnotherUidIsRefused) {
    PeerProcess peer({"/usr/bin/python3", PeerScript()});
    ASSERT_EQ(peer.Ask("connect " + PipePath()), "ok");
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0004, 5000), 0u);
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvCptd, 1));
    EXPECT_EQ(Low16(Events(&line, kKWtl_EvCptd)[0]), 0xFFFFu);
    // The peer's connect succeeds, and the refusal reaches it as end of file on its first read.
    EXPECT_EQ(peer.Ask("recv 5000"), "eof");
    EXPECT_GE(LogCount("lineId=100 refused a pipe client of uid " + std::to_string(::getuid())), 1);
}

// The media account named by the installation: another account's client is
// refused, the named account's is served, and the pipe files carry its group.
class ToneSSInstalledAccount : public ToneSS {
  protected:
    void SetUp() override {
        passwd* self = ::getpwuid(::getuid());
        ASSERT_NE(self, nullptr);
        // getpwuid returns storage that a later passwd lookup may overwrite, so the name is
        // copied.
        self_name_ = self->pw_name;
        if (UseOtherAccount()) {
            // Giving the pipe another account's group takes the right to chown.
            if (::getuid() != 0) GTEST_SKIP() << "needs root to give the pipe another group";
            passwd* nobody = ::getpwnam("nobody");
            if (!nobody) GTEST_SKIP() << "no account \"nobody\"";
            other_gid_ = nobody->pw_gid;
            installed_account = "nobody";
        } else {
            installed_account = self_name_;
        }
        // A skip above leaves before this call, but GoogleTest still runs TearDown, which then
        // ends subsystems that were never begun.
        ToneSS::SetUp();
    }
    // Chooses the account before the base SetUp runs; the derived fixture overrides it to install
    // the test's own account.
    virtual bool UseOtherAccount() const { return true; }
    std::string self_name_;
    gid_t other_gid_ = 0;
};

TEST_F(ToneSSInstalledAccount, ClientOfAnotherAccountThanTheInstalledOneIsRefused) {
    struct stat st {};
    ASSERT_EQ(::stat(PipePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, other_gid_);
    // Group read and write, with nothing for others: membership of the account's group is what
    // opens the pipe to it.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    PeerProcess peer({"/usr/bin/python3", PeerScript()});
    ASSERT_EQ(peer.Ask("connect " + PipePath()), "ok");
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0004, 5000), 0u);
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvCptd, 1));
    EXPECT_EQ(Low16(Events(&line, kKWtl_EvCptd)[0]), 0xFFFFu);
    EXPECT_EQ(peer.Ask("recv 5000"), "eof");
    EXPECT_GE(LogCount("lineId=100 refused a pipe client of uid " + std::to_string(::getuid())), 1);
}

class ToneSSInstalledOwnAccount : public ToneSSInstalledAccount {
  protected:
    bool UseOtherAccount() const override { return false; }
};

TEST_F(ToneSSInstalledOwnAccount, ClientOfTheInstalledAccountIsServed) {
    struct stat st {};
    ASSERT_EQ(::stat(PipePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, ::getpwnam(self_name_.c_str())->pw_gid);
    PeerProcess peer({"/usr/bin/python3", PeerScript()});
    ASSERT_EQ(peer.Ask("connect " + PipePath()), "ok");
    ASSERT_EQ(KWtl_CptdRequest(kBase, 1, 0x0004, 5000), 0u);
    EXPECT_EQ(peer.Ask("recv 5000"), "msg 010604008813");
    ASSERT_EQ(peer.Ask("send 02040319"), "ok");
    ASSERT_TRUE(WaitEvents(&line, kKWtl_EvCptd, 1));
    EXPECT_EQ(Low16(Events(&line, kKWtl_EvCptd)[0]), 0x1903u);
    // The text leaves out the uid, so a refusal of whatever client would be counted.
    EXPECT_EQ(LogCount("refused a pipe client"), 0);
    EXPECT_EQ(peer.Ask("quit"), "");
}

}  // namespace
