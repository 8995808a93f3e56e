// The client cache on an in-memory SQLite database.
#include "platform/cltcache/cltcache.h"

#include <atomic>

#include "platform/text/text.h"

namespace {

// Indexed by QXLDAPCLTCACHE_enumTableName, so the order must follow that enum: kTables[2] has to
// be the table of QXLDAPCLTCACHE_QXMonitor.
const char16_t* const kTables[kCltCacheTableCount] = {u"KWASDN", u"QXCustProf", u"QXMonitor", u"QXHolidays",
                                                      u"KWFeature"};

bool ValidTable(int table) {
    return table >= 0 && table < kCltCacheTableCount;
}

// The counter is shared by the whole process, so no two databases get the same name, be they
// masters or reader copies, and whichever cache they belong to.
std::string NextName() {
    static std::atomic<int> counter{0};
    return "cltcache" + std::to_string(counter.fetch_add(1));
}

std::string QuoteName(std::u16string_view name) {
    return "\"" + qx::text::ToUtf8(name) + "\"";
}

}  // namespace

// A reader copy: a private in-memory database and which tables it holds.
struct Cldapcltcache::Snapshot {
    CQXSQL db;
    bool loaded[kCltCacheTableCount] = {};
};

const char16_t* CltCacheTableName(int table) {
    return ValidTable(table) ? kTables[table] : nullptr;
}

// A failed open is not reported here. It shows at the next Load or Refresh, where CopyTableLocked
// finds the copy unconnected and returns kCltCacheSqlError.
Cldapcltcache::Cldapcltcache() : copy_(std::make_unique<CQXSQL>()) {
    (void)copy_->InitMemory(NextName());
}

Cldapcltcache::~Cldapcltcache() = default;

bool Cldapcltcache::IsLoaded(int table) const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return ValidTable(table) && loaded_[table];
}

unsigned Cldapcltcache::Load(CQXSQLStmt* stmt, bool server_mode) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    // The number moves while mu_ is held alone and before the copy changes. A search that sees the
    // new number goes to RenewReader, which waits on mu_ until the change is done, so it cannot
    // copy a half-loaded master. A change that fails makes the readers renew as well.
    generation_.fetch_add(1, std::memory_order_release);
    server_mode_ = server_mode;
    unsigned first = 0;
    for (int t = 0; t < kCltCacheTableCount; ++t) {
        unsigned rc = CopyTableLocked(t, stmt);
        // A failure does not end the loop: if the tables answer 0, 2, 0, 0, 0, Load returns 2 and
        // the other four are loaded.
        if (first == 0) first = rc;
    }
    return first;
}

unsigned Cldapcltcache::Refresh(int table, CQXSQLStmt* stmt) {
    if (!ValidTable(table)) return kCltCacheBadTable;
    std::unique_lock<std::shared_mutex> lock(mu_);
    generation_.fetch_add(1, std::memory_order_release);
    return CopyTableLocked(table, stmt);
}

