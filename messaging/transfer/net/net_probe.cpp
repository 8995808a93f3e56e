// qxmta_net_probe: runs one network reader or the site list of libqxrelayutl.so
// against the directory its default client reaches (QX_ROOT's registry), for
// the end-to-end tests. It prints the status and the records as the C++ fields
// see them, and writes the records' raw bytes to a file for a reader in
// another language.
//
//   qxmta_net_probe count
//   qxmta_net_probe netcount COUNTER
//   qxmta_net_probe servers MAX ID NAME ATTRS OUT        (NAME "-": any)
//   qxmta_net_probe locations MAX SERVER ATTRS OUT
//   qxmta_net_probe connection SOURCE DEST DN1 ATTRS OUT (DN1 "-": any)
//   qxmta_net_probe profile general|smtp|en|amis|fax|dtt|print ATTRS OUT
//   qxmta_net_probe sites
//   qxmta_net_probe setstatus SERVER STATUS
//
// ATTRS: attribute names separated by commas. Output: "rc=N" first.
//
// SECURITY: a test tool; it reads the directory with the client's own account
// and writes only OUT. LIMITS: MAX at most 1000 records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "messaging/transfer/net/qxmta_net.h"
#include "messaging/transfer/qxmta_sites.h"
#include "platform/text/text.h"

namespace {

constexpr unsigned long kMaxRecords = 1000;

std::u16string Wide(const char* s) {
    return qx::text::FromUtf8(s);
}

std::string Narrow(const char16_t* s) {
    return qx::text::ToUtf8(std::u16string(s));
}

// The null-ended list of "csv"'s names, kept alive by "store".
std::vector<const char16_t*> Attributes(const char* csv, std::vector<std::u16string>* store) {
    std::string all(csv);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        if (comma > start) store->push_back(Wide(all.substr(start, comma - start).c_str()));
        start = comma + 1;
    }
    std::vector<const char16_t*> out;
    for (const auto& s : *store) out.push_back(s.c_str());
    out.push_back(nullptr);
    return out;
}

void Copy(char16_t* to, std::size_t units, const char* from) {
    std::u16string w = Wide(from);
    std::size_t n = w.size() < units - 1 ? w.size() : units - 1;
    std::memcpy(to, w.data(), n * sizeof(char16_t));
    to[n] = 0;
}

