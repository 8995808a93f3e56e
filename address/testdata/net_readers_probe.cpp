// A test program over the network readers of this root (QX_ROOT), for the
// end-to-end test against qxdirsrv. Prints one line per record:
//   general LOCALSERVER PRIME GRSERVER
//   dialing LOCALPFX UNKNOWNDNTYPE
//   servers N / server ID TYPE FQDN
//   count N / location ID SERVER
//   code LOCATION KIND CODE OVERLAP
//   info C1 C2 ... C16
//   area CODE DEFINED DEFAULT / exchange AREA CODE / smtp PROFILE PREFIX FQDN
// and "status N" for each reader that fails.
//
//   net_readers_probe codes LOCATION KINDS MAXIMUM [CODE]   the code list of that filter
//   net_readers_probe locations NAME                        the locations named NAME
//   net_readers_probe --fake DUMP ...   the same over the client's in-memory fake holding
//                                       the entries of DUMP ("dn NAME" lines, then
//                                       "TYPE<tab>VALUE" lines, a blank line after each)
//   net_readers_probe rebuild       rebuilds the addressing data ("status N"), then "gr CONFIGURED ID NAME"
//   net_readers_probe seam          the addressing data's readers (the directory reader of the
//                                   module's seam) for customer 1: "general", "location",
//                                   "server", "settings", "dtt", "defaults", "connection",
//                                   "open", "tx" and "exchange" lines, "SEAM status N" on failure
//   net_readers_probe seam database the same lines from the database reader (db/tarn.db)
//   net_readers_probe dump          opens a handle, rebuilds, dumps the addressing data twice
//                                   (log/AdrModCache.txt) and prints "status N"
//   net_readers_probe hold          opens a handle ("open N"), then after each line of stdin
//                                   answers lookups from the mapped data ("lookup ..." lines)
//   net_readers_probe reopen        "open N" for a handle, and again after a line of stdin

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "address/gr_config.h"
#include "address/ldap_net_directory.h"
#include "address/net_readers.h"
#include "address/qxadd_cache.h"
#include "address/qxadd_handle.h"
#include "address/sql_net_directory.h"
#include "directory/client/ldap_client_fake.h"
#include "platform/text/text.h"

namespace {
// The result is a temporary string, so callers use its c_str() within the same printf call and
// must not keep the pointer.
std::string U8(const char16_t* s) {
    return qx::text::ToUtf8(s);
}
}  // namespace

// Needs argv[2] to argv[4], which main ensures by requiring argc of at least 5. It returns 0 even
// when the list call fails, because the printed status is the answer the caller reads.
int Codes(char** argv, int argc) {
    QXadd_net_tCodeFilter cf;
    InitCodeFilter(&cf);
    std::u16string location = qx::text::FromUtf8(argv[2]);
    // copy writes at most 30 characters and adds no terminator, so the field has to be terminated
    // already by InitCodeFilter. The filter must be initialised before this line, not after it.
    location.copy(cf.locationid, 30);
    // Base 0 lets the caller write decimal, hexadecimal or octal: 16 and 0x10 are the same mask,
    // but 010 is 8. Text that is not a number gives 0, and the cast keeps the low 16 bits.
    cf.kinds = static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 0));
    cf.maximum = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 0));
    if (argc > 5) qx::text::FromUtf8(argv[5]).copy(cf.code, 30);
    std::uint16_t n = 0;
    // The call supplies the array and this function frees it. Starting from null makes the free
    // below harmless if no array was returned.
    QXadd_net_tCode* codes = nullptr;
    QXadd_tStatus rc = QXadd_netGetCodeList(&cf, &n, &codes);
    for (int i = 0; i < n; ++i)
        std::printf("code %s %u %s %u\n", U8(codes[i].locationid).c_str(), codes[i].kind,
                    U8(codes[i].code).c_str(), codes[i].overlap);
    std::free(codes);
    std::printf("status %u\n", rc);
    return 0;
}

// Runs the list and the count with the same filter, so the output shows both numbers for one name.
// The last line carries the list status first and the count status second.
int Named(const char* name) {
    QXadd_net_tLocationFilter lf;
    InitLocationFilter(&lf);
    // Must not exceed the size of the vector below, because the call gets only a bare pointer to
    // it.
    lf.maximum = 100;
    qx::text::FromUtf8(name).copy(lf.locationname, 30);
    std::vector<QXadd_net_tLocationInfo> locations(100);
    // The null pointer ends the list of attribute names, as no length is passed.
    const char16_t* lattrs[] = {u"locationid", u"locationname", nullptr};
    std::uint16_t n = 0, counted = 0;
    QXadd_tStatus rc = QXadd_netGetLocationList(&lf, lattrs, &n, locations.data());
    for (int i = 0; i < n; ++i)
        std::printf("location %s %s\n", U8(locations[i].locationid).c_str(),
                    U8(locations[i].locationname).c_str());
    QXadd_tStatus count_rc = QXadd_netGetFilterLocCount(&lf, &counted);
    std::printf("count %u\nstatus %u %u\n", counted, rc, count_rc);
    return 0;
}