// Drops and rebuilds the copy of "table" with the database's columns (text
// compared without regard to case, as in the database), then copies its rows.
unsigned Cldapcltcache::CopyTableLocked(int table, CQXSQLStmt* stmt) {
    // The caller must hold mu_ alone. This return and the next one come before the DROP, so the
    // rows and the loaded flag of an earlier load stay as they were.
    if (stmt == nullptr || !stmt->IsValid() || !copy_->IsConnected()) return kCltCacheSqlError;
    const char16_t* name = kTables[table];
    CQXSQLTable info(stmt->GetConnection());
    if (info.Init(name) != 0) return kCltCacheSqlError;

    // An integer column CustID becomes "CustID" INTEGER and a text column Name becomes "Name" TEXT
    // COLLATE NOCASE. No primary key is declared, so the copy does not refuse duplicate keys.
    // Dropping a table in SQLite drops its indexes too, which frees the index names (KWASDN_ix0,
    // KWASDN_ix1 and on) for the rebuild.
    std::string ddl = "DROP TABLE IF EXISTS " + QuoteName(name) + "; CREATE TABLE " + QuoteName(name) + " (";
    CQXSQLStmt::CAttrList columns;
    for (int i = 0; i < info.ColumnCount(); ++i) {
        const auto& col = info.ColumnAt(i);
        const bool integer = col.type == kSqlTypeInteger || col.type == kSqlTypeSmallInt;
        if (i) ddl += ", ";
        ddl += QuoteName(info.ColumnName(i));
        ddl += integer ? " INTEGER" : col.type == kSqlTypeBinary ? " BLOB" : " TEXT COLLATE NOCASE";
        columns.Pushback(info.ColumnName(i).c_str());
    }
    ddl += ");";
    // Searches name any column of these small tables: every column gets an index.
    for (int i = 0; i < info.ColumnCount(); ++i)
        ddl += " CREATE INDEX " + QuoteName(std::u16string(name) + u"_ix" + qx::text::FormatInt(i)) + " ON " +
               QuoteName(name) + " (" + QuoteName(info.ColumnName(i)) + ");";
    {
        CQXSQLStmt w(copy_.get(), true, 0);
        if (!w.IsValid() || w.Exec(ddl) != 0) return kCltCacheSqlError;
    }
    // The table is now new and empty. The flag stays false until the rows are in, so after a
    // failure below searches get kCltCacheNotLoaded and not a false "no match".
    loaded_[table] = false;

    CQXSQLResultStr rows;
    long rc = stmt->Search(name, columns, nullptr, rows, nullptr);
    // An empty source table is no failure: the loop below runs zero times and the table counts as
    // loaded with no rows.
    if (rc != 0 && rc != QXldap_SQL_eNoData) return kCltCacheSqlError;
    // The inserts of one table end together: Transact(0) after the last row, Transact(1) when an
    // insert is refused.
    CQXSQLStmt w(copy_.get(), false, 0);
    for (; rc == 0; rc = rows.NextRow()) {
        CQXSQLStmt::CAttrValueList values;
        for (int i = 0; i < columns.Count(); ++i) {
            std::u16string v;
            long got = rows.GetDataStr(i, v);
            // A null pointer stands for SQL NULL, which keeps it apart from an empty text.
            values.Pushback(columns.At(i).c_str(), got == QXldap_SQL_eNullData ? nullptr : v.c_str());
        }
        if (w.Insert(name, values, nullptr) != 0) {
            w.Transact(1);
            return kCltCacheSqlError;
        }
    }
    if (w.Transact(0) != 0) return kCltCacheSqlError;
    loaded_[table] = true;
    return kCltCacheOk;
}

// Threads start at readers of their own, so that searches on different threads
// rarely meet; a busy reader is passed over.
Cldapcltcache::Reader& Cldapcltcache::TakeReader(std::unique_lock<std::mutex>& hold) {
    static std::atomic<unsigned> next_home{0};
    // The thread's number is fixed at its first search. With 16 readers, number 17 starts at
    // reader 1 and tries 2 to 15 and then 0.
    thread_local const unsigned home = next_home.fetch_add(1, std::memory_order_relaxed);
    for (unsigned i = 0; i < kCltCacheReaders; ++i) {
        Reader& r = readers_[(home + i) % kCltCacheReaders];
        std::unique_lock<std::mutex> lock(r.mu, std::try_to_lock);
        if (lock.owns_lock()) {
            hold = std::move(lock);
            return r;
        }
    }
    // With all readers busy, the thread blocks on its home reader. The lock goes out through
    // "hold" and so lasts until the caller lets go.
    Reader& r = readers_[home % kCltCacheReaders];
    hold = std::unique_lock<std::mutex>(r.mu);
    return r;
}

