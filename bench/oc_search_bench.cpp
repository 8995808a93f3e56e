// In-process subtree searches of a table-mapped class returning every entry of
// tables of 10,000 and 100,000 rows, without and with one side-table list.
// Entries per second (items_per_second) must stay near equal between the two
// sizes: keys are indexed and statements reused, and the memory a search holds
// does not grow with its entries.
// Run: build/bin/oc_search_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "directory/backend/schemamap/schema_map.h"
#include "directory/backend/schemamap/schema_map_compiler.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"

namespace {

// Class FIX is number 2, the number Search passes to GetClassByIndex. Its one-row-per-entry
// attributes sit in table 1, while fixval sits in table 2 under a constraint naming fixid, so
// asking for fixval is what brings the side table in. Table and column names must match those
// Database creates.
constexpr const char* kSchema =
    "table 1 QXFix\n"
    "table 2 QXFixVal\n"
    "class 0 TOP kind=0\n"
    "class 1 FIXBASE kind=2 rights=FFFF\n"
    "attr fixname table=1 column=Name rights=FFFF\n"
    "attr fixval table=2 column=Val constraint=\"C:fixid:\" rights=FFFF\n"
    "class 2 FIX kind=2 rights=FFFF super=FIXBASE\n"
    "attr fixid table=1 column=FixID rights=FFFF\n";

// Count adds one for each entry handed over; Search zeroes it before every iteration and reads it
// afterwards.
long g_sent = 0;
int Count(clLdapRequest*, clBeiEntry&) {
    ++g_sent;
    return 0;
}

struct Db {
    std::string path;
    std::unique_ptr<CQXSQL> sql;
};

// The map is compiled and loaded once, then kept for the whole process. It goes through a file
// because it is found by the path given to SetSchemaMapPath, and the process id in the name keeps
// parallel runs apart.
CQXldapSchemaMap* Map() {
    static CQXldapSchemaMap* map = [] {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("oc_search_bench_" + std::to_string(::getpid()) + ".map"))
                               .string();
        std::vector<std::uint8_t> bin;
        if (!CompileSchemaMap(kSchema, &bin).ok()) return static_cast<CQXldapSchemaMap*>(nullptr);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bin.data(), 1, bin.size(), f);
        std::fclose(f);
        SetSchemaMapPath(path);
        return new CQXldapSchemaMap();
    }();
    return map;
}

// The library calls a benchmark several times while it settles the iteration count, so each size
// is built on its first call and reused. References into a std::map stay valid when another size
// is added.
CQXSQL* Database(int rows) {
    static std::map<int, Db> dbs;
    Db& d = dbs[rows];
    if (d.sql) return d.sql.get();
    d.path = (std::filesystem::temp_directory_path() /
              ("oc_search_bench_" + std::to_string(::getpid()) + "_" + std::to_string(rows) + ".db"))
                 .string();
    std::filesystem::remove(d.path);
    sqlite3* raw = nullptr;
    sqlite3_open(d.path.c_str(), &raw);
    // The script ends with BEGIN so that all the inserts share one transaction; committing each by
    // itself would make 200,000 commits for 100,000 rows. The index on FixID lets the values of
    // one entry be found without scanning the side table.
    sqlite3_exec(raw,
                 "CREATE TABLE QXFix (FixID INTEGER PRIMARY KEY, Name TEXT COLLATE NOCASE);"
                 "CREATE TABLE QXFixVal (FixID INTEGER, Val TEXT COLLATE NOCASE);"
                 "CREATE INDEX ix_fixval ON QXFixVal(FixID); BEGIN;",
                 nullptr, nullptr, nullptr);
    // Row 7 becomes name7 with the single side value v7, so both variants have the same entries to
    // return.
    for (int i = 1; i <= rows; ++i) {
        std::string q = "INSERT INTO QXFix VALUES (" + std::to_string(i) + ", 'name" + std::to_string(i) +
                        "'); INSERT INTO QXFixVal VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) +
                        "');";
        sqlite3_exec(raw, q.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    d.sql = std::make_unique<CQXSQL>();
    d.sql->InitPath(d.path);
    return d.sql.get();
}

void Search(benchmark::State& state, bool with_side) {
    const int rows = static_cast<int>(state.range(0));
    CQXSQL* sql = Database(rows);
    const tSchemaMapClass* cls = nullptr;
    Map()->GetClassByIndex(2, &cls);
    SetOcSendEntry(&Count);
    SetOcIsServer([] { return 0; });  // in process: no row throttle
    clLdapRequest request;
    request.SetBackendBase("o=bench");
    const char* plain[] = {"fixname", nullptr};
    const char* side[] = {"fixname", "fixval", nullptr};
    long entries = 0;
    for (auto _ : state) {
        // A new handler per iteration puts its setup and teardown inside the timed figure; the
        // database and map were made ready before the loop.
        CQXBeOcDB h;
        h.Init(cls, Map(), sql);
        h.OperationInit(kOcOpSearch);
        CQXldpErrorStr err;
        int sent = 0;
        g_sent = 0;
        h.Search(&request, nullptr, -1, -1, const_cast<char**>(with_side ? side : plain), nullptr, nullptr,
                 nullptr, nullptr, nullptr, &err, &sent);
        // The total runs over all iterations: three searches of 10,000 entries report 30,000
        // items.
        entries += g_sent;
    }
    state.SetItemsProcessed(entries);
    SetOcSendEntry(nullptr);
}

void Plain(benchmark::State& state) {
    Search(state, false);
}
void WithSideList(benchmark::State& state) {
    Search(state, true);
}

BENCHMARK(Plain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(WithSideList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
