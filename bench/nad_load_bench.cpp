// Costs of building and sharing the network addressing data from a network
// configuration of N locations (each with a mailbox prefix, an ESN code and
// an SMTP code, one area code with ten exchanges per ten locations):
//   - the first load (every segment built and filled) for 50 and 1,000 locations;
//   - a full rebuild, and a second process's remap of the new versions at its
//     next read lock;
//   - one handle lookup (QXadd_LocationToLegacyIDs), which walks the location
//     tree by digits and so costs the same for 50 as for 1,000 locations.
//
//   nad_load_bench [LOOKUPS]   default 200000
//
// Runs in a temporary root of its own when QX_ROOT is not set.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "address/fake_net_directory.h"
#include "address/nad/nad_context.h"
#include "address/nad/nad_load.h"
#include "address/nad/nad_lock.h"
#include "address/qxadd_handle.h"
#include "platform/text/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::address::testing::FakeNetworkDirectory;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Configure(FakeNetworkDirectory* dir, unsigned locations) {
    dir->Standard();
    dir->locations.clear();
    dir->servers.clear();
    for (unsigned i = 0; i < locations; ++i) {
        const std::u16string id = qx::text::FormatUInt(1000 + i);
        const std::uint32_t server = 1 + i / 5;
        auto l = FakeNetworkDirectory::Location(server, id, 1);
        l.esnac = u"6";
        l.legacylocationid = i % 100;
        dir->locations.push_back(l);
        dir->servers[server] = {server, u"server" + qx::text::FormatUInt(server) + u".example", server, 465};
        dir->codes.push_back({id, u"4" + id, 2, 0});
        dir->codes.push_back({id, u"5" + id, 4, 0});
        dir->codes.push_back({id, u"7" + id, 8, 0});
        if (i % 10 == 0) {
            const std::u16string area = u"6" + qx::text::FormatUInt(100 + i / 10);
            dir->area_codes.push_back({area, u"1", u"0"});
            auto& ex = dir->exchanges[area];
            for (unsigned e = 0; e < 10; ++e) ex.push_back(qx::text::FormatUInt(200 + e));
        }
    }
    dir->general.localprimeloc = u"1000";
    dir->general.grserverid = 2;
}

// Runs in a fresh child: the figures of one size. Returns the lookup cost in ns.
int RunSize(unsigned locations, long lookups) {
    FakeNetworkDirectory dir;
    Configure(&dir, locations);
    qx::address::SetNetworkDirectoryForTest(&dir);
    auto t0 = Clock::now();
    QXadd_tHandle* h = nullptr;
    if (QXadd_tStatus rc = QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h); rc != 0) {
        std::fprintf(stderr, "QXadd_OpenHandle: %u\n", rc);
        return 1;
    }
    const double load = Ms(Clock::now() - t0);

    // A second process maps version 1, waits for the rebuild, then remaps.
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return 1;
    pid_t kid = ::fork();
    if (kid == 0) {
        ::close(up[0]);
        ::close(down[1]);
        ::alarm(120);
        std::unique_ptr<QXadd_tNADContext> c;
        if (QXadd_OpenContext(&c) != 0) ::_exit(1);
        qx::address::NadToken t;
        if (EnterNAD(c.get(), kQXadd_LockRead, 1, &t) != 0) ::_exit(2);
        LeaveNAD(c.get(), kQXadd_LockRead, 1, t);
        char b = 'A';
        if (::write(up[1], &b, 1) != 1 || ::read(down[0], &b, 1) != 1) ::_exit(3);
        auto r0 = Clock::now();
        if (EnterNAD(c.get(), kQXadd_LockRead, 1, &t) != 0) ::_exit(4);
        LeaveNAD(c.get(), kQXadd_LockRead, 1, t);
        double remap = Ms(Clock::now() - r0);
        if (::write(up[1], &remap, sizeof remap) != sizeof remap) ::_exit(5);
        ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    char b = 0;
    if (::read(up[0], &b, 1) != 1) return 1;
    std::uint32_t mask = 1;
    auto r0 = Clock::now();
    if (QXadd_tStatus rc = QXadd_UpdateNetwkTable(h, &mask); rc != 0) {
        std::fprintf(stderr, "QXadd_UpdateNetwkTable: %u\n", rc);
        return 1;
    }
    // The rebuild keeps the GR event set for its pulse; the figure leaves it out.
    const double rebuild = Ms(Clock::now() - r0) - kQXadd_ReadEventPulseMs;
    if (::write(down[1], &b, 1) != 1) return 1;
    double remap = 0;
    if (::read(up[0], &remap, sizeof remap) != sizeof remap) return 1;
    int status = 0;
    ::waitpid(kid, &status, 0);

    const std::u16string probe = qx::text::FormatUInt(1000 + locations - 1);
    std::uint32_t site = 0, legacy = 0;
    auto l0 = Clock::now();
    for (long i = 0; i < lookups; ++i) {
        if (QXadd_LocationToLegacyIDs(h, probe.c_str(), &site, &legacy) != 0) return 1;
    }
    const double per = Ms(Clock::now() - l0) * 1e6 / static_cast<double>(lookups);
    std::printf(
        "%5u locations: first load %8.2f ms, rebuild %8.2f ms, second process remap %7.2f ms, "
        "QXadd_LocationToLegacyIDs %7.0f ns\n",
        locations, load, rebuild, remap, per);
    std::fflush(stdout);
    QXadd_CloseHandle(&h);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long lookups = argc > 1 ? std::atol(argv[1]) : 200000;
    char dir[] = "/tmp/nad_load_bench.XXXXXX";
    const bool own_root = std::getenv("QX_ROOT") == nullptr;
    if (own_root) {
        if (::mkdtemp(dir) == nullptr) return 1;
        ::setenv("QX_ROOT", dir, 1);
    }
    int rc = 0;
    for (unsigned n : {50u, 1000u}) {
        // Each size in a process of its own, so that its segments start at version 1.
        pid_t kid = ::fork();
        if (kid == 0) ::_exit(RunSize(n, lookups));
        int status = 0;
        ::waitpid(kid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
    }
    if (own_root) std::filesystem::remove_all(dir);
    return rc;
}
