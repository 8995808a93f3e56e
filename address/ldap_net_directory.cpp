/*
 * Answers the addressing data's questions from the directory: a method fills a filter or an
 * attribute list, calls a reader of net_readers.h and copies the records into the plain Net
 * structs. Locations, open SMTP servers and exchanges are read in two passes with one filter,
 * first the count and then the records into a buffer of that size. Lists are cleared before the
 * read. A missing single record is no error: it is told through found, or turned into an empty
 * result for most settings parts.
 */
#include "address/ldap_net_directory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "address/net_readers.h"

namespace qx::address {

QXadd_tStatus LdapNetworkDirectory::GetGeneralConfig(std::uint32_t profile, NetGeneralConfig* out) {
    QXadd_net_tGeneralDelivery g{};
    // The names mirror the fields copied below and nullptr ends the list, so a new field needs an
    // entry here as well as its copy.
    const char16_t* attrs[] = {u"localserverid", u"localprimeloc",  u"grserverid", u"enablessl",
                               u"sendwithssl",   u"authensmtpsswd", nullptr};
    QXadd_tStatus rc = QXadd_netGetGeneralConfig(profile, attrs, &g);
    if (rc != QXadd_eOK) return rc;
    out->localserverid = g.localserverid;
    out->localprimeloc = g.localprimeloc;
    out->grserverid = g.grserverid;
    // Nonzero flags are brought to exactly 1.
    out->enablessl = g.enablessl != 0 ? 1 : 0;
    out->sendwithssl = g.sendwithssl != 0 ? 1 : 0;
    out->authensmtpsswd = g.authensmtpsswd;
    std::memset(g.authensmtpsswd, 0, sizeof g.authensmtpsswd);
    return QXadd_eOK;
}

// The list is emptied first and filled only after both reads succeeded, so a failure leaves it
// empty, never half filled.
QXadd_tStatus LdapNetworkDirectory::GetLocationList(std::vector<NetLocation>* out) {
    out->clear();
    QXadd_net_tLocationFilter filter;
    InitLocationFilter(&filter);
    std::uint16_t total = 0;
    // The counting pass may go up to the general limit; the second pass is then held to the count
    // it gave.
    filter.maximum = kMaxNetRecords;
    QXadd_tStatus rc = QXadd_netGetFilterLocCount(&filter, &total);
    if (rc != QXadd_eOK) return rc;
    // No locations is a valid answer: OK with an empty list, and no second read.
    if (total == 0) return QXadd_eOK;
    std::vector<QXadd_net_tLocationInfo> records(total);
    std::memset(records.data(), 0, records.size() * sizeof(QXadd_net_tLocationInfo));
    const char16_t* attrs[] = {u"netwsrvid",   u"locationid", u"legacylocationid",
                               u"dialplan",    u"locationsn", u"locationsnrecorded",
                               u"mbxmatchdns", u"esnac",      u"maxmbxdigits",
                               u"dialingpfx",  nullptr};
    // The buffer holds exactly total records, so the second read must not be allowed more, even if
    // locations were added since the count.
    filter.maximum = total;
    std::uint16_t n = 0;
    rc = QXadd_netGetLocationList(&filter, attrs, &n, records.data());
    if (rc != QXadd_eOK) return rc;
    // Runs to n, the number the second read delivered, which can be below total if locations went
    // away between the passes.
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
        l.locationsn = r.locationsn;
        l.locationsnrecorded = r.locationsnrecorded != 0 ? 1 : 0;
        out->push_back(std::move(l));
    }
    return QXadd_eOK;
}