// Opens a handle, rebuilds the network data through it and closes it before asking for the GR
// configuration. The status line is printed before that last part, so a failed wait shows only in
// the exit code.
int Rebuild() {
    QXadd_tHandle* handle = nullptr;
    QXadd_tStatus rc = QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &handle);
    const std::uint32_t mask = 1;
    if (rc == 0) rc = QXadd_UpdateNetwkTable(handle, &mask);
    // Tests the handle and not the status, so it is also closed when the update failed.
    if (handle != nullptr) QXadd_CloseHandle(&handle);
    std::printf("status %u\n", rc);
    std::uint32_t configured = 0, id = 0;
    char16_t name[256] = {};
    // This process's GR cache answers once its worker's first read has ended.
    if (rc == 0 && !QXadd_ProcessGRConfig(true)->WaitForFirstRead(120000)) rc = QXadd_eFAILED;
    // The gr line appears only when both calls succeed. If either fails the line is missing, but
    // the exit code stays 0.
    if (rc == 0 && QXadd_IsGRConfigured(&configured) == 0 && QXadd_GetGrPartnerInfo(nullptr, &id, name) == 0)
        std::printf("gr %u %u %s\n", configured, id, U8(name).c_str());
    return rc == 0 ? 0 : 1;
}

// Prints the answers of any NetworkDirectory in one format, so the directory reader and the
// database reader can be compared line by line. A failed read adds a status line and the run goes
// on; the exit code is 1 if at least one read failed.
int Seam(qx::address::NetworkDirectory& dir) {
    int failures = 0;
    // Returns true on success, so a caller can put the printing of a record behind it and skip
    // output that was never filled.
    auto check = [&](const char* what, QXadd_tStatus rc) {
        if (rc != 0) {
            std::printf("%s status %u\n", what, rc);
            ++failures;
        }
        return rc == 0;
    };
    // Prints a dash for an empty value. Without it an empty field would leave a gap, and a reader
    // splitting on spaces would take the next column for it.
    auto u = [](const std::u16string& s) { return s.empty() ? std::string("-") : qx::text::ToUtf8(s); };
    qx::address::NetGeneralConfig g;
    // For the password only its presence is printed, never the text. The two readers can differ
    // here, since the database reader does not read it.
    if (check("general", dir.GetGeneralConfig(1, &g)))
        std::printf("general %u %s %u %u %u %s\n", g.localserverid, u(g.localprimeloc).c_str(), g.grserverid,
                    g.enablessl, g.sendwithssl, g.authensmtpsswd.empty() ? "no-password" : "password");
    std::vector<qx::address::NetLocation> locations;
    if (check("locations", dir.GetLocationList(&locations)))
        for (const auto& l : locations)
            if (l.locationid.size() < 4)  // the fixture's own, not the generated ones
                std::printf("location %s %u %u %u %s %u %u %s %s %u\n", u(l.locationid).c_str(), l.netwsrvid,
                            l.legacylocationid, l.dialplan, u(l.esnac).c_str(), l.mbxmatchdns, l.maxmbxdigits,
                            u(l.dialingpfx).c_str(), u(l.locationsn).c_str(), l.locationsnrecorded);
    // An id without a server is not a failure. The call succeeds with found false and nothing is
    // printed.
    for (std::uint32_t id : {2u, 5u, 6u, 7u, 8u, 99u}) {
        qx::address::NetServer sv;
        bool found = false;
        if (check("server", dir.GetServer(id, &sv, &found)) && found)
            std::printf("server %u %s %u %u\n", sv.netwsrvid, u(sv.netwsrvfqdn).c_str(), sv.legacysiteid,
                        sv.sslportnum);
    }
    qx::address::NetSystemSettings st;
    using Part = qx::address::NetSettingsPart;
    bool all = true;
    for (Part p : {Part::kAmis, Part::kSmtp, Part::kBroadcast, Part::kPrefixes, Part::kDialingDefaults,
                   Part::kNameSearch})
        all = check("settings", dir.GetSystemSettings(1, p, &st)) && all;
    // The lines below mix fields from several parts, so they are printed only when all six reads
    // succeeded.
    if (all) {
        std::printf("settings %s %s %s %s %s %s %s %s\n", u(st.amispfx).c_str(), u(st.smtppfx).c_str(),
                    u(st.smtpproxyname).c_str(), u(st.postmastername).c_str(), u(st.bdcstmbxnum).c_str(),
                    u(st.grbdcstmbxnum).c_str(), u(st.ntwkbdcstpfx).c_str(), u(st.namesearchpfx).c_str());
        for (int i = 0; i < 5; ++i)
            std::printf("dtt %d %s %s\n", i + 1, u(st.dttpfx[i]).c_str(), u(st.dttdialcode[i]).c_str());
        std::printf("defaults %s %s %s %s %s %s %u %u\n", u(st.intnlpfx).c_str(),
                    u(st.longdistancepfx).c_str(), u(st.localpfx).c_str(), u(st.esnpfx).c_str(),
                    u(st.countrycode).c_str(), u(st.localareacode).c_str(), st.captureclid, st.unknowndntype);
    }
    // Asks only for connections that start at server 2. As with the servers, a missing pair prints
    // nothing.
    for (std::uint32_t to : {5u, 6u, 7u, 8u, 99u}) {
        std::uint32_t protocol = 0;
        bool found = false;
        if (check("connection", dir.GetServerConnection(2, to, &protocol, &found)) && found)
            std::printf("connection 2 %u %u\n", to, protocol);
    }
    std::vector<qx::address::NetOpenSmtp> open;
    if (check("open", dir.GetOpenSmtpList(1, &open)))
        for (const auto& o : open)
            std::printf("open %s %s\n", u(o.opensmtppfx).c_str(), u(o.opensmtpfqdn).c_str());
    std::vector<qx::address::NetAreaCode> areas;
    if (check("tx", dir.GetAreaCodeList(1, 100, &areas)))
        for (const auto& a : areas) {
            std::printf("tx %s %s %s\n", u(a.areacode).c_str(), u(a.definedprefix).c_str(),
                        u(a.defaultprefix).c_str());
            std::vector<std::u16string> exchanges;
            // Exchanges are read once per area code and printed straight after its tx line, so the
            // output stays grouped by area.
            if (check("exchange", dir.GetExchangeList(1, a.areacode, &exchanges)))
                for (const auto& e : exchanges)
                    std::printf("exchange %s %s\n", u(a.areacode).c_str(), u(e).c_str());
        }
    // The maximum stops the translation list.
    if (check("tx", dir.GetAreaCodeList(1, 1, &areas))) std::printf("tx-limited %zu\n", areas.size());
    return failures == 0 ? 0 : 1;
}

