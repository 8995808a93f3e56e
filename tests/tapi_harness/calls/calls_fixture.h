// The harness fixture of the call tests: the provider linked into the test
// program on the simulated board's demo span, the real event, trunk, tone and
// SMDI threads, and the timer wheel turned by hand; the far end plays the
// switch through the board's received bits and a pseudo-terminal, and the
// media process through a line pipe (Media).
//
// Thread-safety: the test thread drives; the provider's threads only call
// back into the harness's record. Ownership: the fixture owns the root, the
// harness and the parts; one fixture (one provider) at a time per process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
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
#include "telephony/test_peer.h"
#include "telephony/timer_ss.h"
#include "telephony/trunk/trk_ss.h"
#include "tests/support/temp_root.h"
#include "tests/tapi_harness/tapi_harness.h"

namespace calls_harness {

using qx::tapi::Record;
using qx::tapi::TapiHarness;

constexpr DWORD kProviderId = 9;
constexpr DWORD kBase = 10;
constexpr std::uint32_t kChan1 = 101, kChan2 = 102;  // the demo span's first channels
constexpr std::uint16_t kSentOnHook = 0x2, kSentOffHook = 0x3;

inline qx::tapi::Tspi LinkedTspi() {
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

// The media process of one line: telephony/tone/media_peer.py connected to
// the line's pipe, answering the provider's tone and outpulse requests with
// the results the test scripts.
class Media {
  public:
    Media(const std::filesystem::path& root, DWORD line_id)
        : peer_({"/usr/bin/python3", QX_SOURCE_DIR "/telephony/tone/media_peer.py"}) {
        const auto pipe = root / "run" / "kwtl" / ("LinePipe" + std::to_string(line_id));
        connected_ = peer_.Ask("connect " + pipe.string()) == "ok";
    }
    bool connected() const { return connected_; }
    // The next request the provider wrote, decoded: "cptd 0x0024 30000",
    // "outpulse 10000 5551234#"; "timeout" when none comes within 20 s (the wait
    // ends at the first request, so the bound costs nothing but on a loaded machine).
    std::string Next() { return peer_.Ask("next 20000"); }
    // The digits of the next request, which must be an outpulse request.
    std::string NextDigits() {
        const std::string got = Next();
        if (got.rfind("outpulse ", 0) != 0) return "not an outpulse request: " + got;
        return got.substr(got.find(' ', 9) + 1);
    }
    // True when the provider writes nothing for "ms".
    bool Quiet(int ms) { return NextWithin(ms) == "timeout"; }
    // The next request within "ms", or "timeout".
    std::string NextWithin(int ms) { return peer_.Ask("next " + std::to_string(ms)); }
    // A tone result: signal class and mode.
    bool Tone(int cls, int mode) { return peer_.Ask("tone " + Hex(cls) + " " + Hex(mode)) == "ok"; }
    // An outpulse result (0: done).
    bool Pulsed(int rc) { return peer_.Ask("pulsed " + Hex(rc)) == "ok"; }

  private:
    static std::string Hex(int v) {
        char b[8];
        std::snprintf(b, sizeof b, "%x", v & 0xFF);
        return b;
    }
    kwtl_test::PeerProcess peer_;
    bool connected_ = false;
};

// The demo site's directory database, made once per process (making it
// takes seconds on a busy machine) and copied into each test's root; the
// folder goes when the process ends.
class SiteFolder {
  public:
    SiteFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxsite.XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        dir_ = tmpl;
        const std::string db = (dir_ / "tarn.db").string();
        if (std::system(("/usr/bin/python3 '" QX_SOURCE_DIR "/tests/tapi_harness/make_site.py' '" + db + "'")
                            .c_str()) == 0)
            db_ = db;
    }
    ~SiteFolder() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    const std::string& db() const { return db_; }

  private:
    std::filesystem::path dir_;
    std::string db_;
};

inline const std::string& SiteTemplate() {
    static SiteFolder folder;
    return folder.db();
}

class Calls : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root.path() / "db");
        const std::string& site = SiteTemplate();
        ASSERT_FALSE(site.empty());
        std::filesystem::copy_file(site, root.path() / "db" / "tarn.db");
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
    // Runs "sql" on the test's site database (before Start). False on an error.
    bool Sql(const std::string& sql) {
        sqlite3* db = nullptr;
        const std::string path = (root.path() / "db" / "tarn.db").string();
        bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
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
    // Waits for a LINE_CALLSTATE of "state" with mode "mode" on "device",
    // for TAPI call "call" (null: any call).
    bool WaitState(DWORD device, DWORD state, DWORD mode, HTAPICALL call = nullptr) {
        auto* tapi_line = reinterpret_cast<HTAPILINE>(static_cast<std::uintptr_t>(device) + 1);
        return harness->WaitFor([&](const std::vector<Record>& rs) {
            for (const Record& r : rs)
                if (r.kind == Record::kLineEvent && r.line == tapi_line && r.msg == LINE_CALLSTATE &&
                    r.param1 == state && r.param2 == mode && (!call || r.call == call))
                    return true;
            return false;
        });
    }
    // The result of "req" once it completed (within kMaxWait); -1 when it did not.
    LONG Result(DRV_REQUESTID req, std::chrono::milliseconds limit = qx::tapi::kMaxWait) {
        LONG result = 0;
        return harness->WaitForCompletion(req, &result, limit) ? result : -1;
    }
    // Turns the wheel one tick at a time, at most "ticks" times, until "req"
    // completes; its result, or -1 when it did not.
    LONG TickUntilCompleted(DRV_REQUESTID req, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            parts->clock_->Tick();
            const LONG r = Result(req, std::chrono::milliseconds(20));
            if (r != -1) return r;
        }
        return Result(req, std::chrono::milliseconds(200));
    }
    // Flashes the provider sent on "chan" so far.
    static std::size_t Flashes(std::uint32_t chan) {
        std::size_t n = 0;
        for (const std::string& d : KWhalSim_Get(chan).dialled) n += d == "&";
        return n;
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

inline constexpr std::uint16_t kSentSeize = 0x0;  // ground start: A and B low
inline const auto kHtCall = reinterpret_cast<HTAPICALL>(std::uintptr_t{0x2000});

// Outgoing calls on the first line, with its media process connected.
class Outgoing : public Calls {
  protected:
    // Starts the provider without SMDI, opens the first line in service and
    // connects its media process.
    void SetUp() override {
        Calls::SetUp();
        ASSERT_NO_FATAL_FAILURE(Site());
        Start("");
        line = OpenInService(kBase, kChan1);
        media = std::make_unique<Media>(root.path(), kBase);
        ASSERT_TRUE(media->connected());
    }
    void TearDown() override {
        media.reset();
        Calls::TearDown();
    }
    // Changes the site before the provider starts (Sql); the demo site as it is by default.
    virtual void Site() {}
    // Waits until the event thread has taken every record posted before: a
    // timeslot request (0x200E) goes through the same queue and is answered
    // there, in every line state. The wheel's expiries are posted inside Tick,
    // so a tick followed by Settle has been acted on.
    void Settle() {
        DWORD block[3] = {0x80002, 2, 0};
        const DRV_REQUESTID req = ++settle_request_;
        ASSERT_EQ(harness->tspi().TSPI_lineDevSpecific(req, line, 0, nullptr, block, sizeof block),
                  static_cast<LONG>(req));
        ASSERT_NE(Result(req), -1);
    }
    // The far end of the first channel sends A and B; returns once the
    // provider has acted on the change. The board thread handles a change
    // inside one wait of the board and enters the next wait afterwards, so
    // two new waits since the change mean it was handled and its record
    // posted; Settle then sees the record taken.
    void FarEnd(int a, int b) {
        const int waits = KWhalSim_Calls("KWhal_stiRtWaitEvent");
        KWhalSim_SetRxBits(kChan1, a, b);
        EXPECT_TRUE(Eventually([&] { return KWhalSim_Calls("KWhal_stiRtWaitEvent") >= waits + 2; }));
        Settle();
    }
    // Ticks and settles, at most "ticks" times, until "pred" holds; the ticks
    // taken, or -1 when it never held.
    template <typename Pred>
    int TickUntil(Pred pred, int ticks) {
        for (int i = 1; i <= ticks; ++i) {
            parts->clock_->Tick();
            Settle();
            if (pred()) return i;
        }
        return -1;
    }
    // lineMakeCall up to the dial-tone wait: the detection request and the
    // seizure. The call's handle, or null when the request was refused.
    CCall* MakeCall(DRV_REQUESTID req, const char16_t* number) {
        HDRVCALL hd = nullptr;
        const LONG rc = harness->tspi().TSPI_lineMakeCall(req, line, kHtCall, &hd, number, 1, nullptr);
        EXPECT_EQ(rc, static_cast<LONG>(req));
        if (rc != static_cast<LONG>(req)) return nullptr;
        EXPECT_EQ(media->Next(), "cptd 0x0024 30000");
        EXPECT_TRUE(Eventually([] { return KWhalSim_Get(kChan1).sent == kSentSeize; }));
        return static_cast<CCall*>(hd);
    }
    // An outgoing call to "number" up to proceeding: dial tone, the number
    // outpulsed with "#", lineMakeCall completed with 0, the detection after dialing.
    CCall* DialOut(DRV_REQUESTID req, const char16_t* number, const std::string& digits) {
        CCall* call = MakeCall(req, number);
        if (!call) return nullptr;
        EXPECT_TRUE(media->Tone(3, 0));
        EXPECT_EQ(media->NextDigits(), digits + "#");
        EXPECT_EQ(Result(req), 0);
        EXPECT_TRUE(WaitState(kBase, LINECALLSTATE_DIALING, 0));
        EXPECT_TRUE(media->Pulsed(0));
        EXPECT_EQ(media->Next(), "cptd 0x00fa 30000");
        EXPECT_TRUE(WaitState(kBase, LINECALLSTATE_PROCEEDING, 0));
        return call;
    }
    // An outgoing call answered by a person: connected and active, detection ended.
    CCall* Connect(DRV_REQUESTID req) {
        CCall* call = DialOut(req, u"5551234", "5551234");
        if (!call) return nullptr;
        EXPECT_TRUE(media->Tone(2, 0x11));
        EXPECT_EQ(media->Next(), "cptd 0x0000 0");
        EXPECT_TRUE(WaitState(kBase, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE, kHtCall));
        return call;
    }
    // Drops "call" and closes it: detection off, on-hook, idle, deallocated.
    void DropAndClose(DRV_REQUESTID req, CCall* call) {
        ASSERT_EQ(harness->tspi().TSPI_lineDrop(req, call, nullptr, 0), static_cast<LONG>(req));
        EXPECT_EQ(Result(req), 0);
        EXPECT_EQ(media->Next(), "cptd 0x0000 0");
        EXPECT_TRUE(Eventually([] { return KWhalSim_Get(kChan1).sent == kSentOnHook; }));
        ASSERT_EQ(harness->tspi().TSPI_lineCloseCall(call), 0);
        EXPECT_TRUE(Eventually([&] { return !KWtl_GetProvider()->IsValidCall(call); }));
        EXPECT_TRUE(Eventually([&] { return line->GetLineState() == kKWtl_LsIdle; }));
    }
    KWtl_CCall* Call(CCall* call) { return dynamic_cast<KWtl_CCall*>(call); }
    // The flags of the LINE_CALLINFO reports of the outgoing call, in order.
    static std::vector<DWORD> CallInfos(const std::vector<Record>& rs) {
        std::vector<DWORD> out;
        for (const Record& r : rs)
            if (r.kind == Record::kLineEvent && r.msg == LINE_CALLINFO && r.call == kHtCall)
                out.push_back(static_cast<DWORD>(r.param1));
        return out;
    }

    KWtl_CPcmLine* line = nullptr;
    std::unique_ptr<Media> media;
    DRV_REQUESTID settle_request_ = 50000;
};

}  // namespace calls_harness