// Three outcomes: an error code with found false, OK with found false when no server has this id,
// and OK with found true. The out record is written only in the last case, so callers have to look
// at found and not at the code alone.
QXadd_tStatus LdapNetworkDirectory::GetServer(std::uint32_t id, NetServer* out, bool* found) {
    *found = false;
    QXadd_net_tServerFilter filter;
    InitServerFilter(&filter);
    filter.netwsrvid = id;
    QXadd_net_tServer s{};
    const char16_t* attrs[] = {u"netwsrvid", u"netwsrvfqdn", u"legacysiteid", u"sslportnum", nullptr};
    std::uint16_t n = 0;
    QXadd_tStatus rc = QXadd_netGetServerList(&filter, attrs, &n, &s);
    // With n at 0 the code returned here is OK, which means "asked, but not there".
    if (rc != QXadd_eOK || n == 0) return rc;
    out->netwsrvid = s.netwsrvid;
    out->netwsrvfqdn = s.netwsrvfqdn;
    out->legacysiteid = s.legacysiteid;
    out->sslportnum = s.sslportnum;
    *found = true;
    return QXadd_eOK;
}

// An empty location asks for the codes of all locations, a named one for its own only.
QXadd_tStatus LdapNetworkDirectory::GetCodeList(const std::u16string& location, std::uint32_t kinds,
                                                std::size_t max, std::vector<NetCode>* out) {
    out->clear();
    QXadd_net_tCodeFilter filter;
    InitCodeFilter(&filter);
    // copy() takes at most 30 characters and writes no terminator, so the end of a shorter name
    // rests on what InitCodeFilter left in the field.
    std::u16string(location).copy(filter.locationid, 30);
    filter.kinds = static_cast<std::uint16_t>(kinds);
    // Limits from kQXadd_NetNoLimit upwards all become that value, so the narrowing cast sees only
    // smaller numbers and loses nothing.
    filter.maximum = max >= kQXadd_NetNoLimit ? kQXadd_NetNoLimit : static_cast<std::uint32_t>(max);
    std::uint16_t n = 0;
    QXadd_net_tCode* codes = nullptr;
    QXadd_tStatus rc = QXadd_netGetCodeList(&filter, &n, &codes);
    // Runs whatever rc says: codes that came along with an error are still handed over, and the
    // caller gets the code with them.
    for (std::uint16_t i = 0; i < n && codes != nullptr; ++i) {
        // A named location reads only its own codes; the page walk may not stop at it.
        if (!location.empty() && location != codes[i].locationid) continue;
        out->push_back(NetCode{codes[i].locationid, codes[i].code, codes[i].kind, codes[i].overlap});
    }
    // The reader allocates the block and this method has to free it, on the error path too; free()
    // accepts the null of an empty answer.
    std::free(codes);
    return rc;
}

namespace {

// A profile read whose object the directory does not hold answers with nothing.
QXadd_tStatus Absent(QXadd_tStatus rc) {
    // Only "not found" is turned into OK. Other errors pass through, so a directory that cannot be
    // read is not mistaken for an empty profile.
    return rc == QXadd_eNOT_FOUND ? QXadd_eOK : rc;
}

}  // namespace