bool Write(const char* path, const void* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

unsigned long Number(const char* s) {
    return std::strtoul(s, nullptr, 10);
}

int Usage() {
    std::fprintf(stderr, "usage: see the head of net_probe.cpp\n");
    return 2;
}

template <typename Record, typename Reader>
int Profile(Reader reader, const char* attrs, const char* out) {
    std::vector<std::u16string> store;
    std::vector<const char16_t*> list = Attributes(attrs, &store);
    Record record{};
    unsigned rc = reader(list.data(), &record);
    std::printf("rc=%u\n", rc);
    return Write(out, &record, sizeof record) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    if (cmd == "count" && argc == 2) {
        QXmta_net_tServerFilter filter;
        QXmta_netReadyServerFilter(&filter);
        std::uint32_t count = 0;
        unsigned rc = QXmta_netGetServerCount(&filter, &count);
        std::printf("rc=%u\ncount=%u\n", rc, count);
        return 0;
    }
    if (cmd == "netcount" && argc == 3) {
        std::uint32_t count = 7;
        unsigned rc = QXmta_netNetworkCount(static_cast<std::uint32_t>(Number(argv[2])), &count);
        std::printf("rc=%u\ncount=%u\n", rc, count);
        return 0;
    }
    if (cmd == "servers" && argc == 7) {
        unsigned long max = Number(argv[2]);
        if (max == 0 || max > kMaxRecords) return Usage();
        QXmta_net_tServerFilter filter;
        QXmta_netReadyServerFilter(&filter);
        filter.maximum = static_cast<std::uint16_t>(max);
        filter.netwsrvid = static_cast<std::uint32_t>(Number(argv[3]));
        if (std::strcmp(argv[4], "-") != 0) Copy(filter.netwsrvname, 31, argv[4]);
        std::vector<std::u16string> store;
        std::vector<const char16_t*> list = Attributes(argv[5], &store);
        std::vector<QXmta_net_tServer> servers(max);
        std::memset(servers.data(), 0, max * sizeof servers[0]);
        unsigned rc = QXmta_netGetServerList(&filter, list.data(), servers.data());
        std::printf("rc=%u\n", rc);
        for (const QXmta_net_tServer& s : servers)
            std::printf(
                "server id=%u name=%s site=%u type=%d status=%d transfer=%d send=%d receive=%d ssl=%u "
                "fqdn=%s\n",
                s.netwsrvid, Narrow(s.netwsrvname).c_str(), s.legacysiteid, s.netwsrvtype, s.netwsrvstatus,
                s.msgtransfer, s.netwbdcstsend, s.netwbdcstreceive, s.sslportnum,
                Narrow(s.netwsrvfqdn).c_str());
        return Write(argv[6], servers.data(), max * sizeof servers[0]) ? 0 : 1;
    }
    if (cmd == "locations" && argc == 6) {
        unsigned long max = Number(argv[2]);
        if (max == 0 || max > kMaxRecords) return Usage();
        QXmta_net_tLocationFilter filter;
        QXmta_netReadyLocationFilter(&filter);
        filter.maximum = static_cast<std::uint16_t>(max);
        filter.netwsrvid = static_cast<std::uint32_t>(Number(argv[3]));
        std::vector<std::u16string> store;
        std::vector<const char16_t*> list = Attributes(argv[4], &store);
        std::vector<QXmta_net_tLocation> locations(max);
        std::memset(locations.data(), 0, max * sizeof locations[0]);
        std::vector<QXmta_net_tLocation*> pointers;
        for (auto& l : locations) pointers.push_back(&l);
        unsigned rc = QXmta_netGetLocationList(&filter, list.data(), pointers.data());
        std::printf("rc=%u\n", rc);
        for (const QXmta_net_tLocation& l : locations)
            std::printf("location server=%u id=%s name=%s legacy=%u esnac=%s\n", l.netwsrvid,
                        Narrow(l.locationid).c_str(), Narrow(l.locationname).c_str(), l.legacylocationid,
                        Narrow(l.esnac).c_str());
        return Write(argv[5], locations.data(), max * sizeof locations[0]) ? 0 : 1;
    }
    if (cmd == "connection" && argc == 7) {
        QXmta_net_tConnectionFilter filter;
        QXmta_netReadyServerConnectionFilter(&filter);
        filter.sourcesrvid = static_cast<std::uint32_t>(Number(argv[2]));
        filter.destsrvid = static_cast<std::uint32_t>(Number(argv[3]));
        if (std::strcmp(argv[4], "-") != 0) Copy(filter.connectdn1, 31, argv[4]);
        std::vector<std::u16string> store;
        std::vector<const char16_t*> list = Attributes(argv[5], &store);
        QXmta_net_tServerConnection c;
        std::memset(&c, 0x5A, sizeof c);
        unsigned rc = QXmta_netGetServerConnectionList(&filter, list.data(), &c);
        std::printf("rc=%u\n", rc);
        return Write(argv[6], &c, sizeof c) ? 0 : 1;
    }
    if (cmd == "profile" && argc == 5) {
        std::string kind = argv[2];
        if (kind == "general")
            return Profile<QXmta_net_tGeneralDelivery>(
                [](QXmta_net_tAttrList a, QXmta_net_tGeneralDelivery* r) {
                    return QXmta_netGetGeneralConfig(1, a, r);
                },
                argv[3], argv[4]);
        if (kind == "smtp") return Profile<QXmta_net_tSMTPConfig>(QXmta_netGetSMTPConfig, argv[3], argv[4]);
        if (kind == "en") return Profile<QXmta_net_tENConfig>(QXmta_netGetENConfig, argv[3], argv[4]);
        if (kind == "amis") return Profile<QXmta_net_tAMISConfig>(QXmta_netGetAMISConfig, argv[3], argv[4]);
        if (kind == "fax") return Profile<QXmta_net_tFaxConfig>(QXmta_netGetFaxConfig, argv[3], argv[4]);
        if (kind == "dtt") return Profile<QXmta_net_tDTTConfig>(QXmta_netGetDTTConfig, argv[3], argv[4]);
        if (kind == "print")
            return Profile<QXmta_net_tFaxPrintConfig>(QXmta_netGetFaxPrintConfig, argv[3], argv[4]);
        return Usage();
    }
    if (cmd == "sites" && argc == 2) {
        _QXmta_MDSNetSites sites;
        QXmta_MDSInitNetList(&sites);
        unsigned rc = QXmta_MDSNetMakeList(&sites);
        std::printf("rc=%u\n", rc);
        for (const _QXmta_MDSNetStruct* s = sites.first; s != nullptr; s = s->next)
            std::printf("site server=%u site=%u status=%u protocol=%u reason=%u\n", s->server_id, s->site_id,
                        s->status, s->protocol, s->reason);
        while (sites.first != nullptr) QXmta_MDSNetDeleteSite(&sites, sites.first->server_id);
        return 0;
    }
    if (cmd == "setstatus" && argc == 4) {
        unsigned rc = QXmta_netSetServerStatus(1, static_cast<std::uint32_t>(Number(argv[2])),
                                               static_cast<std::uint32_t>(Number(argv[3])));
        std::printf("rc=%u\n", rc);
        return 0;
    }
    return Usage();
}
