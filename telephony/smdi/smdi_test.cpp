/*
 * Drives the SMDI link at two levels: bytes fed straight into the parser, and a started link whose
 * serial device is a pseudo-terminal with the test playing the switch. A fixture routes
 * configuration, log text and line events into globals and members that the tests poll, because
 * the worker and the event delivery run beside the test. g_config must be set before Init, which
 * reads it when the port is opened. The last test repeats the exchange through socat with a Python
 * peer and is skipped where socat is not installed.
 */
#include "telephony/smdi/smdi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/flt/kwflt.h"
#include "platform/kwmnt/kwmnt.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"
#include "telephony/code_texts.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/event_ss.h"
#include "telephony/test_fakes.h"
#include "telephony/test_peer.h"
#include "tests/support/temp_root.h"

namespace {

using kwtl_test::FakeLine;
using kwtl_test::FakeProvider;
using kwtl_test::Recorder;

// Shows up again as "0xc0ffee" in the link's log text, and selects the maintenance state file that
// MntState reads.
constexpr DWORD kDevId = 0x00C0FFEE;

std::mutex g_log_mu;
std::vector<std::string> g_log;  // guarded by g_log_mu

// May be called from the worker as well as from the test, hence the lock; the text is copied, so
// the log keeps no pointer to it.
void LogSink(const char* /*ident*/, int /*priority*/, const char* text) {
    std::lock_guard lk(g_log_mu);
    g_log.emplace_back(text);
}
// Counts the entries that contain the part; an entry containing it twice counts once.
int LogCount(const std::string& part) {
    std::lock_guard lk(g_log_mu);
    int n = 0;
    for (const auto& l : g_log) n += l.find(part) != std::string::npos;
    return n;
}
bool WaitLog(const std::string& part, int n, int limit_ms) {
    for (int waited = 0; waited < limit_ms; waited += 10) {
        if (LogCount(part) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the final sleep, so an entry that came during it is not missed.
    return LogCount(part) >= n;
}

// What the configuration source hands the link under test.
struct Config {
    DWORD rc = 0;
    DWORD audit_ms = 5000;
    std::string port = "COM7";
    std::string padding = "0000000";
    std::string audit = "5551212";
};
// Reset by the fixture's SetUp; a test changes it before Init.
Config g_config;

// Writes no terminator and relies on the block being zeroed first: "COM7" at 6 fills bytes 6 to
// 13, and the zeros at 14 and 15 end it.
void Put16(BYTE* block, std::size_t at, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        block[at + 2 * i] = static_cast<BYTE>(text[i]);
        block[at + 2 * i + 1] = 0;
    }
}

// The offsets must match those the link reads in Open, or the tests would configure something else
// without an error.
DWORD TestSource(DWORD /*index*/, DWORD* dev_id, BYTE* data, BYTE* hw) {
    if (g_config.rc) return g_config.rc;
    *dev_id = kDevId;
    std::memset(data, 0, kKWtl_TransportDataBytes);
    std::memset(hw, 0, kKWtl_HwDataBytes);
    std::memcpy(data, &g_config.audit_ms, 4);
    data[4] = 5;
    Put16(data, 6, g_config.port);
    Put16(data, 22, g_config.padding);
    Put16(data, 90, g_config.audit);
    DWORD baud = 1200;
    std::memcpy(hw + 4, &baud, 4);
    // Even parity, seven data bits and one stop bit, the same values as the link's defaults.
    hw[8] = 2;
    hw[9] = 7;
    hw[10] = 0;
    return 0;
}

class Smdi : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard lk(g_log_mu);
            g_log.clear();
        }
        g_config = Config{};
        qx::flt::SetSyslogIdentSinkForTesting(LogSink);
        KWtl_InitCodeTexts();
        KWtl_SetSmdiInfoSource(TestSource);
        // Both lines share one hook that stores a copy of the event and reports it as consumed.
        // ev.pLine tells the lines apart.
        line1.hook = line2.hook = [this](KWtl_Event* ev) {
            std::lock_guard lk(ev_mu);
            events.push_back(*ev);
            return kKWtl_Consumed;
        };
        KWtl_SetProviderHooks(&provider);
        ASSERT_EQ(KWtl_EventSSBegin(), 0u);
    }
    void TearDown() override {
        // The event system ends first, while the hooks and fake lines it may still call are in
        // place.
        KWtl_EventSSEnd();
        KWtl_SetProviderHooks(nullptr);
        KWtl_SetSmdiInfoSource(nullptr);
        qx::flt::SetSyslogIdentSinkForTesting(nullptr);
    }
    // Returns a copy so that callers can go through it without holding the lock.
    std::vector<KWtl_Event> Events() {
        std::lock_guard lk(ev_mu);
        return events;
    }
    bool WaitEvents(std::size_t n) {
        // Gives up after 500 rounds of 10 ms, about five seconds.
        for (int i = 0; i < 500; ++i) {
            if (Events().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Runs the parser on the test's own thread, so no port, worker or Init is needed.
    void Feed(KWtl_CSmdi& s, const std::string& bytes) {
        s.ParseSmdiMsg(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    }

    // Declared first and so destroyed last, after the other members.
    qx::testing::TempRoot root;
    Recorder rec;
    FakeProvider provider{&rec};
    FakeLine line1{&rec, 10};
    FakeLine line2{&rec, 11};
    std::mutex ev_mu;
    std::vector<KWtl_Event> events;  // guarded by ev_mu
};

// Stops at the first NUL, which the sender guarantees by zeroing the event and copying the field's
// own terminator.
std::string Text(const KWtl_Event& ev, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(ev.data + at));
}

// Each case is followed by a good message, which checks both the outcome of the case and that the
// parser recovers. Init is never called: parsing needs only the line map.
TEST_F(Smdi, ParserCases) {
    KWtl_CSmdi s(0);
    s.LoginLine(1, 2, &line1);
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;  // an event for the line
        DWORD reason;
        const char* calling;
        const char* forwarded;
    };
    const Case cases[] = {
        {"direct with calling number", "\r\nMD0010002D 5551234 \r\n\x19", true, 1, "5551234", ""},
        {"forwarded on no answer, no calling number", "\r\nMD0010002N5678  \r\n\x19", true, 4, "", "5678"},
        {"forwarded busy with both numbers", "\r\nMD0010002B5678 5551234 \r\n\x19", true, 2, "5551234",
         "5678"},
        {"dial characters", "\r\nMD0010002A*12# 9# \r\n\x19", true, 8, "9#", "*12#"},
        {"direct followed by a digit", "\r\nMD0010002D5551234 \r\n\x19", false, 0, "", ""},
        {"four-digit desk", "\r\nMD00010002D 5551234 \r\n\x19", false, 0, "", ""},
        {"eleven-digit number", "\r\nMD0010002D 12345678901 \r\n\x19", false, 0, "", ""},
        {"missing space before CR", "\r\nMD0010002D 5551234\r\n\x19", false, 0, "", ""},
        {"unknown reason letter", "\r\nMD0010002X 5551234 \r\n\x19", false, 0, "", ""},
        {"CR in the trailer drops the message", "\r\nMD0010002D 5551234 \r\r\n\x19", false, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Events and log entries pile up over the cases, so each case is judged by the increase.
        std::size_t before = Events().size();
        int invalid_before = LogCount("Unexpected character while parsing SMDI message");
        Feed(s, c.bytes);
        if (c.valid) {
            ASSERT_TRUE(WaitEvents(before + 1));
            KWtl_Event ev = Events().back();
            EXPECT_EQ(ev.event, kKWtl_EvSmdiCallInfo);
            EXPECT_EQ(ev.pLine, &line1);
            EXPECT_EQ(Text(ev, 0), c.calling);
            EXPECT_EQ(Text(ev, 35), c.forwarded);
            EXPECT_EQ(KWtl_EventWord(ev, 18), c.reason);
        } else {
            // Logged (the rest of a bad packet may add entries of its own
            // until the parser finds the next CR LF).
            EXPECT_GT(LogCount("Unexpected character while parsing SMDI message"), invalid_before);
        }
        // Whatever came before, the next CR LF starts afresh.
        Feed(s, "\r\nMD0010002D 1 \r\n\x19");
        // Two new events after a valid case, its own and the one just fed; one after an invalid
        // case.
        ASSERT_TRUE(WaitEvents(before + (c.valid ? 2 : 1)));
        EXPECT_EQ(Text(Events().back(), 0), "1");
        if (!c.valid) {
            // Checked only after the following message has arrived: an event wrongly made from the
            // bad packet would have been submitted earlier and would raise the count.
            EXPECT_EQ(Events().size(), before + 1);
        }
    }
    // The invalid packets were logged with their bytes.
    EXPECT_GE(LogCount("Unexpected character while parsing SMDI message. char = 53, index = 12."), 1);
}

// Cuts the 24-byte message at each inner position, 1 to 23, and expects one event per cut, which
// is msg.size() - 1.
TEST_F(Smdi, MessageSplitAcrossReadsParsesAsOne) {
    KWtl_CSmdi s(0);
    s.LoginLine(1, 2, &line1);
    const std::string msg = "\r\nMD0010002D 5551234 \r\n\x19";
    for (std::size_t cut = 1; cut < msg.size(); ++cut) {
        Feed(s, msg.substr(0, cut));
        Feed(s, msg.substr(cut));
    }
    ASSERT_TRUE(WaitEvents(msg.size() - 1));
    for (const auto& ev : Events()) EXPECT_EQ(Text(ev, 0), "5551234");
    EXPECT_EQ(LogCount("Unexpected character"), 0);
}

// A refused second login must leave no trace: the first line keeps the pair, and a logout by the
// refused line changes nothing.
TEST_F(Smdi, LineMapKeepsTheFirstLineOfAPair) {
    KWtl_CSmdi s(0);
    s.LoginLine(1, 2, &line1);
    EXPECT_EQ(s.LoginLine(1, 2, &line2), kSmdiUnknownException);  // refused and logged
    EXPECT_EQ(LogCount("MsgDesk/TermNo (1/2) pair is mapped to another line already. lineId=11"), 1);
    s.LogoutLine(1, 2, &line2);  // must not unmap line 1
    CLine* found = nullptr;
    ASSERT_EQ(s.FindLine(1, 2, &found), 0u);
    EXPECT_EQ(found, &line1);
    Feed(s, "\r\nMD0010002D 5551234 \r\n\x19");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(Events()[0].pLine, &line1);
    s.LogoutLine(1, 2, &line1);
    EXPECT_EQ(s.FindLine(1, 2, &found), kSmdiFindLineFailed);
    // FindLine clears the pointer on failure, although the map's own Find leaves it untouched.
    EXPECT_EQ(found, nullptr);

    // Desks above 999 and terminals above 9999 are never mapped.
    EXPECT_EQ(s.LoginLine(1000, 2, &line1), kSmdiInvalidDesk);
    EXPECT_EQ(s.LoginLine(1, 10000, &line1), kSmdiInvalidTerminal);
    EXPECT_EQ(CSmdiLineMap::CheckCallInfo(1000, 2), kSmdiInvalidDesk);
    EXPECT_EQ(CSmdiLineMap::CheckCallInfo(1, 10000), kSmdiInvalidTerminal);
    // FindLine answers 37 for a pair out of range too, while LoginLine passes on 43 or 44.
    EXPECT_EQ(s.FindLine(1000, 2, &found), kSmdiFindLineFailed);
    EXPECT_EQ(s.FindLine(1, 10000, &found), kSmdiFindLineFailed);
    // Desk 3 and terminal 4 are in range but not mapped, so the message is well formed and ends in
    // a warning, not in a parser error.
    Feed(s, "\r\nMD0030004D 5551234 \r\n\x19");
    EXPECT_EQ(LogCount("Undefined MsgDesk/TermNo (3/4) pair received. rc = 37"), 1);
}

// The switch's end of a pseudo-terminal pair; the provider opens the other.
class Switch {
  public:
    Switch() {
        int slave = -1;
        char name[256] = {};
        // On failure the path stays empty, which the fixtures and tests check before they use the
        // object.
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        path_ = name;
        // Keep the provider's end open so the pair survives its closes.
        slave_ = slave;
        // Raw mode lets control bytes through unchanged; a terminal's usual input settings would
        // turn each CR into LF, and the parser would never see a message start.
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
    // Returns void because the ASSERT macros need it.
    void Send(const std::string& s) {
        ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Reads until "n" bytes came or "limit_ms" passed.
    std::string Read(std::size_t n, int limit_ms) {
        // The time limit covers the whole call, not each read. A short result means the time ran
        // out, and the caller's comparison then shows what did arrive.
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (out.size() < n) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, left) != 1) break;
            char buf[256];
            // Never takes more than is still wanted, so a command that follows stays in the
            // terminal for the next Read.
            ssize_t k = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (k <= 0) break;
            out.append(buf, static_cast<std::size_t>(k));
        }
        return out;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// Line ends become spaces and the text is padded on both sides, so that a setting can be matched
// as a whole word: " inpck " does not match "-inpck".
std::string Stty(const std::string& path) {
    std::string cmd = "stty -a -F " + path + " 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    std::string out;
    if (!f) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
    for (char& c : out)
        if (c == '\n') c = ' ';
    return " " + out + " ";
}

// Gives an empty string while the file does not exist, so WaitMntState simply keeps polling.
std::string MntState() {
    std::ifstream in(KWmnt_StateFile(kDevId));
    std::string line;
    std::getline(in, line);
    return line;
}

bool WaitMntState(const std::string& want, int limit_ms) {
    for (int waited = 0; waited < limit_ms; waited += 10) {
        if (MntState() == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Adds a pseudo-terminal behind both port names: COM7 is what TestSource hands out, COM2 what the
// link falls back to when its configuration cannot be read.
class SmdiPort : public Smdi {
  protected:
    void SetUp() override {
        Smdi::SetUp();
        ASSERT_FALSE(sw.path().empty());
        qx::win::SetSerialDevice("COM7", sw.path());
        qx::win::SetSerialDevice("COM2", sw.path());
    }
    void TearDown() override {
        qx::win::SetSerialDevice("COM7", "");
        qx::win::SetSerialDevice("COM2", "");
        Smdi::TearDown();
    }
    Switch sw;
};

// Runs one link through a whole life: port settings, message-waiting commands and their replies, a
// received call message, and stopping twice.
TEST_F(SmdiPort, PortStateAndMessageWaitingCommands) {
    KWtl_CSmdi s(0);
    ASSERT_EQ(s.Init(), 0u);
    std::string stty = Stty(sw.path());
    // What a pseudo-terminal keeps of the port state (its driver forces cs8
    // and no parity; the layer's own tests show those are asked for).
    for (const char* want : {"speed 1200 baud", " inpck ", " -ixon ", " -ixoff "})
        EXPECT_NE(stty.find(want), std::string::npos) << want << " in " << stty;
    EXPECT_TRUE(WaitMntState("state=2", 2000));

    // These ids go to SetMwi below and must come back in provider.replies, in the same order and
    // with result 0.
    provider.requests.Begin(77);
    provider.requests.Begin(78);
    ASSERT_EQ(s.SetMwi("1234", 1, 77), 0u);
    // "OP:MWI " has 7 characters, the padded number 7, then "!" and 0x04, so 16 bytes; "RMV:MWI "
    // makes it 17.
    EXPECT_EQ(sw.Read(16, 3000), std::string("OP:MWI 0001234!\x04"));
    ASSERT_EQ(s.SetMwi("1234", 0, 78), 0u);
    EXPECT_EQ(sw.Read(17, 3000), std::string("RMV:MWI 0001234!\x04"));
    // As long as the padding: unpadded; request id 0 gets no reply.
    ASSERT_EQ(s.SetMwi("7654321", 1, 0), 0u);
    EXPECT_EQ(sw.Read(16, 3000), std::string("OP:MWI 7654321!\x04"));
    // The bytes can be read before the reply is recorded, so the test waits up to a second for
    // both.
    for (int i = 0; i < 100 && provider.replies.size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Three commands but two replies: the one with id 0 is not answered.
    ASSERT_EQ(provider.replies.size(), 2u);
    EXPECT_EQ(provider.replies[0], (std::pair<DWORD, LONG>(77, 0)));
    EXPECT_EQ(provider.replies[1], (std::pair<DWORD, LONG>(78, 0)));

    // A call-details message through the port reaches the mapped line.
    s.LoginLine(1, 2, &line1);
    sw.Send("\r\nMD0010002D 5551234 \r\n\x19");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(Text(Events()[0], 0), "5551234");
    EXPECT_EQ(s.Stop(), 0u);
    // Stop also takes the maintenance state down, from 2 to 10; a second Stop finds nothing to end
    // and returns 39.
    EXPECT_EQ(MntState(), "state=10");
    EXPECT_EQ(s.Stop(), kSmdiNotInitialized);
}

TEST_F(SmdiPort, AuditMarksTheLinkDownAndAMessageBringsItUp) {
    // A short period keeps the run of unanswered audits below a second or so.
    g_config.audit_ms = 150;
    KWtl_CSmdi s(0);
    ASSERT_EQ(s.Init(), 0u);
    const std::string audit = std::string("OP:MWI 5551212!\x04");
    // Answered audits keep the link up.
    EXPECT_EQ(sw.Read(audit.size(), 3000), audit);
    // The switch refuses the audit number as invalid, and that refusal is the answer the link
    // counts on.
    sw.Send("\r\nMWI5551212 INV\r\n\x19");
    EXPECT_EQ(sw.Read(audit.size(), 3000), audit);
    sw.Send("\r\nMWI5551212 INV\r\n\x19");
    EXPECT_EQ(LogCount("Missed polls"), 0);
    // Silence: five misses are logged, the sixth takes the link down.
    // (The first entry of that text is the link coming up at Init.)
    ASSERT_TRUE(WaitLog("SMDI Link DeviceId = 0xc0ffee.", 2, 5000));
    // The counter is logged before it grows, so the five tolerated misses read 0 to 4.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(LogCount("Missed polls=" + std::to_string(i) + "."), 1) << i;
    EXPECT_EQ(LogCount("Missed polls=5."), 0);
    EXPECT_TRUE(WaitMntState("state=10", 2000));
    // The link's own status uses 1 for down, the same value it has before Init, while the state
    // file shows 10.
    EXPECT_EQ(s.link_status(), 1u);

    // Requests made while down wait; the next complete message sends them, in order.
    ASSERT_EQ(s.SetMwi("11", 1, 0), 0u);
    ASSERT_EQ(s.SetMwi("22", 0, 0), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Empties the terminal of audits, which go on while the link is down.
    sw.Read(4096, 300);  // audits sent meanwhile
    // Concerns neither the audit number nor a queued request: a complete message of this kind is
    // enough to bring the link up and release the held commands.
    sw.Send("\r\nMWI999 BLK\r\n\x19");
    const std::string want = std::string("OP:MWI 0000011!\x04") + "RMV:MWI 0000022!\x04";
    std::string got;
    // More audits may arrive around the commands, so the output is collected and searched rather
    // than compared whole, for up to 20 rounds of 200 ms.
    for (int i = 0; i < 20 && got.find(want) == std::string::npos; ++i) got += sw.Read(want.size(), 200);
    EXPECT_NE(got.find(want), std::string::npos) << got << [] {
        std::lock_guard lk(g_log_mu);
        std::string all;
        for (const auto& l : g_log) all += l + "\n";
        return all;
    }();
    EXPECT_TRUE(WaitMntState("state=2", 2000));
    EXPECT_EQ(LogCount("MWI Nack - blocked. dn = 999."), 1);
    EXPECT_EQ(s.Stop(), 0u);
}

// A source that fails must not fail Init: the link logs the code and opens COM2, which the fixture
// also points at the pseudo-terminal.
TEST_F(SmdiPort, UnreadableConfigurationGivesTheDefaults) {
    g_config.rc = 39;
    KWtl_CSmdi s(0);
    ASSERT_EQ(s.Init(), 0u);
    EXPECT_EQ(LogCount("Error in ReadSMDIData(). rc = 39"), 1);
    EXPECT_EQ(s.link()->port_name, "COM2");
    EXPECT_EQ(s.link()->audit_number, "5551212");
    EXPECT_EQ(s.link()->padding, "0000000");
    std::string stty = Stty(sw.path());
    for (const char* want : {"speed 1200 baud", " -cstopb ", " inpck "})
        EXPECT_NE(stty.find(want), std::string::npos) << want << " in " << stty;
    s.Stop();
}

// The port name maps to a path that does not exist. Init returns the open error and leaves the
// object as not initialised, which the 39 from Stop confirms.
TEST_F(Smdi, PortThatCannotOpenFailsInit) {
    g_config.port = "COM9";
    qx::win::SetSerialDevice("COM9", (root.path() / "no-such-tty").string());
    KWtl_CSmdi s(0);
    EXPECT_EQ(s.Init(), kSmdiOpenFailed);
    EXPECT_EQ(s.Stop(), kSmdiNotInitialized);
    qx::win::SetSerialDevice("COM9", "");
}

// No device is set by hand here: the path comes from the registry, and the link must look it up
// again at the second Init.
TEST_F(Smdi, TheSerialDeviceComesFromTheInstallationAtEachStart) {
    const char16_t kPorts[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Telephony\\KWTL\\SerialPorts";
    Switch sw;
    ASSERT_FALSE(sw.path().empty());
    // The value is named in lower case while the link asks for "COM7", so the lookup must ignore
    // case.
    ASSERT_TRUE(qx::reg::SetString(kPorts, u"com7", qx::text::FromUtf8(sw.path())).ok());
    {
        KWtl_CSmdi s(0);
        ASSERT_EQ(s.Init(), 0u);
        ASSERT_EQ(s.SetMwi("1234", 1, 0), 0u);
        EXPECT_EQ(sw.Read(16, 3000), std::string("OP:MWI 0001234!\x04"));
        EXPECT_EQ(s.Stop(), 0u);
    }
    // A device that is not there fails the next start: nothing of the last one is kept.
    ASSERT_TRUE(
        qx::reg::SetString(kPorts, u"COM7", qx::text::FromUtf8((root.path() / "gone").string())).ok());
    KWtl_CSmdi s(0);
    EXPECT_EQ(s.Init(), kSmdiOpenFailed);
    // Drops the devices taken from the registry so that later tests do not inherit them.
    qx::win::SetInstalledSerialDevices({});
}

}  // namespace

namespace {

// Lets control bytes travel inside the peer's text commands: CR LF becomes "0d0a". The unsigned
// char keeps the shift and the index from going negative.
std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// A socat pseudo-terminal pair: the provider opens "a", the switch "b".
class SocatPair {
  public:
    explicit SocatPair(const std::filesystem::path& dir)
        : a_((dir / "A").string()), b_((dir / "B").string()) {
        // Built before the fork: the child of a threaded process must not allocate.
        const std::string la = "pty,raw,echo=0,link=" + a_, lb = "pty,raw,echo=0,link=" + b_;
        // The child goes straight to exec; if that fails it leaves through _exit, which skips the
        // parent's exit handlers and buffered output.
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl("/usr/bin/socat", "socat", "-d", "-d", la.c_str(), lb.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // socat creates the links a moment after it starts, so wait up to three seconds; ready()
        // tells whether both appeared.
        for (int i = 0; i < 300 && !(std::filesystem::exists(a_) && std::filesystem::exists(b_)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~SocatPair() {
        // The check matters: after a failed fork pid_ is -1, and kill with -1 would signal every
        // process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return std::filesystem::exists(a_) && std::filesystem::exists(b_); }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }

  private:
    std::string a_, b_;
    pid_t pid_ = -1;
};

// The same exchange as the pseudo-terminal tests, but with a separate process as the switch. Each
// command to the peer waits for its reply, which keeps the steps in order.
TEST_F(Smdi, SwitchOverSocatWithPyserial) {
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed (scripts/deps)";
    SocatPair pair(root.path());
    ASSERT_TRUE(pair.ready());
    qx::win::SetSerialDevice("COM7", pair.a());
    kwtl_test::PeerProcess sw(
        {"/usr/bin/python3", std::string(QX_SOURCE_DIR) + "/telephony/smdi/switch_peer.py"});
    ASSERT_EQ(sw.Ask("open " + pair.b()), "ok");

    // Long enough for the steps before the first audit, short enough for the peer's three-second
    // receive to catch it.
    g_config.audit_ms = 300;
    KWtl_CSmdi s(0);
    ASSERT_EQ(s.Init(), 0u);
    std::string stty = Stty(pair.a());
    for (const char* want : {"speed 1200 baud", " inpck ", " -ixon ", " -ixoff "})
        EXPECT_NE(stty.find(want), std::string::npos) << want << " in " << stty;

    s.LoginLine(1, 2, &line1);
    ASSERT_EQ(sw.Ask("send " + Hex("\r\nMD0010002D 5551234 \r\n\x19")), "ok");
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(Text(Events()[0], 0), "5551234");
    EXPECT_EQ(KWtl_EventWord(Events()[0], 18), 1u);

    ASSERT_EQ(s.SetMwi("1234", 1, 0), 0u);
    EXPECT_EQ(sw.Ask("recv 16 3000"), "data " + Hex(std::string("OP:MWI 0001234!\x04")));
    // The audit after a silent period, and its answer.
    EXPECT_EQ(sw.Ask("recv 16 3000"), "data " + Hex(std::string("OP:MWI 5551212!\x04")));
    ASSERT_EQ(sw.Ask("send " + Hex("\r\nMWI5551212 INV\r\n\x19")), "ok");
    EXPECT_EQ(s.Stop(), 0u);
    // The one audit was answered before Stop, so no miss may have been logged.
    EXPECT_EQ(LogCount("Missed polls"), 0);
    sw.Ask("quit");
    qx::win::SetSerialDevice("COM7", "");
}

}  // namespace
