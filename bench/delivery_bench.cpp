// Cost of QXadd_GetAdrDeliveryInfo per call with 10 and with 2,000 locations
// in the network addressing data: one read lock and tree lookups, no
// directory request, so the two figures should be alike.
//
//   delivery_bench [CALLS]   default 200000
//
// Runs in a temporary root of its own when QX_ROOT is not set; the network
// configuration comes from an in-memory stand-in of the directory.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "address/fake_net_directory.h"
#include "address/making/qxadd_delivery.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_context.h"
#include "address/qxadd_handle.h"
#include "platform/text/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per call for "locations" locations; -1 on a failure.
double Run(std::uint32_t locations, long calls) {
    qx::address::testing::FakeNetworkDirectory dir;
    dir.Standard();
    dir.locations.clear();
    for (std::uint32_t i = 0; i < locations; ++i)
        dir.locations.push_back(dir.Location(i == 0 ? 1 : 3, qx::text::FormatUInt(12 + i), 0));
    qx::address::SetNetworkDirectoryForTest(&dir);
    QXadd_tHandle* handle = nullptr;
    double result = -1;
    const QXadd_tStatus opened = QXadd_OpenHandle(u"", 1, 1, 2, 3, 4, &handle);
    if (opened != 0) std::fprintf(stderr, "QXadd_OpenHandle: %u\n", opened);
    if (opened == 0) {
        QXadd_tNADContext* ctx = handle->context;
        const std::uint32_t n = QXadd_LocationCount(ctx);
        std::uint32_t rows = 0;
        ComputeTreeRows(n, 5 * n, &rows);
        auto fill = [&](const QXadd_tDecaTree& t) -> QXadd_tStatus {
            for (std::uint32_t r = 1; r <= n; ++r) {
                QXadd_tStatus st = 0;
                const std::u16string id = qx::text::FormatUInt(QXadd_LocationRecord(ctx, r)->KTRZLocation);
                if (AddToDecaTree(t, id.c_str(), true, r, 0, &st) == 0) return st;
            }
            return 0;
        };
        // The load leaves the protocol of remote locations open: here they are reached by protocol 1.
        for (std::uint32_t r = 1; r <= n; ++r) {
            auto* rec = const_cast<QXadd_tLocationRec*>(QXadd_LocationRecord(ctx, r));
            if (rec->IsLocal == kQXadd_NotLocal) rec->Protocol = kQXadd_Protocol1;
        }
        // The load builds the location tree; a data set without one gets it here.
        const QXadd_tStatus built = QXadd_TreeOf(ctx->segments[kQXadd_LocTree]).base != nullptr
                                        ? 0
                                        : CreateDecaTree(u"QXadd_LocTree", u"QXadd_LocTree", rows, fill,
                                                         &ctx->segments[kQXadd_LocTree]);
        if (n != locations || built != 0)
            std::fprintf(stderr, "%u of %u locations loaded, location tree: %u\n", n, locations, built);
        if (n == locations && built == 0) {
            std::vector<std::u16string> addresses;
            for (std::uint32_t i = 0; i < 64; ++i)
                addresses.push_back(u"m100@" + qx::text::FormatUInt(12 + (i * 7919u) % locations));
            std::uint32_t type = 0, method = 0;
            char16_t id[kQXadd_AddressUnits], text[kQXadd_AddressUnits];
            bool ok = true;
            const auto start = Clock::now();
            for (long i = 0; i < calls; ++i) {
                const QXadd_tStatus rc =
                    QXadd_GetAdrDeliveryInfo(handle, addresses[i % 64].c_str(), &type, id, text, &method);
                if (rc != 0 && ok) {
                    std::fprintf(stderr, "%s: %u\n", qx::text::ToUtf8(addresses[i % 64]).c_str(), rc);
                    ok = false;
                }
            }
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            if (ok) result = s * 1e9 / static_cast<double>(calls);
        }
        QXadd_CloseHandle(&handle);
    }
    qx::address::testing::ResetProcessContext();
    qx::address::SetNetworkDirectoryForTest(nullptr);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
    if (std::getenv("QX_ROOT") == nullptr) {
        char dir[] = "/tmp/delivery_bench.XXXXXX";
        if (::mkdtemp(dir) == nullptr) return 1;
        ::setenv("QX_ROOT", dir, 1);
    }
    int rc = 0;
    for (std::uint32_t locations : {10u, 2000u}) {
        const double ns = Run(locations, calls);
        if (ns < 0) {
            std::printf("QXadd_GetAdrDeliveryInfo with %u locations: failed\n", locations);
            rc = 1;
            continue;
        }
        std::printf("QXadd_GetAdrDeliveryInfo with %u locations: %.0f ns per call (%ld calls)\n", locations,
                    ns, calls);
    }
    return rc;
}