// Each step runs only while the status is still 0, so the printed status is that of the first step
// that failed.
int Dump() {
    QXadd_tHandle* handle = nullptr;
    QXadd_tStatus rc = QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &handle);
    const std::uint32_t mask = 1;
    // The server's own module may have built the data before the network was loaded.
    if (rc == 0) rc = QXadd_UpdateNetwkTable(handle, &mask);
    if (rc == 0) rc = QXadd_netPrintCache(handle);
    // The second dump runs only if the first succeeded, and it uses the same handle and unchanged
    // data.
    if (rc == 0) rc = QXadd_netPrintCache(handle);
    if (handle != nullptr) QXadd_CloseHandle(&handle);
    std::printf("status %u\n", rc);
    return rc == 0 ? 0 : 1;
}

// Prints a fixed set of lookups through an open handle. The failing ones are printed too, with
// their status and whatever the outputs then hold, so two rounds can be compared.
void Lookups(const QXadd_tHandle* h) {
    char16_t prime[kQXadd_LocationChars] = u"";
    QXadd_tStatus prime_rc = QXadd_PrimeLocation(h, prime);
    std::printf("lookup prime %u %s\n", prime_rc, U8(prime).c_str());
    // Besides two plain ids, this covers a leading zero, a non-digit and an empty string.
    for (const char16_t* loc : {u"100", u"500", u"0100", u"12a", u""}) {
        // Starting at 7 makes it visible whether a failed lookup changed its outputs: 7 7 in the
        // line means neither was written. The "x" in back serves the same purpose.
        std::uint32_t site = 7, legacy = 7;
        QXadd_tStatus rc = QXadd_LocationToLegacyIDs(h, loc, &site, &legacy);
        std::printf("lookup legacy '%s' %u %u %u\n", U8(loc).c_str(), rc, site, legacy);
    }
    char16_t back[kQXadd_LocationChars] = u"x";
    QXadd_tStatus rc = QXadd_LegacyIDsToLocation(h, 50, 500, back);
    std::printf("lookup location 50 500 %u %s\n", rc, U8(back).c_str());
    for (std::uint32_t loc : {200u, 500u, 100u}) {
        char16_t prefix[kQXadd_CodeChars] = u"", fqdn[kQXadd_NameChars] = u"";
        std::uint32_t id = 0;
        rc = QXadd_GetSMTPInfo(h, loc, 0, prefix, fqdn, &id);
        std::printf("lookup smtp %u %u %s %s %u\n", loc, rc, U8(prefix).c_str(), U8(fqdn).c_str(), id);
    }
    // Output to a pipe is buffered in blocks. Without the flush, a program waiting for these lines
    // would not get them before this one blocks on stdin, and both could wait forever.
    std::fflush(stdout);
}

