// A network configuration for the tests: the records the readers return, set
// by the test, and a switch that fails every read. Header-only, test-only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "address/net_directory.h"
#include "address/qxadd_status.h"

namespace qx::address::testing {

class FakeNetworkDirectory : public NetworkDirectory {
  public:
    NetGeneralConfig general;
    std::vector<NetLocation> locations;
    std::map<std::uint32_t, NetServer> servers;
    std::vector<NetCode> codes;
    NetSystemSettings settings;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> connections;  // (from, to) -> protocol
    std::vector<NetOpenSmtp> open_smtp;
    std::vector<NetAreaCode> area_codes;
    std::map<std::u16string, std::vector<std::u16string>> exchanges;
    // Entries the next list reads return beyond those counted (a directory that
    // grew between the count and the read); read once each.
    std::vector<NetOpenSmtp> open_smtp_later;
    std::vector<NetAreaCode> area_codes_later;
    // When set and true for a code read (location, kinds, max), that read fails.
    std::function<bool(const std::u16string&, std::uint32_t, std::size_t)> fail_code_read;
    bool fail = false;
    int reads = 0;
    int fail_at = 0;  // when not 0, the read of this number (counted in "reads") fails

    // The usual set: server 1 local (location 12, the prime), server 2 the GR
    // partner (location 20), server 3 another (location 30).
    void Standard() {
        general = NetGeneralConfig{};
        general.localserverid = 1;
        general.localprimeloc = u"12";
        general.grserverid = 2;
        locations = {Location(1, u"12", 0), Location(2, u"20", 0), Location(3, u"30", 0)};
        servers = {{1, {1, u"local.example", 7, 0}},
                   {2, {2, u"partner.example", 8, 0}},
                   {3, {3, u"other.example", 9, 0}}};
        codes.clear();
        settings = NetSystemSettings{};
        connections.clear();
        open_smtp.clear();
        area_codes.clear();
        exchanges.clear();
    }
    // Every kind of segment filled: location 12 (server 1, ESN, legacy 7/3, a
    // spoken name), 20 (the partner's, CDP), 30 (no plan, a mailbox prefix),
    // SMTP codes for 12 and 20, one open SMTP prefix, one area code with two
    // exchanges, and an SMTP password that no dump or trace may show.
    void Full() {
        Standard();
        general.enablessl = 1;
        general.authensmtpsswd = u"s3cret-pw";
        locations[0].dialplan = 1;
        locations[0].esnac = u"6";
        locations[0].mbxmatchdns = 1;
        locations[0].legacylocationid = 3;
        locations[0].locationsn = u"sn12";
        locations[0].locationsnrecorded = 1;
        locations[0].maxmbxdigits = 4;
        locations[1].dialplan = 2;
        locations[1].legacylocationid = 4;
        locations[1].locationsn = u"unrecorded";
        locations[2].dialingpfx = u"77";
        locations[2].mbxmatchdns = 1;
        servers[1].sslportnum = 465;
        connections = {{{1, 2}, 5}, {{1, 3}, 6}};
        codes = {{u"12", u"333", 2, 1},
                 {u"20", u"44", 1, 0},
                 {u"30", u"55", 4, 0},
                 {u"12", u"91", 8, 0},
                 {u"20", u"92", 8, 0}};
        settings.amispfx = u"71";
        settings.smtppfx = u"81";
        settings.smtpproxyname = u"proxy.example";
        settings.postmastername = u"postmaster";
        settings.bdcstmbxnum = u"9000";
        settings.grbdcstmbxnum = u"9001";
        settings.ntwkbdcstpfx = u"90";
        for (int i = 0; i < 5; ++i) {
            settings.dttpfx[i] = std::u16string(1, static_cast<char16_t>(u'1' + i));
            settings.dttdialcode[i] = u"5" + std::u16string(1, static_cast<char16_t>(u'1' + i));
        }
        settings.intnlpfx = u"011";
        settings.longdistancepfx = u"1";
        settings.localpfx = u"9";
        settings.esnpfx = u"8";
        settings.countrycode = u"1";
        settings.localareacode = u"613";
        settings.captureclid = 1;
        settings.unknowndntype = 2;
        settings.namesearchpfx = u"66";
        open_smtp = {{u"relay.example", u"95"}};
        area_codes = {{u"613", u"1", u"0"}};
        exchanges = {{u"613", {u"555", u"556"}}};
    }
    static NetLocation Location(std::uint32_t server, std::u16string id, std::uint32_t dialplan) {
        NetLocation l;
        l.netwsrvid = server;
        l.locationid = std::move(id);
        l.dialplan = dialplan;
        return l;
    }

