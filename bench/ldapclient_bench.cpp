// The directory client's costs against a running qxdirsrv (the client settings
// of QX_ROOT): Connect + a one-entry search + Disconnect per request, fresh
// (the pool drained each time) and pooled, and the paged location count's cost
// per entry. bench/run_ldapclient_bench.py makes the roots and runs it for 200
// and 5,000 locations.
//
// Usage: ldapclient_bench [REQUESTS]      prints "fresh_us=... pooled_us=... ratio=...
//                                          locations=N paged_us_per_entry=..."
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "address/net_readers.h"
#include "directory/client/ldap_client.h"
#include "directory/client/ldap_client_connection.h"

namespace {

using Clock = std::chrono::steady_clock;

bool OneRequest() {
    CLDAPClient c;
    if (c.Connect() != 0) return false;
    CLDAPClientResult r;
    const char16_t* attrs[] = {u"netwdelivprofid", nullptr};
    std::uint32_t rc = c.Search(nullptr, u"(&(objectclass=NETWDELIVPROFILE)(netwdelivprofid=1))", attrs, &r);
    c.Disconnect();
    return rc == 0;
}

double MicrosPer(int n, bool pooled) {
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        if (!pooled) LDAPClientDrainPool();
        if (!OneRequest()) {
            std::fprintf(stderr, "ldapclient_bench: a request failed\n");
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 200;
    if (n < 1) n = 1;
    OneRequest();  // warm up
    double fresh = MicrosPer(n, false);
    double pooled = MicrosPer(n, true);
    std::uint16_t locations = 0;
    auto start = Clock::now();
    if (QXadd_netGetAllLocCount(&locations) != 0) {
        std::fprintf(stderr, "ldapclient_bench: the location count failed\n");
        return 1;
    }
    double paged = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::printf("fresh_us=%.1f pooled_us=%.1f ratio=%.1f locations=%u paged_us_per_entry=%.2f\n", fresh,
                pooled, fresh / pooled, locations, locations ? paged / locations : 0.0);
    return 0;
}
