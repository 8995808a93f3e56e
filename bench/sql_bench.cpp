// Base-object searches of one class through the SQL classes against 10,000 and
// 100,000 mailbox rows, 8 threads: the cost per search must stay flat as the
// table grows (an index on the key, prepared statements reused per connection).
// Run: build/bin/sql_bench; compare the 10000 and 100000 rows' time per search.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace {

// All the benchmark threads call this at the same moment. The lock is held through the whole fill,
// so the first thread builds the database and the others wait, then get the same object.
CQXSQL* Database(int rows) {
    static std::mutex mu;
    static std::map<int, std::unique_ptr<CQXSQL>> dbs;
    std::lock_guard<std::mutex> lock(mu);
    auto& slot = dbs[rows];
    if (slot) return slot.get();
    std::string path = (std::filesystem::temp_directory_path() /
                        ("sql_bench_" + std::to_string(::getpid()) + "_" + std::to_string(rows) + ".db"))
                           .string();
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::ifstream in(QX_SOURCE_DIR "/data/db/tarn.sql");
    std::ostringstream sql;
    sql << in.rdbuf();
    sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, nullptr);
    // A single transaction spares a commit for each of up to 100,000 rows.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, FirstName, "
                       "LastName, CosID) VALUES (randomblob(16), 1, 1, ?1, 1, 'First', ?2, 1)",
                       -1, &ins, nullptr);
    for (int i = 0; i < rows; ++i) {
        // Mailbox numbers run without gaps from 100000 to 100000 + rows - 1, the range from which
        // the searches draw.
        std::string mbx = std::to_string(100000 + i), last = "Last" + std::to_string(i);
        sqlite3_bind_text(ins, 1, mbx.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, last.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    slot = std::make_unique<CQXSQL>();
    slot->InitPath(path);
    return slot.get();
}

void BM_BaseObjectSearch(benchmark::State& state) {
    int rows = static_cast<int>(state.range(0));
    CQXSQL* sql = Database(rows);
    CQXSQLStmt::CAttrList cols;
    for (const char16_t* c : {u"MailboxNum", u"FirstName", u"LastName", u"CosID", u"UserType"})
        cols.Pushback(c);
    // Each thread starts its own sequence: thread 0 from 1, thread 1 from 7920.
    unsigned seed = static_cast<unsigned>(state.thread_index()) * 7919u + 1;
    long found = 0;
    for (auto _ : state) {
        // Unsigned arithmetic wraps, so the sequence may overflow freely. The first step of thread
        // 0 gives 1103527590, which picks mailbox 107590 among 10,000 rows and 127590 among
        // 100,000.
        seed = seed * 1103515245u + 12345u;
        std::u16string mbx =
            qx::text::FormatInt(100000 + static_cast<long long>(seed % static_cast<unsigned>(rows)));
        // One statement per search, as each directory operation makes its own.
        CQXSQLStmt st(sql, true, 0);
        std::u16string cond = u"MailboxNum=";
        // The value is appended to the condition begun above, and the location test then follows
        // it.
        CQXSQLStmt::FormatValue(kSqlTypeVarChar, mbx, true, true, cond);
        cond += u" AND LocationID=1";
        CQXSQLResultStr r;
        if (st.Search(u"QXMBoxUser", cols, cond.c_str(), r, nullptr) == 0) {
            std::u16string v;
            r.GetDataStr(2, v);
            ++found;
        }
        benchmark::DoNotOptimize(found);
    }
    // Both numbers belong to the current thread. Every mailbox drawn exists, so fewer hits than
    // iterations means that a search failed, and its time would not be comparable.
    if (found != static_cast<long>(state.iterations())) state.SkipWithError("a search found no row");
    state.SetItemsProcessed(state.iterations());
}
// Real time is used because the rate of eight threads together depends on elapsed time, not on the
// processor time they add up.
BENCHMARK(BM_BaseObjectSearch)->Arg(10000)->Arg(100000)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
