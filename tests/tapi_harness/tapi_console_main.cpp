// tapiharness: the stand-in telephony service as a console program. It loads a
// provider library, enumerates its devices, starts it, opens every line and
// prints what the provider reports, so an operator can check a configuration.
//
// SECURITY: runs as the invoking user on the root named by QX_ROOT; it loads
// only the library it is given (default: libkwtl.so beside this program's
// lib/ folder) and talks to nothing else.
// LIMITS: waits at most kMaxWaitSec for events.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/tapi_harness/tapi_harness.h"

namespace {

// Number() refuses a larger --wait: 3600 is accepted, 3601 ends the program with exit code 2
// before a library is loaded.
constexpr int kMaxWaitSec = 3600;

void Usage(FILE* out) {
    std::fputs(
        "usage: tapiharness [--lib PATH] [--provider-id N] [--base N] [--wait SECONDS]\n"
        "Enumerates the provider's lines, starts it, opens every line, prints the events\n"
        "and replies that arrive within SECONDS (default 0), then closes and shuts down.\n",
        out);
}

// Cuts two components off the program's own path: /opt/b/bin/tapiharness becomes /opt/b/bin, then
// /opt/b, and the result is /opt/b/lib/libkwtl.so. If the link cannot be read, the bare name is
// returned and dlopen looks for it on its search path.
std::string DefaultLibrary() {
    char self[4096];
    // readlink adds no terminator; asking for one byte less than the buffer keeps self[n] inside
    // it.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "libkwtl.so";
    self[n] = 0;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));  // .../bin
    dir = dir.substr(0, dir.rfind('/'));  // the build folder
    return dir + "/lib/libkwtl.so";
}

// Accepts a whole decimal number up to max: "12x" fails because end stops at the x, an empty text
// because end never moves. *out is written only on success.
bool Number(const char* text, unsigned long max, unsigned long* out) {
    char* end = nullptr;
    // strtoul reports overflow through errno but does not clear it, so an old value would make a
    // good number look bad.
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    if (errno || !end || *end || end == text || v > max) return false;
    *out = v;
    return true;
}

}  // namespace

// Exits with 2 for bad arguments, 1 when loading, enumerating or initialising fails, and 0
// otherwise. Failed negotiate, open and shutdown results are only printed, so the output has to be
// read as well as the exit code.
int main(int argc, char** argv) {
    std::string lib = DefaultLibrary();
    unsigned long provider_id = 1, base = 0, wait = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        // --help is tested first because it stands alone; whatever is left needs a value after it.
        if (i + 1 >= argc) {
            Usage(stderr);
            return 2;
        }
        const char* v = argv[++i];
        bool ok = true;
        if (a == "--lib") {
            lib = v;
        } else if (a == "--provider-id") {
            ok = Number(v, 0xFFFFFFFFul, &provider_id);
        } else if (a == "--base") {
            ok = Number(v, 0xFFFFFFFFul, &base);
        } else if (a == "--wait") {
            ok = Number(v, kMaxWaitSec, &wait);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "tapiharness: bad argument %s %s\n", a.c_str(), v);
            Usage(stderr);
            return 2;
        }
    }
    auto loaded = qx::tapi::TapiHarness::Load(lib);
    if (!loaded.ok()) {
        std::fprintf(stderr, "tapiharness: %s\n", loaded.status().message().c_str());
        return 1;
    }
    auto& h = *loaded.value();
    DWORD lines = 0, version = 0;
    LONG rc = h.Enumerate(static_cast<DWORD>(provider_id), &lines);
    std::printf("enumerate: rc=0x%08x lines=%u\n", static_cast<unsigned>(rc), lines);
    if (rc != 0) return 1;
    rc = h.Negotiate(INITIALIZE_NEGOTIATION, kTAPI_VERSION_1_4, kTAPI_VERSION_3_0, &version);
    std::printf("negotiate: rc=0x%08x version=0x%08x\n", static_cast<unsigned>(rc), version);
    rc = h.Init(static_cast<DWORD>(provider_id), static_cast<DWORD>(base), lines);
    std::printf("init: rc=0x%08x\n", static_cast<unsigned>(rc));
    if (rc != 0) return 1;
    std::vector<HDRVLINE> open;
    for (DWORD d = 0; d < lines; ++d) {
        HDRVLINE line = nullptr;
        rc = h.Open(static_cast<DWORD>(base) + d, &line);
        std::printf("open %lu: rc=0x%08x\n", base + d, static_cast<unsigned>(rc));
        if (rc == 0) open.push_back(line);
    }
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    std::size_t shown = 0;
    for (;;) {
        auto records = h.Records();
        // Records() returns a copy of a list that only grows; shown counts what was printed, so
        // each pass prints just the new ones.
        for (; shown < records.size(); ++shown) {
            const auto& r = records[shown];
            if (r.kind == qx::tapi::Record::kLineEvent) {
                std::printf("event: line=%p call=%p msg=%u p1=0x%lx p2=0x%lx p3=0x%lx\n",
                            static_cast<void*>(r.line), static_cast<void*>(r.call), r.msg,
                            static_cast<unsigned long>(r.param1), static_cast<unsigned long>(r.param2),
                            static_cast<unsigned long>(r.param3));
            } else {
                std::printf("reply: request=%u result=0x%08x\n", r.request, static_cast<unsigned>(r.result));
            }
        }
        std::fflush(stdout);
        // The deadline is tested after a pass, so --wait 0 still prints what came in during the
        // start and the opens.
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Only handles from successful opens were kept, and they are closed before the shutdown.
    // Records that arrive from here on are not printed.
    for (HDRVLINE line : open) h.Close(line);
    rc = h.Shutdown(static_cast<DWORD>(provider_id));
    std::printf("shutdown: rc=0x%08x\n", static_cast<unsigned>(rc));
    return 0;
}
