// Equality searches on KWASDN's key with 2,500 rows, from the client cache and from
// the database, on 1 and 8 threads. The cache must answer faster than the
// database, and its one lock must not collapse under 8 threads.
// Run: build/bin/cltcache_bench; after the table it prints the ratio of the
// cache's searches per second to the database's at 1 and at 8 threads.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/cltcache/cltcache.h"
#include "platform/text/text.h"

namespace {

// Compares the same key lookup answered by an in-memory cache and by the SQLite database it was
// loaded from. Both benchmarks share one fixture, built by whichever thread asks first, and draw
// their columns and conditions from the same helpers. The reporter keeps each run's search rate
// under its benchmark name, and main divides the rates once all runs are done.
constexpr int kRows = 2500;

struct Fixture {
    CQXSQL db;
    Cldapcltcache cache;
};

// The other threads wait in call_once until the fixture is complete. It is never deleted, so it
// stays valid for every later run.
Fixture* Get() {
    static std::once_flag once;
    static Fixture* f = nullptr;
    std::call_once(once, [] {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("cltcache_bench_" + std::to_string(::getpid()) + ".db"))
                               .string();
        // A file left by an earlier process with the same id would otherwise bring its old rows
        // along.
        std::filesystem::remove(path);
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        std::ifstream in(QX_SOURCE_DIR "/data/db/tarn.sql");
        std::ostringstream sql;
        sql << in.rdbuf();
        sqlite3_exec(raw, sql.str().c_str(), nullptr, nullptr, nullptr);
        // One transaction around all the inserts spares a commit for each of the 2,500 rows.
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
        // Must follow the commit and InitPath, as the cache is filled through a statement on that
        // database.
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

// Wraps around so that each search hits an inserted key: 0 gives 1, 2499 gives 2500, and 2500
// gives 1 again.
std::string Condition(int i) {
    return "(KWASDN.AccessDNID = " + std::to_string(1 + i % kRows) + ")";
}

void Cache(benchmark::State& state) {
    Fixture* f = Get();
    auto cols = Columns();
    // Spreads the threads over different keys: thread 0 starts at key 1, thread 7 at 7 * 97 + 1 =
    // 680.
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
        // The statement object and the conversion of the condition to UTF-16 are inside the loop,
        // so they count towards the database's time.
        CQXSQLStmt st(&f->db, true, 0);
        CQXSQLResult res;
        std::u16string cond = qx::text::FromUtf8(Condition(i++));
        if (st.Search(u"KWASDN", cols, cond.c_str(), res, nullptr) != 0) state.SkipWithError("miss");
    }
    state.SetItemsProcessed(state.iterations());
}

// UseRealTime bases the rate on wall-clock time, which shows waiting on a lock. It also puts
// "/real_time" into the run's name, which main relies on.
BENCHMARK(Cache)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Database)->Threads(1)->Threads(8)->UseRealTime();

// The console table, and the searches per second of every run kept by name.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            // Skips aggregate rows such as means. If a run is repeated under one name, the last
            // rate stays.
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration)
                rate[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int threads : {1, 8}) {
        std::string suffix = "/real_time/threads:" + std::to_string(threads);
        // A run that was filtered out or left no rate reads as 0 here, and the test below then
        // prints no ratio. Rates of 4,000,000 and 200,000 would print 20.00.
        double cache = reporter.rate["Cache" + suffix], db = reporter.rate["Database" + suffix];
        if (cache > 0 && db > 0)
            std::printf("cache/database at %d thread%s: %.2f\n", threads, threads > 1 ? "s" : "", cache / db);
    }
    benchmark::Shutdown();
    return 0;
}