    bool Fails() { return ++reads == fail_at || fail; }

    QXadd_tStatus GetGeneralConfig(std::uint32_t, NetGeneralConfig* out) override {
        if (Fails()) return QXadd_eFAILED;
        *out = general;
        return 0;
    }
    QXadd_tStatus GetLocationList(std::vector<NetLocation>* out) override {
        if (Fails()) return QXadd_eFAILED;
        *out = locations;
        return 0;
    }
    QXadd_tStatus GetServer(std::uint32_t id, NetServer* out, bool* found) override {
        if (Fails()) return QXadd_eFAILED;
        auto it = servers.find(id);
        *found = it != servers.end();
        if (*found) *out = it->second;
        return 0;
    }
    QXadd_tStatus GetCodeList(const std::u16string& location, std::uint32_t kinds, std::size_t max,
                              std::vector<NetCode>* out) override {
        if (Fails() || (fail_code_read && fail_code_read(location, kinds, max))) return QXadd_eFAILED;
        for (std::uint32_t kind : {4u, 1u, 2u, 8u}) {
            if ((kinds & kind) == 0) continue;
            for (const NetCode& c : codes) {
                if (out->size() >= max) return 0;
                if (c.kind == kind && (location.empty() || c.locationid == location)) out->push_back(c);
            }
        }
        return 0;
    }
    QXadd_tStatus GetSystemSettings(std::uint32_t, NetSettingsPart, NetSystemSettings* out) override {
        if (Fails()) return QXadd_eFAILED;
        *out = settings;
        return 0;
    }
    QXadd_tStatus GetServerConnection(std::uint32_t from, std::uint32_t to, std::uint32_t* protocol,
                                      bool* found) override {
        if (Fails()) return QXadd_eFAILED;
        auto it = connections.find({from, to});
        *found = it != connections.end();
        *protocol = *found ? it->second : 0;
        return 0;
    }
    // The count-only read (the loader's sizing) sees "open_smtp"; the fill's
    // read also the later ones.
    QXadd_tStatus GetOpenSmtpList(std::uint32_t, std::vector<NetOpenSmtp>* out) override {
        if (Fails()) return QXadd_eFAILED;
        *out = open_smtp;
        if (++open_smtp_reads > 1) out->insert(out->end(), open_smtp_later.begin(), open_smtp_later.end());
        return 0;
    }
    QXadd_tStatus GetAreaCodeList(std::uint32_t, std::size_t max, std::vector<NetAreaCode>* out) override {
        if (Fails()) return QXadd_eFAILED;
        *out = area_codes;
        if (++area_code_reads > 1) out->insert(out->end(), area_codes_later.begin(), area_codes_later.end());
        if (out->size() > max) out->resize(max);
        return 0;
    }
    QXadd_tStatus GetExchangeList(std::uint32_t, const std::u16string& areacode,
                                  std::vector<std::u16string>* out) override {
        if (Fails()) return QXadd_eFAILED;
        auto it = exchanges.find(areacode);
        out->clear();
        if (it != exchanges.end()) *out = it->second;
        return 0;
    }
    int open_smtp_reads = 0;
    int area_code_reads = 0;
};

}  // namespace qx::address::testing
