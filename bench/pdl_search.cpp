// The web client's personal-list search in process: entries per second and
// SQL statements per member for lists of 50 and 500 members of mixed kinds
// over code tables of 10 and 1,000 rows. Statements are counted through the
// SQL layer's fault seam, which sees every statement; the per-member figure is
// the statements of a list search less those of an empty list's search, over
// the members, and must not depend on the list or the code table.
//
// The server's throttle (a pause after every 20th entry) is left out: the
// figures are the search's own cost.
//
// Usage: pdl_search [SOURCE_DIR [ROUNDS]]  (exit 1 when the per-member figures differ)
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map.h"
#include "directory/backend/schemamap/schema_map_compiler.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/lists/my_personal_dl.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/records/filter.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace {

// The same 32 hex digits serve as the text of the user id and, inside an X'' literal, as a 16-byte
// key. MakeDb spells them out again in the mailbox row, so the two must change together.
constexpr char kOwner[] = "C0000000000000000000000000001000";

// An ordinary user without administrator rights who owns the lists searched. The location matches
// the LocationID of the owner's mailbox row in MakeDb.
struct Owner : OcBoundUser {
    bool IsAdministrator() const override { return false; }
    bool IsPasswordExpired() const override { return false; }
    bool HasSpecialApps() const override { return false; }
    bool IsSpecialAppClass(int) const override { return false; }
    std::u16string GetUserId() const override { return qx::text::FromUtf8(kOwner); }
    std::u16string GetUserLocation() const override { return u"1"; }
} g_owner;

// The argument is ignored, which is what lets SearchOnce pass the address of g_owner cast to a
// context.
const OcBoundUser* Resolve(CQXbeCtxt*) {
    return &g_owner;
}

long g_entries = 0;
int Count(clLdapRequest*, clBeiEntry&) {
    ++g_entries;
    return 0;
}

long g_statements = 0;
// Called once per statement while the hook is set. It returns 0 each time, as the searches have to
// succeed with the hook in place.
long CountStatements(const char*) {
    ++g_statements;
    return 0;
}

// Runs a script of several statements and stops at the first that fails. SQLite allocates the
// message, so it is released with sqlite3_free.
bool Exec(sqlite3* db, const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
    std::fprintf(stderr, "pdl_search: %s\n", msg ? msg : "SQL failed");
    sqlite3_free(msg);
    return false;
}

// One period of mixed member kinds: local and remote users, a mailbox built
// from a code, external forms, broadcasts, a location broadcast, an unknown member.
const char* const kKinds[] = {"m2001@1",          "m3001@12", "m2345@21", "x5550123",   "a12@345",
                              "ejoe@example.com", "b9998@1",  "o@11",     "i5550100@1", "m4345@21"};
// Ten kinds, so lists of 50 and 500 hold exactly 5 and 50 whole periods and the same mix. A size
// such as 55 would shift the mix and with it the mean cost per member.
constexpr int kPeriod = sizeof(kKinds) / sizeof(kKinds[0]);

// Builds the inside of a quoted SQL literal; the caller supplies the outer quotes. Each separator
// closes the literal, appends a carriage return and opens it again, so n = 2 gives m2001@1' ||
// char(13) || 'm3001@12. With 500 members that makes 998 concatenations, just below SQLite's
// default expression depth limit of 1000, so much longer lists need another way of being written.
std::string Members(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += "' || char(13) || '";
        s += kKinds[i % kPeriod];
    }
    return s;
}

