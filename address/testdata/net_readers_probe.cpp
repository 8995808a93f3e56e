// A test program over the network readers of this root (QX_ROOT), for the
// end-to-end test against qxdirsrv. Prints one line per record:
//   general LOCALSERVER PRIME GRSERVER
//   dialing LOCALPFX UNKNOWNDNTYPE
//   servers N / server ID TYPE FQDN
//   count N / location ID SERVER
//   code LOCATION KIND CODE OVERLAP
//   info C1 C2 ... C16
// and "status N" for each reader that fails.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "address/net_readers.h"
#include "platform/text/text.h"

namespace {
std::string U8(const char16_t* s) {
    return qx::text::ToUtf8(s);
}
}  // namespace

int main() {
    int failures = 0;
    auto check = [&](const char* what, QXadd_tStatus rc) {
        if (rc != 0) {
            std::printf("%s status %u\n", what, rc);
            ++failures;
        }
        return rc == 0;
    };
    QXadd_net_tGeneralDelivery g{};
    const char16_t* gattrs[] = {u"localserverid", u"localprimeloc", u"grserverid", nullptr};
    if (check("general", QXadd_netGetGeneralConfig(1, gattrs, &g)))
        std::printf("general %u %s %u\n", g.localserverid, U8(g.localprimeloc).c_str(), g.grserverid);

    QXadd_net_tDialingDefaults d{};
    if (check("dialing", QXadd_net_GetDialingDefaults(1, &d)))
        std::printf("dialing %s %d\n", U8(d.localpfx).c_str(), d.unknowndntype);

    QXadd_net_tServerFilter sf;
    InitServerFilter(&sf);
    sf.maximum = 50;
    std::vector<QXadd_net_tServer> servers(50);
    const char16_t* sattrs[] = {u"netwsrvid", u"netwsrvtype", u"netwsrvfqdn", nullptr};
    std::uint16_t n = 0;
    if (check("servers", QXadd_netGetServerList(&sf, sattrs, &n, servers.data()))) {
        std::printf("servers %u\n", n);
        for (int i = 0; i < n; ++i)
            std::printf("server %u %d %s\n", servers[i].netwsrvid, servers[i].netwsrvtype,
                        U8(servers[i].netwsrvfqdn).c_str());
    }

    std::uint16_t all = 0;
    if (check("count", QXadd_netGetAllLocCount(&all))) std::printf("count %u\n", all);
    QXadd_net_tLocationFilter lf;
    InitLocationFilter(&lf);
    lf.maximum = 10000;
    std::vector<QXadd_net_tLocationInfo> locations(10000);
    const char16_t* lattrs[] = {u"locationid", u"netwsrvid", nullptr};
    if (check("locations", QXadd_netGetLocationList(&lf, lattrs, &n, locations.data())))
        for (int i = 0; i < n; ++i)
            std::printf("location %s %u\n", U8(locations[i].locationid).c_str(), locations[i].netwsrvid);

    QXadd_net_tCodeFilter cf;
    InitCodeFilter(&cf);
    cf.maximum = kQXadd_NetNoLimit;
    QXadd_net_tCode* codes = nullptr;
    QXadd_tStatus rc = QXadd_netGetCodeList(&cf, &n, &codes);
    if (check("codes", rc))
        for (int i = 0; i < n; ++i)
            std::printf("code %s %u %s %u\n", U8(codes[i].locationid).c_str(), codes[i].kind,
                        U8(codes[i].code).c_str(), codes[i].overlap);
    std::free(codes);

    QXadd_net_tAddressingInfo info{};
    if (check("info", QXadd_netAddressingInfo(1, &info))) {
        const std::uint32_t* c = &info.locations;
        std::printf("info");
        for (int i = 0; i < 16; ++i) std::printf(" %u", c[i]);
        std::printf("\n");
    }
    return failures == 0 ? 0 : 1;
}