// Reads one part per call and writes only that part's fields of out, and those only on success, so
// several calls can fill the same structure.
QXadd_tStatus LdapNetworkDirectory::GetSystemSettings(std::uint32_t customer, NetSettingsPart part,
                                                      NetSystemSettings* out) {
    switch (part) {
        case NetSettingsPart::kAmis: {
            // The record starts zeroed, so when the object is absent and the reader has put
            // nothing in it, the field becomes an empty text and the call still succeeds.
            QXadd_net_tAMISConfig a{};
            const char16_t* attrs[] = {u"amispfx", nullptr};
            QXadd_tStatus rc = Absent(QXadd_netGetAMISConfig(customer, attrs, &a));
            if (rc == QXadd_eOK) out->amispfx = a.amispfx;
            return rc;
        }
        case NetSettingsPart::kSmtp: {
            // Kept on the heap; make_unique zeroes it just as the braces do for the records on the
            // stack.
            auto c = std::make_unique<QXadd_net_tSMTPConfig>();
            const char16_t* attrs[] = {u"smtpproxyname", u"smtppfx", u"postmastername", nullptr};
            QXadd_tStatus rc = Absent(QXadd_netGetSMTPConfig(customer, attrs, c.get()));
            if (rc != QXadd_eOK) return rc;
            out->smtpproxyname = c->smtpproxyname;
            out->smtppfx = c->smtppfx;
            out->postmastername = c->postmastername;
            return rc;
        }
        case NetSettingsPart::kBroadcast: {
            QXadd_net_tBDLInfo b{};
            // Not passed through Absent, so here a missing object is returned to the caller as
            // "not found" and the three fields keep their values.
            QXadd_tStatus rc = QXadd_netGetBDLInfo(customer, &b);
            if (rc != QXadd_eOK) return rc;
            out->bdcstmbxnum = b.bdcstmbxnum;
            out->grbdcstmbxnum = b.grbdcstmbxnum;
            out->ntwkbdcstpfx = b.ntwkbdcstpfx;
            return rc;
        }
        case NetSettingsPart::kPrefixes: {
            QXadd_net_tPrefixes p{};
            QXadd_tStatus rc = Absent(QXadd_netGetPrefixes(customer, &p));
            if (rc != QXadd_eOK) return rc;
            // Puts the numbered fields side by side so that one loop can copy them: dttpfx1 and
            // dttdialcode1 land at index 0, dttpfx5 and dttdialcode5 at index 4. The pointers lead
            // into p and are good only within this block.
            const char16_t* pairs[5][2] = {{p.dttpfx1, p.dttdialcode1},
                                           {p.dttpfx2, p.dttdialcode2},
                                           {p.dttpfx3, p.dttdialcode3},
                                           {p.dttpfx4, p.dttdialcode4},
                                           {p.dttpfx5, p.dttdialcode5}};
            for (int i = 0; i < 5; ++i) {
                out->dttpfx[i] = pairs[i][0];
                out->dttdialcode[i] = pairs[i][1];
            }
            return rc;
        }
        case NetSettingsPart::kDialingDefaults: {
            QXadd_net_tDialingDefaults d{};
            QXadd_tStatus rc = Absent(QXadd_net_GetDialingDefaults(customer, &d));
            if (rc != QXadd_eOK) return rc;
            out->intnlpfx = d.intnlpfx;
            out->longdistancepfx = d.longdistancepfx;
            out->localpfx = d.localpfx;
            out->esnpfx = d.esnpfx;
            out->countrycode = d.countrycode;
            out->localareacode = d.localareacode;
            out->captureclid = d.captureclid != 0 ? 1 : 0;
            out->unknowndntype = static_cast<std::uint16_t>(d.unknowndntype);
            return rc;
        }
        case NetSettingsPart::kNameSearch: {
            // Room for 30 characters and the terminator. As with the broadcast part, a "not found"
            // is returned as it is.
            char16_t prefix[31] = u"";
            QXadd_tStatus rc = LDAPSearchNameSearchPfx(customer, prefix);
            if (rc == QXadd_eOK) out->namesearchpfx = prefix;
            return rc;
        }
    }
    // Each case returns, so only a value of part that no case names gets here.
    return QXadd_eBAD_PARAMETER;
}

QXadd_tStatus LdapNetworkDirectory::GetServerConnection(std::uint32_t from, std::uint32_t to,
                                                        std::uint32_t* protocol, bool* found) {
    *protocol = 0;
    *found = false;
    QXadd_net_tConnectionFilter filter;
    InitConnectionFilter(&filter);
    filter.sourcesrvid = from;
    filter.destsrvid = to;
    QXadd_net_tServerConnection c{};
    std::uint16_t n = 0;
    QXadd_tStatus rc = QXadd_netGetServerConnectionList(&filter, &n, &c);
    // The record holds the connection's passwords: they go no further.
    std::memset(c.initiatingpsswd, 0, sizeof c.initiatingpsswd);
    std::memset(c.respondingpsswd, 0, sizeof c.respondingpsswd);
    // As in GetServer, an OK with no record leaves found false and protocol 0.
    if (rc != QXadd_eOK || n == 0) return rc;
    *protocol = static_cast<std::uint32_t>(c.netwprotocol);
    *found = true;
    return QXadd_eOK;
}

