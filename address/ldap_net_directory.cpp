#include "address/ldap_net_directory.h"

#include <cstdlib>
#include <cstring>

#include "address/net_readers.h"

namespace qx::address {

QXadd_tStatus LdapNetworkDirectory::GetGeneralConfig(std::uint32_t profile, NetGeneralConfig* out) {
    QXadd_net_tGeneralDelivery g{};
    const char16_t* attrs[] = {u"localserverid", u"localprimeloc", u"grserverid", nullptr};
    QXadd_tStatus rc = QXadd_netGetGeneralConfig(profile, attrs, &g);
    if (rc != QXadd_eOK) return rc;
    out->localserverid = g.localserverid;
    out->localprimeloc = g.localprimeloc;
    out->grserverid = g.grserverid;
    return QXadd_eOK;
}

QXadd_tStatus LdapNetworkDirectory::GetLocationList(std::vector<NetLocation>* out) {
    out->clear();
    QXadd_net_tLocationFilter filter;
    InitLocationFilter(&filter);
    std::uint16_t total = 0;
    filter.maximum = kMaxNetRecords;
    QXadd_tStatus rc = QXadd_netGetFilterLocCount(&filter, &total);
    if (rc != QXadd_eOK) return rc;
    if (total == 0) return QXadd_eOK;
    std::vector<QXadd_net_tLocationInfo> records(total);
    std::memset(records.data(), 0, records.size() * sizeof(QXadd_net_tLocationInfo));
    const char16_t* attrs[] = {u"netwsrvid",   u"locationid",   u"legacylocationid", u"dialplan", u"esnac",
                               u"mbxmatchdns", u"maxmbxdigits", u"dialingpfx",       nullptr};
    filter.maximum = total;
    std::uint16_t n = 0;
    rc = QXadd_netGetLocationList(&filter, attrs, &n, records.data());
    if (rc != QXadd_eOK) return rc;
    for (std::uint16_t i = 0; i < n; ++i) {
        const auto& r = records[i];
        NetLocation l;
        l.netwsrvid = r.netwsrvid;
        l.locationid = r.locationid;
        l.legacylocationid = r.legacylocationid;
        l.dialplan = r.dialplan;
        l.esnac = r.esnac;
        l.mbxmatchdns = static_cast<std::uint32_t>(r.mbxmatchdns);
        l.maxmbxdigits = r.maxmbxdigits;
        l.dialingpfx = r.dialingpfx;
        out->push_back(std::move(l));
    }
    return QXadd_eOK;
}

QXadd_tStatus LdapNetworkDirectory::GetServer(std::uint32_t id, NetServer* out, bool* found) {
    *found = false;
    QXadd_net_tServerFilter filter;
    InitServerFilter(&filter);
    filter.netwsrvid = id;
    QXadd_net_tServer s{};
    const char16_t* attrs[] = {u"netwsrvid", u"netwsrvfqdn", u"legacysiteid", u"sslportnum", nullptr};
    std::uint16_t n = 0;
    QXadd_tStatus rc = QXadd_netGetServerList(&filter, attrs, &n, &s);
    if (rc != QXadd_eOK || n == 0) return rc;
    out->netwsrvid = s.netwsrvid;
    out->netwsrvfqdn = s.netwsrvfqdn;
    out->legacysiteid = s.legacysiteid;
    out->sslportnum = s.sslportnum;
    *found = true;
    return QXadd_eOK;
}

QXadd_tStatus LdapNetworkDirectory::GetCodeList(const std::u16string& location, std::uint32_t kinds,
                                                std::size_t max, std::vector<NetCode>* out) {
    out->clear();
    QXadd_net_tCodeFilter filter;
    InitCodeFilter(&filter);
    std::u16string(location).copy(filter.locationid, 30);
    filter.kinds = static_cast<std::uint16_t>(kinds);
    filter.maximum = max >= kQXadd_NetNoLimit ? kQXadd_NetNoLimit : static_cast<std::uint32_t>(max);
    std::uint16_t n = 0;
    QXadd_net_tCode* codes = nullptr;
    QXadd_tStatus rc = QXadd_netGetCodeList(&filter, &n, &codes);
    for (std::uint16_t i = 0; i < n && codes != nullptr; ++i) {
        // A named location reads only its own codes; the page walk may not stop at it.
        if (!location.empty() && location != codes[i].locationid) continue;
        out->push_back(NetCode{codes[i].locationid, codes[i].code, codes[i].kind, codes[i].overlap});
    }
    std::free(codes);
    return rc;
}

}  // namespace qx::address
