// Cost of QXadd_MakeAddress per call for keyed digits that name a mailbox of the
// prime location, against a running qxdirsrv (the client settings of QX_ROOT):
// one read lock, one directory search through the pooled client and the
// address built from the entry. bench/run_make_address_bench.py makes the root,
// adds the user and runs it.
//
// Usage: make_address_bench MAILBOX [CALLS]     prints "make_address_us=... address=..."
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "address/making/qxadd_resolve.h"
#include "address/qxadd_handle.h"
#include "platform/text/text.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_address_bench MAILBOX [CALLS]\n");
        return 2;
    }
    const std::u16string mailbox = qx::text::FromUtf8(argv[1]);
    long calls = argc > 2 ? std::atol(argv[2]) : 2000;
    if (calls < 1) calls = 1;
    QXadd_tHandle* handle = nullptr;
    const QXadd_tStatus opened = QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &handle);
    if (opened != 0) {
        std::fprintf(stderr, "QXadd_OpenHandle: %u\n", opened);
        return 1;
    }
    QXadd_tAddress address[kQXadd_AddressUnits];
    std::uint32_t type = 0;
    auto once = [&]() {
        return QXadd_MakeAddress(handle, mailbox.c_str(), kQXadd_MakeFromType, 0, QXadd_ctAllTypes,
                                 kQXadd_NoSmtpShortcut, &type, address);
    };
    QXadd_tStatus rc = once();  // the first call connects
    if (rc != 0 || type != QXadd_ctMailbox) {
        std::fprintf(stderr, "QXadd_MakeAddress: %u type %u %s\n", rc, type,
                     qx::text::ToUtf8(address).c_str());
        QXadd_CloseHandle(&handle);
        return 1;
    }
    const auto start = Clock::now();
    for (long i = 0; i < calls && rc == 0; ++i) rc = once();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
    QXadd_CloseHandle(&handle);
    if (rc != 0) {
        std::fprintf(stderr, "QXadd_MakeAddress: %u\n", rc);
        return 1;
    }
    std::printf("make_address_us=%.1f calls=%ld address=%s\n", us, calls, qx::text::ToUtf8(address).c_str());
    return 0;
}
