// Incoming-call cycles through the provider on the simulated board: each line
// rings, gets its SMDI call information, is answered, hung up by the far end
// and deallocated, in rounds over every line of 1 span (24 lines) and of 16
// spans (384 lines). Reports calls per second and the event thread's CPU time
// per call (its scheduler run time), and the ratio of the two costs per call:
// the per-event path must not grow with the number of lines.
//
// Usage: telephony_calls [--rounds N] (default 20). Runs in a temporary root.
// The provider is linked in; the SMDI records and the call operations are
// posted as their senders would post them.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kwhal/kwhal_sim.h"
#include "platform/win/alertable/serial_port.h"
#include "telephony/call/call.h"
#include "telephony/config/dir_client.h"
#include "telephony/config/sql_dir_client.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_ss.h"
#include "telephony/pcm/pcm_line.h"
#include "telephony/provider/provider.h"
#include "telephony/provider/provider_parts.h"
#include "telephony/provider/tspi.h"
#include "telephony/trunk/trk_ss.h"

namespace {

constexpr DWORD kProviderId = 3;
constexpr DWORD kBase = 100;
constexpr DWORD kChannels = 24;
// The trace slot whose thread is taken as the event thread when its run time is read.
constexpr int kEventSlot = 4;

// What TAPI saw, counted.
struct Seen {
    // Guards every member below: the provider's callbacks write them while the main thread waits
    // and reads.
    std::mutex mu;
    std::condition_variable cv;
    std::map<DWORD, std::size_t> states;     // call state -> reports
    std::map<std::uintptr_t, CCall*> calls;  // TAPI line handle -> the line's newest call
    std::size_t new_calls = 0;
    // Starts at 1 so that no call gets a null handle, and is not reset between runs, so handles
    // stay unique.
    std::uintptr_t next_handle = 1;
} g_seen;

// For a new call, p1 is the provider's call and p2 points to where TAPI's handle for it must be
// stored. State reports are only counted, by state, so the main thread can wait for totals.
void OnLineEvent(HTAPILINE line, HTAPICALL, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR) {
    std::lock_guard lk(g_seen.mu);
    if (msg == LINE_NEWCALL) {
        *reinterpret_cast<HTAPICALL*>(p2) = reinterpret_cast<HTAPICALL>(g_seen.next_handle++);
        g_seen.calls[reinterpret_cast<std::uintptr_t>(line)] = reinterpret_cast<CCall*>(p1);
        ++g_seen.new_calls;
    } else if (msg == LINE_CALLSTATE) {
        ++g_seen.states[static_cast<DWORD>(p1)];
    }
    g_seen.cv.notify_all();
}
void OnCompletion(DRV_REQUESTID, LONG) {}

// The predicate runs with g_seen.mu held, so it may read g_seen directly but must not lock it
// again. After 30 seconds the wait gives up and returns false.
template <typename Pred>
bool Wait(Pred pred) {
    std::unique_lock lk(g_seen.mu);
    return g_seen.cv.wait_for(lk, std::chrono::seconds(30), pred);
}

// Every PCM link gets one SMDI object that is never started: ringing then
// waits for call information, as on a site with an SMDI link.
class BenchParts : public KWtl_DefaultParts {
  public:
    // Replaces the SMDI object passed in with the one owned here. The links keep working with its
    // address, so this object has to outlive them.
    std::unique_ptr<CLink> NewPcmLink(DWORD link_id, DWORD first, DWORD channels, KWtl_CSmdi*) override {
        return KWtl_DefaultParts::NewPcmLink(link_id, first, channels, &smdi_);
    }
    KWtl_CSmdi smdi_{0};
};

// The first number in schedstat is the time the thread has spent on a processor, in nanoseconds.
// The result is 0 if it cannot be read.
std::uint64_t ThreadRunNs(std::uint32_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    std::uint64_t ns = 0;
    in >> ns;
    return ns;
}

void Post(DWORD code, CLine* line, CCall* call) {
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = code;
    ev.pLine = line;
    ev.pCall = call;
    KWtl_SetEventWord(ev, 0, 0);  // request id 0: nothing to answer
    KWtl_EventSubmit(ev);
}

void PostPci(CLine* line, DWORD chan) {
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvSmdiCallInfo;
    ev.pLine = line;
    // Clears the record first, so that fields not set below are zero.
    std::memset(ev.data, 0, 70);
    // The two digits are a minimum width: device 104 gives "55512104".
    std::snprintf(reinterpret_cast<char*>(ev.data + kKWtl_PciCallingAt), kKWtl_PciNumberBytes, "55512%02u",
                  chan);
    std::snprintf(reinterpret_cast<char*>(ev.data + kKWtl_PciForwardAt), kKWtl_PciNumberBytes, "5550100");
    KWtl_SetEventWord(ev, kKWtl_PciReasonWord, 2);
    KWtl_EventSubmit(ev);
}

struct Figures {
    std::size_t calls = 0;
    double seconds = 0;
    double cpu_us_per_call = 0;
};

// One site of "spans" links of 24 channels after the demo link; returns the figures.
Figures Run(const std::filesystem::path& root, int spans, int rounds) {
    // The second run needs a database with a different number of links, so the one from the run
    // before is removed.
    std::filesystem::remove_all(root / "db");
    std::filesystem::create_directories(root / "db");
    std::filesystem::create_directories(root / "etc");
    std::string links;
    std::ofstream conf(root / "etc" / "kwhal.conf");
    // The demo link takes span 1 with channels 101 to 104, so the measured spans begin at 2.
    // Channel 1 of span 2 is 2001, and channel 24 of span 17 is 17024.
    conf << "span 1 T1\n";
    for (int c = 1; c <= 4; ++c) conf << "channel " << 100 + c << " 1\n";
    for (int s = 0; s < spans; ++s) {
        const int link = s + 2;
        links += (s ? "," : "") + std::to_string(kChannels);
        conf << "span " << link << " T1\n";
        for (DWORD c = 1; c <= kChannels; ++c) conf << "channel " << 1000 * link + c << " " << link << "\n";
    }
    // Closing writes out the buffered text before anything reads the configuration.
    conf.close();
    const std::string make = "/usr/bin/python3 '" QX_SOURCE_DIR "/tests/tapi_harness/make_site.py' '" +
                             (root / "db" / "tarn.db").string() + "' --links " + links + " >/dev/null";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "telephony_calls: make_site failed\n");
        std::exit(1);
    }
    KWhalSim_Reset();
    {
        // The waits below compare with totals counted from zero. Counts left from the previous run
        // would satisfy them before anything had happened.
        std::lock_guard lk(g_seen.mu);
        g_seen.states.clear();
        g_seen.calls.clear();
        g_seen.new_calls = 0;
    }
    auto parts = std::make_shared<BenchParts>();
    // Installed ahead of the enumeration and the start, so that the PCM links they lead to are
    // made by BenchParts.
    KWtl_SetProviderParts(parts);
    DWORD lines = 0, phones = 0;
    if (TSPI_providerEnumDevices(kProviderId, &lines, &phones, nullptr, &OnLineEvent, nullptr) != 0)
        std::exit(1);
    DWORD options = 0;
    if (TSPI_providerInit(kTAPI_VERSION_2_0, kProviderId, kBase, 0, lines, 0, &OnCompletion, &options) != 0)
        std::exit(1);

    struct Line {
        DWORD device;
        std::uint32_t dev_id;
        KWtl_CPcmLine* line;
    };
    std::vector<Line> bench_lines;
    for (int s = 0; s < spans; ++s) {
        for (DWORD c = 1; c <= kChannels; ++c) {
            // The four demo lines come first and are skipped. The first measured device is 104,
            // and with 16 spans the last is 487.
            const DWORD device = kBase + 4 + s * kChannels + (c - 1);
            auto* line = dynamic_cast<KWtl_CPcmLine*>(KWtl_GetProvider()->GetLine(device));
            const std::uint32_t dev_id = 1000 * (s + 2) + c;
            line->SetLineRemoteInSv(1);
            // The line is put in its idle state before it is opened, so the change to 0, 0 in each
            // round is seen as ringing.
            KWhalSim_SetRxBits(dev_id, 1, 1);
            HDRVLINE hd = nullptr;
            // The TAPI handle is the device number plus 1, for example 105 for device 104. The
            // same sum finds the line's call in g_seen.calls later.
            if (TSPI_lineOpen(device, reinterpret_cast<HTAPILINE>(std::uintptr_t{device} + 1), &hd,
                              kTAPI_VERSION_2_0, &OnLineEvent) != 0) {
                std::fprintf(stderr, "telephony_calls: open %u failed\n", device);
                std::exit(1);
            }
            bench_lines.push_back({device, dev_id, line});
        }
    }
    const std::uint32_t tid = KWtl_CDbgTrc::SlotThread(kEventSlot);
    // Read after all lines are open, so the cost of starting the provider is left out.
    const std::uint64_t cpu0 = ThreadRunNs(tid);
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t n = bench_lines.size();
    for (int r = 1; r <= rounds; ++r) {
        // The counts are never cleared between rounds, so the target grows: 384 lines in round 3
        // must have reached 1,152 reports.
        const std::size_t want = n * r;
        for (auto& l : bench_lines) KWhalSim_SetRxBits(l.dev_id, 0, 0);  // ringing
        // Each step is finished on every line before the next begins; the call information is
        // posted only once all the calls exist.
        Wait([&] { return g_seen.new_calls >= want; });
        for (auto& l : bench_lines) PostPci(l.line, l.device);
        Wait([&] { return g_seen.states[LINECALLSTATE_OFFERING] >= want; });
        std::vector<CCall*> calls;
        {
            // Copied under the lock, after the calls are offered, when the map holds this round's
            // call for each line.
            std::lock_guard lk(g_seen.mu);
            for (auto& l : bench_lines) calls.push_back(g_seen.calls[std::uintptr_t{l.device} + 1]);
        }
        for (std::size_t i = 0; i < n; ++i) Post(kKWtl_EvTapiAnswer, bench_lines[i].line, calls[i]);
        Wait([&] { return g_seen.states[LINECALLSTATE_CONNECTED] >= want; });
        for (auto& l : bench_lines) KWhalSim_SetRxBits(l.dev_id, 1, 1);  // the far end hangs up
        Wait([&] { return g_seen.states[LINECALLSTATE_IDLE] >= want; });
        for (std::size_t i = 0; i < n; ++i) Post(kKWtl_EvTapiDealloc, bench_lines[i].line, calls[i]);
        // No report is counted for a deallocation, so the provider is polled until it no longer
        // knows the call, for about 3 seconds at least per call. This lets the next round ring
        // lines that are rid of their old calls.
        for (std::size_t i = 0; i < n; ++i) {
            for (int k = 0; k < 30000 && KWtl_GetProvider()->IsValidCall(calls[i]); ++k)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.calls = n * rounds;
    // Nanoseconds become microseconds and are shared among the calls: 48,000,000 ns over 480 calls
    // (24 lines, 20 rounds) is 100 us each. Closing the lines comes after this reading and is not
    // counted.
    f.cpu_us_per_call = static_cast<double>(ThreadRunNs(tid) - cpu0) / 1000.0 / static_cast<double>(f.calls);
    // Lines are closed before the provider shuts down, and the parts are released last because the
    // links use the SMDI object inside them.
    for (auto& l : bench_lines) TSPI_lineClose(static_cast<CLine*>(l.line));
    TSPI_providerShutdown(kTAPI_VERSION_2_0, kProviderId);
    KWtl_SetProviderParts(nullptr);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: telephony_calls [--rounds N]\n");
            return 2;
        }
    }
    // Also catches a value that is not a number, since atoi turns that into 0.
    if (rounds < 1 || rounds > 10000) {
        std::fprintf(stderr, "telephony_calls: --rounds must be 1 to 10000\n");
        return 2;
    }
    // mkdtemp writes the final name into this array, so it must be writable and not a literal.
    char tmpl[] = "/tmp/qx-telephony-calls-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path root = tmpl;
    ::setenv("QX_ROOT", tmpl, 1);
    // COM2 is pointed at a path that does not exist in the new root, so no real serial device is
    // opened.
    qx::win::SetSerialDevice("COM2", (root / "no-such-tty").string());
    KWtl_SetDirClientFactory(KWtl_SqlDirClientFactory());
    KWtl_SetTrkBoardWaitForTesting(50);
    const Figures one = Run(root, 1, rounds);
    const Figures many = Run(root, 16, rounds);
    std::printf("spans  lines  calls  seconds  calls/s  event-thread-us/call\n");
    std::printf("%5d  %5u  %5zu  %7.2f  %7.0f  %8.1f\n", 1, kChannels, one.calls, one.seconds,
                static_cast<double>(one.calls) / one.seconds, one.cpu_us_per_call);
    std::printf("%5d  %5u  %5zu  %7.2f  %7.0f  %8.1f\n", 16, 16 * kChannels, many.calls, many.seconds,
                static_cast<double>(many.calls) / many.seconds, many.cpu_us_per_call);
    // Near 1 means that a call costs the event thread the same with 384 lines as with 24; 100 us
    // against 150 us would print 1.50.
    std::printf("cost per call, 16 spans / 1 span: %.2f\n", many.cpu_us_per_call / one.cpu_us_per_call);
    std::filesystem::remove_all(root);
    return 0;
}