// Keeps one handle open through every round, so the later lookups show what an already open handle
// answers after the caller has changed something in between. End of input closes the handle and
// ends the program with 0.
int Hold() {
    QXadd_tHandle* handle = nullptr;
    QXadd_tStatus rc = QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &handle);
    std::printf("open %u\n", rc);
    std::fflush(stdout);
    if (rc != 0) return 1;
    Lookups(handle);
    char line[64];
    // The text of the line is ignored. A line of more than 62 characters arrives in several
    // pieces, and each piece would start its own round.
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::printf("again\n");
        Lookups(handle);
    }
    QXadd_CloseHandle(&handle);
    return 0;
}

// Unlike Hold, this opens a new handle in each round and closes it again, so the second answer
// comes from a fresh open. A failed open is printed, not returned as an error.
int Reopen() {
    char line[64];
    for (int round = 0; round < 2; ++round) {
        // The first round reads nothing, because the test on round comes first. If stdin ends
        // before the second round, the exit code is 1.
        if (round == 1 && std::fgets(line, sizeof line, stdin) == nullptr) return 1;
        QXadd_tHandle* handle = nullptr;
        QXadd_tStatus rc = QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &handle);
        std::printf("open %u %s\n", rc, handle != nullptr ? "handle" : "none");
        std::fflush(stdout);
        if (handle != nullptr) QXadd_CloseHandle(&handle);
    }
    return 0;
}

// Reads the dump line by line, collecting attributes until a blank line completes the entry. It
// returns false only when the file cannot be opened; lines with neither a dn nor a tab are
// skipped.
bool LoadDump(LDAPClientFake& fake, const char* path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line, dn;
    LDAPClientFake::Attributes attrs;
    // Stores the collected entry and resets both variables for the next one. With no dn there is
    // nothing to store, so repeated blank lines do no harm and attributes without a name are
    // dropped.
    auto flush = [&] {
        if (!dn.empty()) fake.Put(dn, attrs);
        dn.clear();
        attrs.clear();
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            flush();
        } else if (line.rfind("dn ", 0) == 0) {
            dn = line.substr(3);
        } else if (auto tab = line.find('\t'); tab != std::string::npos) {
            std::string type = line.substr(0, tab);
            // Lines with the same type become one attribute with several values: "member<tab>a"
            // and "member<tab>b" give one member entry holding a and b, in file order. Types are
            // compared exactly, including case.
            auto it =
                std::find_if(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == type; });
            // insert may move the vector's storage, so the iterator has to be taken again from its
            // result.
            if (it == attrs.end()) it = attrs.insert(attrs.end(), {type, {}});
            // Only the first tab separates type from value, so a value may contain tabs itself.
            it->second.push_back(line.substr(tab + 1));
        }
    }
    // Stores the last entry when the file does not end with a blank line.
    flush();
    return true;
}

