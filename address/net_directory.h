// The network configuration readers the address module fills its addressing
// data from: the general delivery profile, the network locations, the message
// servers and the codes of a location. NetworkDirectory is the seam; the
// production reader (ldap_net_directory.h) reads the directory server through
// the directory client; the database reader (sql_net_directory.h) reads the
// directory's own database, for tests that seed it without a server; tests put
// a fake in its place. Records carry the attributes the fill uses.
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
    std::uint32_t enablessl = 0;
    std::uint32_t sendwithssl = 0;
    std::u16string authensmtpsswd;  // a secret: never traced, dumped or reported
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
    std::u16string locationsn;
    std::uint32_t locationsnrecorded = 0;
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

// The machine-wide settings the system record keeps beside the profile: the
// AMIS and SMTP settings, the broadcast numbers, the outcalling prefixes, the
// dialing defaults and the customer profile's name-dialing prefix.
struct NetSystemSettings {
    std::u16string amispfx;
    std::u16string smtpproxyname, smtppfx, postmastername;
    std::u16string bdcstmbxnum, grbdcstmbxnum, ntwkbdcstpfx;
    std::u16string dttpfx[5], dttdialcode[5];
    std::u16string intnlpfx, longdistancepfx, localpfx, esnpfx, countrycode, localareacode;
    std::uint32_t captureclid = 0;
    std::uint16_t unknowndntype = 0;
    std::u16string namesearchpfx;
};

// Which part of NetSystemSettings one read fills (each has its own failure text).
enum class NetSettingsPart { kAmis, kSmtp, kBroadcast, kPrefixes, kDialingDefaults, kNameSearch };

// An open SMTP prefix: a host outside the network reached by a prefix.
struct NetOpenSmtp {
    std::u16string opensmtpfqdn;
    std::u16string opensmtppfx;
};

// A dialing-translation entry and the exchange codes of an area code.
struct NetAreaCode {
    std::u16string areacode, definedprefix, defaultprefix;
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

    // Readers a directory without these objects answers with nothing (the
    // defaults); 55501 after a report when a read failed.
    // Fills "part" of *out for customer "customer".
    virtual QXadd_tStatus GetSystemSettings(std::uint32_t customer, NetSettingsPart part,
                                            NetSystemSettings* out) {
        (void)customer, (void)part, (void)out;
        return 0;
    }
    // The protocol of the connection from server "from" to server "to"; OUT
    // *found false when there is none.
    virtual QXadd_tStatus GetServerConnection(std::uint32_t from, std::uint32_t to, std::uint32_t* protocol,
                                              bool* found) {
        (void)from, (void)to, *protocol = 0, *found = false;
        return 0;
    }
    // The customer's open SMTP prefixes, in the directory's order.
    virtual QXadd_tStatus GetOpenSmtpList(std::uint32_t customer, std::vector<NetOpenSmtp>* out) {
        (void)customer, out->clear();
        return 0;
    }
    // The customer's dialing-translation entries, at most "max" of them.
    virtual QXadd_tStatus GetAreaCodeList(std::uint32_t customer, std::size_t max,
                                          std::vector<NetAreaCode>* out) {
        (void)customer, (void)max, out->clear();
        return 0;
    }
    // The exchange codes of "areacode".
    virtual QXadd_tStatus GetExchangeList(std::uint32_t customer, const std::u16string& areacode,
                                          std::vector<std::u16string>* out) {
        (void)customer, (void)areacode, out->clear();
        return 0;
    }
};

// The environment variable that, set to "database", makes the database reader
// the default (for tests that seed db/tarn.db and start no directory server).
inline constexpr char kDirectoryReaderVariable[] = "QX_DIRECTORY_READER";
bool DatabaseReaderChosen();

// The reader the module uses: the one a test set, else the directory reader
// (the database reader when kDirectoryReaderVariable chooses it).
NetworkDirectory* CurrentNetworkDirectory();
// For tests: "directory" (borrowed; null restores the default).
void SetNetworkDirectoryForTest(NetworkDirectory* directory);

}  // namespace qx::address