bool MakeDb(const std::string& path, const std::string& source, int codes) {
    std::ifstream in(source + "/data/db/tarn.sql");
    std::stringstream schema;
    schema << in.rdbuf();
    // A stream that could not be opened yields no text rather than an exception, so this one test
    // covers both an absent and an empty schema file.
    if (schema.str().empty()) {
        std::fprintf(stderr, "pdl_search: no %s/data/db/tarn.sql\n", source.c_str());
        return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    bool ok = Exec(db, "BEGIN;" + schema.str() + "COMMIT;");
    // The rows give the members in kKinds something to resolve to: mailbox 2001 at location 1,
    // 3001 at 12, and a callback number 5550100 for the i member. Code 6123 of location 21 ends in
    // 23, the digits m2345 starts with and m4345 does not. The UPDATEs rely on rows inserted by
    // the schema script, and one that matches nothing still succeeds. The loop below starts at 1
    // because one code is already here: codes = 10 adds nine, for locations 1001 to 1009, which no
    // member names.
    std::string sql =
        "BEGIN;"
        "UPDATE QXMsgServer SET FQDN = 'mail.example.org';"
        "UPDATE QXCustProf SET ntwrkbdcstnum = '77';"
        "UPDATE QXMsgLocation SET ESN_AccessCode1 = '6', DialPlan = 3 WHERE Location = 1;"
        "INSERT INTO QXMsgLocation (Location, ServerId, DialPlan, ESNMailAddress, CDPMailAddress,"
        " MbxPfxMailAddress, LocationName) VALUES (11, 3, 2, '', '511', '811', 'Cdp City'),"
        " (12, 3, 3, '712', '512', '812', 'Both Burg'), (21, 3, 2, '', '521', '821', 'Cdp Codes');"
        "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, LastName, CosID, "
        "MailboxID,"
        " SMTPMailAddress, CallBackDN) VALUES"
        " (X'C0000000000000000000000000001000', 1, 1, '1000', 8, 'Owner', 1, 1000, NULL, NULL),"
        " (X'A0000000000000000000000000002001', 1, 1, '2001', 8, 'Smith', 1, 2001, 'ann@example.org', NULL),"
        " (X'A0000000000000000000000000003001', 1, 12, '3001', 16, 'Remote', 1, 3001, NULL, NULL),"
        " (X'A0000000000000000000000000004001', 1, 1, NULL, 64, 'Voice', 1, 4001, NULL, '5550100');"
        "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (21, 1, '6123', 2);";
    // The rest of the code table: other locations' prefix codes.
    for (int i = 1; i < codes; ++i)
        sql += "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (" + std::to_string(1000 + i) +
               ", 4, '9" + std::to_string(i) + "', 0);";
    // Each list's number equals its member count, which lets main pass the count straight to
    // SearchOnce. List 0 has no members and serves as the baseline.
    for (int n : {0, 50, 500})
        sql += "INSERT INTO QXPdl (UserID, PDLNumber, PDLAddressList, NumberOfMembers) VALUES (X'" +
               std::string(kOwner) + "', " + std::to_string(n) + ", '" + Members(n) + "', " +
               std::to_string(n) + ");";
    sql += "COMMIT;";
    // A failed schema skips the fixture rows, yet the connection is still closed below.
    ok = ok && Exec(db, sql);
    sqlite3_close(db);
    return ok;
}

// Writes classes 0 to 130 without a gap, with placeholders for all but the one under test. The
// literal 105 stands in for the index iOCID_MyQVPersonalDL, so the two have to agree. The columns
// named are those MakeDb fills in QXPdl.
std::string MapSource() {
    std::string s = "table 1 QXPdl\n";
    for (int i = 0; i <= 130; ++i) {
        if (i != iOCID_MyQVPersonalDL) {
            s += "class " + std::to_string(i) + " RES" + std::to_string(i) + " kind=0\n";
            continue;
        }
        s += "class 105 MYQVPERSONALDL kind=2 rights=FFFF\n"
             "attr userid table=1 column=UserID constraint=\"B:16:\" rights=FFFF\n"
             "attr myqvpdlid table=1 column=PDLNumber constraint=\"I:4:\" rights=FFFF\n"
             "naming MYQVPERSONALDL userid myqvpdlid\n";
    }
    return s;
}

struct Run {
    long entries = 0;
    long statements = 0;
};

// One search of list "pdl"; OUT its entries and statements.
bool SearchOnce(CQXSQL& sql, const tSchemaMapClass* cls, CQXldapSchemaMap* map, int pdl, Run& run) {
    // The filter points into this string instead of copying it, so it has to live until the search
    // is over.
    std::string list = std::to_string(pdl);
    // The nodes form an AND of two equality tests, userid and myqvpdlid: conj points to the first
    // child, which links to the second through next. They live on the stack, and the value lengths
    // leave out the terminating zero, so list 50 has length 2.
    SdFilter user{}, id{}, conj{};
    user.choice = id.choice = kFilterEquality;
    user.ava.type = const_cast<char*>("userid");
    user.ava.value.bv_val = const_cast<char*>(kOwner);
    user.ava.value.bv_len = sizeof(kOwner) - 1;
    id.ava.type = const_cast<char*>("myqvpdlid");
    id.ava.value.bv_val = list.data();
    id.ava.value.bv_len = list.size();
    user.next = &id;
    conj.choice = kFilterAnd;
    conj.first_child = &user;
    clBeiFilter filter(&conj);
    clLdapRequest request;
    request.SetBackendBase("o=tarn");
    CQXldpErrorStr err;
    CQXBeOcMyQVPersonalDL h;
    // Both calls must succeed before Search. They run before the counters are cleared and the hook
    // is set, so any statements of theirs stay out of the figure.
    if (h.Init(cls, map, &sql) != 0 || h.OperationInit(kOcOpSearch) != 0) return false;
    g_entries = 0;
    g_statements = 0;
    qx::sql::SetFaultHook(&CountStatements);
    int sent = 0;
    const int rc = h.Search(&request, reinterpret_cast<CQXbeCtxt*>(&g_owner), -1, -1, nullptr, &filter,
                            nullptr, nullptr, nullptr, nullptr, &err, &sent);
    // The hook comes off before the result is looked at, so a failed search does not leave it
    // counting.
    qx::sql::SetFaultHook(nullptr);
    // The figures replace those of the previous call; main adds up the entries itself.
    run.entries = g_entries;
    run.statements = g_statements;
    if (rc != 0) std::fprintf(stderr, "pdl_search: search of list %d answered %d\n", pdl, rc);
    return rc == 0;
}

}  // namespace

