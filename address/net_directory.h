// The network configuration readers the address module fills its addressing
// data from: the general delivery profile, the network locations, the message
// servers and the codes of a location. NetworkDirectory is the seam; the
// production reader (sql_net_directory.h) reads the directory's own database,
// tests put a fake in its place. Records carry the attributes the fill uses.
//
// Thread-safety: a reader is called under the write lock of the addressing data
// (one loader at a time per machine); implementations keep no state between calls.
// Ownership: the caller owns every record; SetNetworkDirectoryForTest borrows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "address/qxadd_status.h"

namespace qx::address {

// Named limit: locations, servers or codes one read may return.
inline constexpr std::size_t kMaxNetRecords = 10000;

struct NetGeneralConfig {
    std::uint32_t localserverid = 0;
    std::u16string localprimeloc;
    std::uint32_t grserverid = 0;
};

struct NetLocation {
    std::uint32_t netwsrvid = 0;
    std::u16string locationid;
    std::uint32_t legacylocationid = 0;
    std::uint32_t dialplan = 0;
    std::u16string esnac;
    std::uint32_t mbxmatchdns = 0;
    std::uint16_t maxmbxdigits = 0;
    std::u16string dialingpfx;
};

struct NetServer {
    std::uint32_t netwsrvid = 0;
    std::u16string netwsrvfqdn;
    std::uint32_t legacysiteid = 0;
    std::uint32_t sslportnum = 0;
};

struct NetCode {
    std::u16string locationid;
    std::u16string code;
    std::uint32_t kind = 0;  // kQXadd_Code* of nad_records.h
    std::uint16_t overlap = 0;
};

class NetworkDirectory {
  public:
    virtual ~NetworkDirectory() = default;
    // The delivery profile "profile" (the customer id). 55520 when there is none,
    // 55501 after a report when the read failed.
    virtual QXadd_tStatus GetGeneralConfig(std::uint32_t profile, NetGeneralConfig* out) = 0;
    // Every location, in location-id order. 55501 after a report on failure.
    virtual QXadd_tStatus GetLocationList(std::vector<NetLocation>* out) = 0;
    // The server "id": OUT *found false (and *out untouched) when there is none.
    virtual QXadd_tStatus GetServer(std::uint32_t id, NetServer* out, bool* found) = 0;
    // The codes of "location" whose kind is in the set "kinds", in the kind order
    // mailbox prefix, CDP, ESN, SMTP, at most "max" of them.
    virtual QXadd_tStatus GetCodeList(const std::u16string& location, std::uint32_t kinds, std::size_t max,
                                      std::vector<NetCode>* out) = 0;
};

// The reader the module uses: the one a test set, else the database reader.
NetworkDirectory* CurrentNetworkDirectory();
// For tests: "directory" (borrowed; null restores the database reader).
void SetNetworkDirectoryForTest(NetworkDirectory* directory);

}  // namespace qx::address
