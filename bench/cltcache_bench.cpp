// Equality searches on KWASDN's key with 2,500 rows, from the client cache and from
// the database, on 1 and 8 threads. The cache must answer faster than the
// database, and its one lock must not collapse under 8 threads.
// Run: build/bin/cltcache_bench; compare Cache/threads:N with Database/threads:N
// (searches per second are the items_per_second counters).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/cltcache/cltcache.h"
#include "platform/text/text.h"

namespace {

constexpr int kRows = 2500;

struct Fixture {
    CQXSQL db;
    Cldapcltcache cache;
};

Fixture* Get() {
    static std::once_flag once;
    static Fixture* f = nullptr;
    std::call_once(once, [] {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("cltcache_bench_" + std::to_string(::getpid()) + ".db"))
                               .string();
        std::filesystem::remove(path);
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        std::ifstream in(QX_SOURCE_DIR "/data/db/tarn.sql");
        std::ostringstream sql;
        sql << in.rdbuf();
        sqlite3_exec(raw, sql.str().c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(raw, "BEGIN; INSERT OR IGNORE INTO QXCustProf (CustID, Name) VALUES (1, 'c');", nullptr,
                     nullptr, nullptr);
        for (int i = 0; i < kRows; ++i) {
            std::string q = "INSERT INTO KWASDN (AccessDNID, AccessPasswordVer) VALUES (" +
                            std::to_string(i + 1) + ", 1)";
            sqlite3_exec(raw, q.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        f = new Fixture();
        f->db.InitPath(path);
        CQXSQLStmt st(&f->db, true, 0);
        f->cache.Load(&st, true);
    });
    return f;
}

CQXSQLStmt::CAttrList Columns() {
    CQXSQLStmt::CAttrList c;
    c.Pushback(u"AccessDNID");
    c.Pushback(u"AccessPasswordKeyID");
    c.Pushback(u"AccessPasswordVer");
    return c;
}

std::string Condition(int i) {
    return "(KWASDN.AccessDNID = " + std::to_string(1 + i % kRows) + ")";
}

void Cache(benchmark::State& state) {
    Fixture* f = Get();
    auto cols = Columns();
    int i = static_cast<int>(state.thread_index()) * 97;
    for (auto _ : state) {
        CQXLdapCacheResult res;
        std::string cond = Condition(i++);
        if (f->cache.Search(QXLDAPCLTCACHE_KWASDN, cond.c_str(), cols, res) != 0) state.SkipWithError("miss");
    }
    state.SetItemsProcessed(state.iterations());
}

void Database(benchmark::State& state) {
    Fixture* f = Get();
    auto cols = Columns();
    int i = static_cast<int>(state.thread_index()) * 97;
    for (auto _ : state) {
        CQXSQLStmt st(&f->db, true, 0);
        CQXSQLResult res;
        std::u16string cond = qx::text::FromUtf8(Condition(i++));
        if (st.Search(u"KWASDN", cols, cond.c_str(), res, nullptr) != 0) state.SkipWithError("miss");
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Cache)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Database)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