// Returns 2 when the setup or a search fails, 1 when the figures differ and 0 when they agree.
int main(int argc, char** argv) {
    const std::string source = argc > 1 ? argv[1] : QX_SOURCE_DIR;
    // Text that is not a number reads as 0 and is raised to 1. With no round at all the run would
    // keep zero statements and the baseline would make the figure negative.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    std::string tmpl = (std::filesystem::temp_directory_path() / "pdl_search.XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the path is copied into dir only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) return 2;
    const std::filesystem::path dir = tmpl;
    std::filesystem::create_directories(dir / "log");
    ::setenv("QX_ROOT", dir.c_str(), 1);

    std::vector<std::uint8_t> bytes;
    if (!CompileSchemaMap(MapSource(), &bytes).ok()) return 2;
    const std::string map_path = (dir / "schemamap").string();
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the map is given its path.
    std::ofstream(map_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    SetSchemaMapPath(map_path);
    CQXldapSchemaMap map;
    const tSchemaMapClass* cls = nullptr;
    if (map.GetClassByIndex(iOCID_MyQVPersonalDL, &cls) != 0) return 2;
    SetOcBoundUserResolver(&Resolve);
    SetOcSendEntry(&Count);
    SetOcSleep([](int) {});

    int status = 0;
    // A negative value means that no figure has been taken yet; the first run sets the one all
    // later runs are held against.
    double first_per_member = -1;
    std::printf("%-8s %-6s %12s %12s\n", "members", "codes", "entries/s", "stmts/member");
    for (int codes : {10, 1000}) {
        const std::string db = (dir / ("codes" + std::to_string(codes) + ".db")).string();
        if (!MakeDb(db, source, codes)) return 2;
        CQXSQL sql;
        if (sql.InitPath(db) != 0) return 2;
        CQXBeCacheStart start;
        CQXBeCache::Init(&sql, &start);
        // Taken once per code table, after the cache is set up, to capture the statements a search
        // needs whatever the list's length.
        Run empty;
        if (!SearchOnce(sql, cls, &map, 0, empty)) return 2;
        for (int members : {50, 500}) {
            Run run;
            long entries = 0;
            const auto t0 = std::chrono::steady_clock::now();
            // The clock covers the whole of SearchOnce, including building the filter and
            // preparing the handler. Entries add up over the rounds, while run keeps only the last
            // round's statement count.
            for (int r = 0; r < rounds; ++r) {
                if (!SearchOnce(sql, cls, &map, members, run)) return 2;
                entries += run.entries;
            }
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // If the empty list took 5 statements and the list of 50 took 105, the result is (105
            // - 5) / 50 = 2.
            const double per_member = static_cast<double>(run.statements - empty.statements) / members;
            std::printf("%-8d %-6d %12.0f %12.2f\n", members, codes, secs > 0 ? entries / secs : 0.0,
                        per_member);
            if (first_per_member < 0) first_per_member = per_member;
            // Exact comparison works here because equal ratios round to the same double: 100 / 50
            // and 1000 / 500 both give 2. A single extra statement in one run is enough to set the
            // status.
            if (per_member != first_per_member) status = 1;
        }
        // The cache was set up over this pass's sql, so it is taken down before sql is destroyed
        // at the closing brace and before the next pass calls Init again.
        CQXBeCache::Destroy();
    }
    SetOcSendEntry(nullptr);
    SetOcBoundUserResolver(nullptr);
    SetOcSleep(nullptr);
    // With an error code passed in, a failed removal neither throws nor changes the exit status.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (status != 0) std::fprintf(stderr, "pdl_search: statements per member differ between runs\n");
    return status;
}