QXadd_tStatus LdapNetworkDirectory::GetOpenSmtpList(std::uint32_t customer, std::vector<NetOpenSmtp>* out) {
    out->clear();
    QXadd_net_tSMTPFilter filter{};
    filter.count_only = 1;
    InitSMTPFilter(&filter);
    filter.netwdelivprofid = customer;
    std::uint16_t counted = 0;
    // The counting call takes a record pointer as well; this single record serves it, and its
    // content is not used.
    QXadd_net_tSMTPServer none{};
    QXadd_tStatus rc = QXadd_netGetSMTPList(&filter, &counted, &none);
    if (rc != QXadd_eOK || counted == 0) return rc;
    std::vector<QXadd_net_tSMTPServer> records(counted);
    std::memset(records.data(), 0, records.size() * sizeof(QXadd_net_tSMTPServer));
    // The same filter goes round again, now for records. Its maximum is the count, so the reader
    // cannot run past the buffer.
    filter.count_only = 0;
    filter.maximum = counted;
    std::uint16_t n = 0;
    rc = QXadd_netGetSMTPList(&filter, &n, records.data());
    if (rc != QXadd_eOK) return rc;
    for (std::uint16_t i = 0; i < n; ++i)
        out->push_back(NetOpenSmtp{records[i].opensmtpfqdn, records[i].opensmtppfx});
    return QXadd_eOK;
}

QXadd_tStatus LdapNetworkDirectory::GetAreaCodeList(std::uint32_t customer, std::size_t max,
                                                    std::vector<NetAreaCode>* out) {
    out->clear();
    // Nothing was asked for, so the directory is not read and no empty buffer is passed on.
    if (max == 0) return QXadd_eOK;
    // The reader counts in 16 bits. Without the limit a max of 70000 would be cut to 4464 by the
    // cast; with it the capacity is 65535.
    const std::uint16_t capacity = static_cast<std::uint16_t>(std::min<std::size_t>(max, 65535));
    std::vector<QXadd_net_tAreaCode> records(capacity);
    std::memset(records.data(), 0, records.size() * sizeof(QXadd_net_tAreaCode));
    std::uint16_t n = 0;
    QXadd_tStatus rc = QXadd_netGetAreaCodeList(customer, &n, records.data(), capacity);
    // More entries than "max": the caller gets the first "max" of them.
    if (rc != QXadd_eOK && rc != QXadd_eCONFLICT) return rc;
    for (std::uint16_t i = 0; i < n; ++i)
        out->push_back(NetAreaCode{records[i].areacode, records[i].definedprefix, records[i].defaultprefix});
    return QXadd_eOK;
}

QXadd_tStatus LdapNetworkDirectory::GetExchangeList(std::uint32_t customer, const std::u16string& areacode,
                                                    std::vector<std::u16string>* out) {
    out->clear();
    QXadd_net_tExchangeFilter filter{};
    filter.count_only = 1;
    InitExchangeFilter(&filter);
    filter.customerid = customer;
    // An area code that is empty or longer than the filter's 30 characters gives OK and an empty
    // list without a read. Past this line the copy always takes the whole code.
    if (areacode.empty() || areacode.size() > 30) return QXadd_eOK;
    areacode.copy(filter.areacode, 30);
    std::uint16_t counted = 0;
    QXadd_net_tExchangeCode none{};
    QXadd_tStatus rc = QXadd_netGetExchangeList(&filter, &counted, &none);
    // A zero count ends here with OK and the empty list; an error ends here with its code.
    if (rc != QXadd_eOK || counted == 0) return rc;
    std::vector<QXadd_net_tExchangeCode> records(counted);
    std::memset(records.data(), 0, records.size() * sizeof(QXadd_net_tExchangeCode));
    filter.count_only = 0;
    filter.maximum = counted;
    std::uint16_t n = 0;
    rc = QXadd_netGetExchangeList(&filter, &n, records.data());
    if (rc != QXadd_eOK) return rc;
    for (std::uint16_t i = 0; i < n; ++i) out->push_back(records[i].exchangecode);
    return QXadd_eOK;
}

}  // namespace qx::address
