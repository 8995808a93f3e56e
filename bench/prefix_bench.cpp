// CQXValPrefix::Check for a mailbox number against networks of 100 and 10,000
// locations with ten codes each: the code searches select by leading parts on
// an indexed Code, so the cost per check must stay nearly flat as the network
// grows. Run: build/bin/prefix_bench; compare the checks per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "directory/validation/numbering/val_prefix.h"

namespace {

// The map keeps one filled database per size, so when the benchmark library calls BM_MailboxCheck
// again to settle its iteration count, the stored one comes back at once. There is no lock, so
// callers must stay on one thread.
CQXSQL* Network(int locations) {
    static std::map<int, std::unique_ptr<CQXSQL>> dbs;
    auto& slot = dbs[locations];
    if (slot) return slot.get();
    std::string path =
        (std::filesystem::temp_directory_path() /
         ("prefix_bench_" + std::to_string(::getpid()) + "_" + std::to_string(locations) + ".db"))
            .string();
    // A file left under the same name would already hold the tables that the script creates.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::ifstream in(QX_SOURCE_DIR "/data/db/tarn.sql");
    std::ostringstream sql;
    sql << "BEGIN;" << in.rdbuf() << "COMMIT;";
    sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, nullptr);
    // One transaction covers all the inserts, which is 110,000 rows for 10,000 locations; a commit
    // per row would dominate the setup.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* loc = nullptr;
    sqlite3_stmt* code = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1, LocationName) "
                       "VALUES (?1, 3, ?2, ?3)",
                       -1, &loc, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (?1, ?2, ?3, 0)", -1,
                       &code, nullptr);
    static const int kTypes[] = {2, 2, 2, 2, 1, 1, 1, 4, 4, 8};
    for (int l = 0; l < locations; ++l) {
        const int id = 100 + l;
        std::string ac = "6" + std::to_string(l % 10), name = "Loc" + std::to_string(id);
        sqlite3_bind_int(loc, 1, id);
        sqlite3_bind_text(loc, 2, ac.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(loc, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(loc);
        sqlite3_reset(loc);
        // The running number keeps the codes distinct: for l = 123 and k = 4 the first digit is 8
        // and the rest 11234, giving "811234".
        for (int k = 0; k < 10; ++k) {
            // Codes of five or more digits starting with 7, 8 or 9: apart from the candidate.
            std::string c = std::to_string(7 + k % 3) + std::to_string(10000 + l * 10 + k);
            sqlite3_bind_int(code, 1, id);
            sqlite3_bind_int(code, 2, kTypes[k]);
            sqlite3_bind_text(code, 3, c.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(code);
            sqlite3_reset(code);
        }
    }
    // Both statements must be finalized first, because sqlite3_close refuses to close a connection
    // that still has open ones.
    sqlite3_finalize(loc);
    sqlite3_finalize(code);
    // ANALYZE stores index statistics in the file before CQXSQL is given it.
    sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    slot = std::make_unique<CQXSQL>();
    slot->InitPath(path);
    return slot.get();
}

void BM_MailboxCheck(benchmark::State& state) {
    CQXSQL* sql = Network(static_cast<int>(state.range(0)));
    CQXSQLStmt stmt(sql, true, 0);
    for (auto _ : state) {
        // The prefix object is built anew for each check, so its construction is part of the
        // measured cost, while the statement is shared by all of them.
        CQXValPrefix p(sql, &stmt, u"43217", u"1", kPfxIsMailbox, u"1");
        long rc = p.Check();
        // No stored access code or code begins with 4, so 43217 must come back as 0.
        if (rc != 0) state.SkipWithError("unexpected conflict");
        benchmark::DoNotOptimize(rc);
    }
    state.counters["checks_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MailboxCheck)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