bool Cldapcltcache::RenewReader(Reader& r) {
    // The caller already holds r.mu, so the order is reader lock first, then mu_. Writers take mu_
    // and no reader lock, so the two cannot wait for each other in a circle.
    std::shared_lock<std::shared_mutex> lock(mu_);  // no change runs while copying
    auto snap = std::make_shared<Snapshot>();
    // A failure leaves the reader's old copy and old generation in place, so the next search on it
    // tries again.
    if (snap->db.InitMemory(NextName()) != 0 || snap->db.CopyFrom(*copy_) != 0) return false;
    for (int t = 0; t < kCltCacheTableCount; ++t) snap->loaded[t] = loaded_[t];
    // Changes bump the number under mu_ held alone, so under this shared lock it belongs exactly
    // to the contents just copied.
    r.generation = generation_.load(std::memory_order_acquire);
    r.snap = std::move(snap);  // a result still reading the old copy keeps it
    return true;
}

unsigned Cldapcltcache::Search(int table, const char* condition, const CQXSQLStmt::CAttrList& columns,
                               CQXLdapCacheResult& result) {
    if (!ValidTable(table)) return kCltCacheBadTable;
    std::unique_lock<std::mutex> hold;
    Reader& r = TakeReader(hold);
    // Checked after the reader is locked, since a thread that waited for it may find it renewed or
    // outdated. A reader has no copy until its first search.
    if (!r.snap || r.generation != generation_.load(std::memory_order_acquire)) {
        if (!RenewReader(r)) return kCltCacheSqlError;
    }
    std::shared_ptr<Snapshot> snap = r.snap;
    if (!snap->loaded[table]) return kCltCacheNotLoaded;
    // A null and an empty condition both mean no filter.
    std::u16string where = condition ? qx::text::FromUtf8(condition) : std::u16string();
    CQXSQLStmt st(&snap->db, true, 0);
    long rc = st.Search(kTables[table], columns, where.empty() ? nullptr : where.c_str(), result, nullptr);
    result.copy_ = snap;
    if (rc == 0) return kCltCacheOk;
    return rc == QXldap_SQL_eNoData ? kCltCacheNoMatch : kCltCacheSqlError;
}

unsigned Cldapcltcache::Add(int table, const CQXSQLStmt::CAttrValueList& values) {
    if (!ValidTable(table)) return kCltCacheBadTable;
    std::unique_lock<std::shared_mutex> lock(mu_);
    generation_.fetch_add(1, std::memory_order_release);
    if (!loaded_[table]) return kCltCacheNotLoaded;
    CQXSQLStmt st(copy_.get(), true, 0);
    return st.Insert(kTables[table], values, nullptr) == 0 ? kCltCacheOk : kCltCacheSqlError;
}

unsigned Cldapcltcache::Update(int table, const CQXSQLStmt::CAttrValueList& values,
                               const CQXSQLStmt::CAttrValueList& keys) {
    if (!ValidTable(table)) return kCltCacheBadTable;
    std::unique_lock<std::shared_mutex> lock(mu_);
    generation_.fetch_add(1, std::memory_order_release);
    if (!loaded_[table]) return kCltCacheNotLoaded;
    CQXSQLStmt st(copy_.get(), true, 0);
    long rows = 0;
    // Modify takes the keys before the values, the reverse of this method's own parameters.
    long rc = st.Modify(kTables[table], keys, values, rows, nullptr);
    if (rc == 0) return kCltCacheOk;
    return rc == QXldap_SQL_eNotFound ? kCltCacheNoRow : kCltCacheSqlError;
}

unsigned Cldapcltcache::Delete(int table, const CQXSQLStmt::CAttrValueList& keys, long& rows) {
    // Cleared first, so that the early returns also report 0 rows.
    rows = 0;
    if (!ValidTable(table)) return kCltCacheBadTable;
    std::unique_lock<std::shared_mutex> lock(mu_);
    generation_.fetch_add(1, std::memory_order_release);
    if (!loaded_[table]) return kCltCacheNotLoaded;
    CQXSQLStmt st(copy_.get(), true, 0);
    long rc = st.Delete(kTables[table], keys, rows, nullptr);
    if (rc == 0) return kCltCacheOk;
    return rc == QXldap_SQL_eNotFound ? kCltCacheNoRow : kCltCacheSqlError;
}
