#include "backup/service/bk_host_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr std::size_t kHostNameBytes = 260;
}

int BKSystemHostFacts::HostName(std::string* name) {
    char buf[kHostNameBytes + 1] = {};
    if (gethostname(buf, kHostNameBytes) != 0) return errno ? errno : EINVAL;
    *name = buf;
    return 0;
}

int BKSystemHostFacts::OwnAddresses(const std::string& host_name, std::vector<std::uint32_t>* out) {
    out->clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host_name.c_str(), nullptr, &hints, &list);
    if (rc == 0) {
        for (addrinfo* a = list; a; a = a->ai_next)
            if (a->ai_family == AF_INET)
                out->push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(list);
    }
    // The interfaces' own addresses count too: a name may resolve elsewhere.
    ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) == 0) {
        for (ifaddrs* i = ifs; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
                out->push_back(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        freeifaddrs(ifs);
    }
    if (rc != 0 && out->empty()) return rc;
    return 0;
}