// Handles the optional --fake prefix, then picks a command by its name and argument count.
// Arguments that match no command, such as codes with too few values, fall through to the full
// listing below.
int main(int argc, char** argv) {
    // Declared at the top of main so that the fake lives until every reader called below has
    // finished.
    std::unique_ptr<LDAPClientFake> fake;
    if (argc >= 3 && std::string(argv[1]) == "--fake") {
        fake = std::make_unique<LDAPClientFake>();
        if (!LoadDump(*fake, argv[2])) return 2;
        // Moves the program name up so that the rest sees a normal command line. For "probe --fake
        // D rebuild", argc drops from 4 to 2, argv[0] is the program name again and argv[1] is
        // "rebuild".
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc == 2 && std::string(argv[1]) == "rebuild") return Rebuild();
    if (argc == 2 && std::string(argv[1]) == "seam") {
        qx::address::LdapNetworkDirectory dir;
        return Seam(dir);
    }
    if (argc == 3 && std::string(argv[1]) == "seam" && std::string(argv[2]) == "database") {
        qx::address::SqlNetworkDirectory dir;
        return Seam(dir);
    }
    if (argc == 2 && std::string(argv[1]) == "dump") return Dump();
    if (argc == 2 && std::string(argv[1]) == "hold") return Hold();
    if (argc == 2 && std::string(argv[1]) == "reopen") return Reopen();
    if (argc >= 5 && std::string(argv[1]) == "codes") return Codes(argv, argc);
    if (argc == 3 && std::string(argv[1]) == "locations") return Named(argv[2]);
    int failures = 0;
    // A failed reader prints its status and the listing goes on with the next one, so a single run
    // shows every failure.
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
    // Shared by the server, location and code lists below. Each loop uses it only after its own
    // call has succeeded, so a count left from an earlier list is not used by mistake.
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
    // The limit and the vector size must stay equal, since the limit is all that tells the call
    // how much room there is.
    lf.maximum = 10000;
    std::vector<QXadd_net_tLocationInfo> locations(10000);
    const char16_t* lattrs[] = {u"locationid", u"netwsrvid", nullptr};
    if (check("locations", QXadd_netGetLocationList(&lf, lattrs, &n, locations.data())))
        for (int i = 0; i < n; ++i)
            std::printf("location %s %u\n", U8(locations[i].locationid).c_str(), locations[i].netwsrvid);

    QXadd_net_tCodeFilter cf;
    InitCodeFilter(&cf);
    // No buffer has to be sized for this list, because the call returns its own array. That is why
    // it can run without a limit, unlike the lists above.
    cf.maximum = kQXadd_NetNoLimit;
    QXadd_net_tCode* codes = nullptr;
    QXadd_tStatus rc = QXadd_netGetCodeList(&cf, &n, &codes);
    if (check("codes", rc))
        for (int i = 0; i < n; ++i)
            std::printf("code %s %u %s %u\n", U8(codes[i].locationid).c_str(), codes[i].kind,
                        U8(codes[i].code).c_str(), codes[i].overlap);
    // Stands outside the check so that it runs after success and failure alike.
    std::free(codes);

    QXadd_net_tAddressingInfo info{};
    if (check("info", QXadd_netAddressingInfo(1, &info))) {
        // Prints sixteen 32-bit values in struct order, starting at locations. The columns follow
        // the layout of the struct, so moving a field there changes this line.
        const std::uint32_t* c = &info.locations;
        std::printf("info");
        for (int i = 0; i < 16; ++i) std::printf(" %u", c[i]);
        std::printf("\n");
    }

    // Room for four area codes, with the same 4 passed to the call below. This call takes its
    // limit as an argument instead of through a filter.
    std::vector<QXadd_net_tAreaCode> areas(4);
    std::uint16_t m = 0;
    QXadd_tStatus area_rc = QXadd_netGetAreaCodeList(1, &m, areas.data(), 4);
    if (check("areas", area_rc))
        for (int i = 0; i < m; ++i) {
            std::printf("area %s %s %s\n", U8(areas[i].areacode).c_str(), U8(areas[i].definedprefix).c_str(),
                        U8(areas[i].defaultprefix).c_str());
            QXadd_net_tExchangeFilter ef{};
            InitExchangeFilter(&ef);
            ef.customerid = 1;
            ef.maximum = 10;
            // The exchange filter is built again for each area, so nothing from the previous area
            // code remains in the field.
            std::u16string(areas[i].areacode).copy(ef.areacode, 30);
            std::vector<QXadd_net_tExchangeCode> exchanges(10);
            std::uint16_t e = 0;
            if (check("exchanges", QXadd_netGetExchangeList(&ef, &e, exchanges.data())))
                for (int j = 0; j < e; ++j)
                    std::printf("exchange %s %s\n", U8(areas[i].areacode).c_str(),
                                U8(exchanges[j].exchangecode).c_str());
        }

    QXadd_net_tSMTPFilter mf{};
    InitSMTPFilter(&mf);
    // Limits the list to delivery profile 1, the one the general line above was read for.
    mf.netwdelivprofid = 1;
    mf.maximum = 10;
    std::vector<QXadd_net_tSMTPServer> smtp(10);
    if (check("smtp", QXadd_netGetSMTPList(&mf, &m, smtp.data())))
        for (int i = 0; i < m; ++i)
            std::printf("smtp %u %s %s\n", smtp[i].netwdelivprofid, U8(smtp[i].opensmtppfx).c_str(),
                        U8(smtp[i].opensmtpfqdn).c_str());
    // Any reader that failed makes the exit code 1, even though the remaining records were
    // printed.
    return failures == 0 ? 0 : 1;
}
