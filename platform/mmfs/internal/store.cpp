/*
 * Opens and creates volume databases and runs the service's SQL on them through reusable
 * statements and write transactions, with a counter that can make a chosen store step fail.
 * OpenVolume shares one connection per volume through a process-wide table. Stmt borrows a
 * prepared statement from the volume's cache, so it has to end before the Volume does. WriteTx
 * groups changes and rolls them back unless Commit succeeds. SQLite errors from preparing,
 * stepping and executing are turned into service codes and thrown as MmfsError.
 */
#include "platform/mmfs/internal/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "platform/base/root.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"

namespace qx::mmfs::internal {
namespace {

// File numbers are never reused (AUTOINCREMENT): an id kept by the directory
// must not come to name another file.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS files(num INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL,"
    " category INTEGER NOT NULL, state INTEGER NOT NULL, version INTEGER NOT NULL, created INTEGER NOT NULL, "
    "changed INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL, cab_info BLOB);"
    "CREATE TABLE IF NOT EXISTS records(file INTEGER NOT NULL, pos INTEGER NOT NULL, type INTEGER NOT NULL,"
    " subtype INTEGER NOT NULL, length INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(file, pos))"
    " WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS entries(id INTEGER PRIMARY KEY, cabinet INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE, file INTEGER NOT NULL, category INTEGER NOT NULL,"
    " info BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS entries_by_name ON entries(cabinet, name);"
    "CREATE INDEX IF NOT EXISTS entries_by_cabinet ON entries(cabinet);"
    "CREATE INDEX IF NOT EXISTS entries_by_file ON entries(file);";

std::atomic<unsigned> g_fail_countdown{0};
std::atomic<bool> g_fault_hit{false};

struct Table {
    std::mutex mu;
    std::map<std::uint16_t, std::shared_ptr<Volume>> open;
    pid_t pid = 0;
    std::string root;
};
Table& Volumes() {
    static Table* t = new Table;  // outlives every static destructor that may still call in
    return *t;
}

// Extended codes keep the primary code in the low byte: SQLITE_IOERR_READ is 266, and 266 & 0xFF
// is 10, SQLITE_IOERR. SQLITE_BUSY falls to the default KWosa_eIO, which the retry in OpenDb
// relies on.
int CodeOfSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_FULL:
            return KWosa_eDISK_FULL;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_MISMATCH:
        case SQLITE_SCHEMA:
        case SQLITE_ERROR:  // a schema that is not ours
            return KWosa_eCORRUPT;
        default:
            return KWosa_eIO;
    }
}

[[noreturn]] void FailSqlite(sqlite3* db, int rc, const char* what) {
    Fail(CodeOfSqlite(rc), std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

void Exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) FailSqlite(db, rc, sql);
}

sqlite3* OpenDb(const std::string& path, bool create) {
    // O_EXCL lets one of several creators win. The empty file left by it is a valid empty database
    // for SQLite to open.
    if (create) {
        // Made by us first so the file is the service user's alone.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            Fail(errno == EEXIST ? KWosa_eDUPLICATE_NAME : KWosa_eIO, path + ": " + std::strerror(errno));
        ::close(fd);
    } else if (::access(path.c_str(), F_OK) != 0) {
        Fail(KWosa_eNO_VOLUME, path);
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        Fail(KWosa_eIO, "cannot open " + path);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    try {
        // A fresh file switched to WAL by several processes at once can be
        // refused as busy without the busy handler being asked: retried here.
        auto started = std::chrono::steady_clock::now();
        for (;;) {
            try {
                Exec(db, "PRAGMA journal_mode=WAL");
                Exec(db, "PRAGMA synchronous=NORMAL");
                // Large mailboxes stay quick to look up. (No memory mapping: a
                // volume file cut short under a mapping would end the process.)
                Exec(db, "PRAGMA cache_size=-16384");
                break;
            } catch (const MmfsError& e) {
                if (e.code != KWosa_eIO ||
                    std::chrono::steady_clock::now() - started > std::chrono::milliseconds(kBusyTimeoutMs)) {
                    throw;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return db;
}

}  // namespace

void Fail(int code, std::string text) {
    throw MmfsError{code, std::move(text)};
}

bool FaultHere() {
    unsigned n = g_fail_countdown.load();
    while (n != 0) {
        // A failed exchange reloads n, so threads racing here each use up one count. With 3 armed,
        // two steps pass as 3 becomes 2 and then 1, and the third fails and leaves 0, which is
        // off.
        if (g_fail_countdown.compare_exchange_weak(n, n - 1)) {
            if (n == 1) {
                g_fault_hit = true;
                return true;
            }
            return false;
        }
    }
    return false;
}

Volume::~Volume() {
    // Cached statements are finalized first, because sqlite3_close_v2 keeps the connection alive
    // while a statement remains.
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.st);
    sqlite3_close_v2(db_);
}

std::shared_ptr<Volume> OpenVolume(std::uint16_t number) {
    if (number == 0) Fail(KWosa_eNO_VOLUME, "volume 0");
    Table& t = Volumes();
    // The lock is held through opening and checking, so two threads asking for one volume cannot
    // open it twice.
    std::lock_guard<std::mutex> g(t.mu);
    std::string root = qx::RootDir().string();
    if (t.pid != ::getpid() || t.root != root) {
        // Connections are never carried across fork() nor to another root: a
        // child forgets the parent's (never closing them under its feet).
        if (t.pid != ::getpid()) {
            // The extra shared_ptr keeps the use count above zero, so the clear below does not run
            // ~Volume in the child.
            for (auto& [n, v] : t.open) new std::shared_ptr<Volume>(v);  // leaked on purpose
        }
        t.open.clear();
        t.pid = ::getpid();
        t.root = root;
    }
    auto it = t.open.find(number);
    if (it != t.open.end()) return it->second;
    sqlite3* db = OpenDb(VolumeDbPath(number).string(), false);
    auto v = std::make_shared<Volume>(number, db);
    {
        // A volume enters the table only after both checks, so a refused one is tried afresh next
        // time. A copy of vol1.db under the name vol2.db holds 1 and is refused.
        Stmt fmt(*v, "SELECT value FROM meta WHERE key='format'");
        if (!fmt.Step() || fmt.Int(0) != 1) Fail(KWosa_eCORRUPT, "not a volume database");
        Stmt vol(*v, "SELECT value FROM meta WHERE key='volume'");
        if (!vol.Step() || vol.Int(0) != number) Fail(KWosa_eCORRUPT, "volume number differs");
    }
    t.open[number] = v;
    return v;
}

bool CreateVolumeDb(std::uint16_t number) {
    std::error_code ec;
    // A folder made here is the service user's alone; one that exists keeps its mode.
    if (std::filesystem::create_directories(VolumeDbPath(number).parent_path(), ec)) {
        std::filesystem::permissions(VolumeDbPath(number).parent_path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
    sqlite3* db = nullptr;
    try {
        db = OpenDb(VolumeDbPath(number).string(), true);
    } catch (const MmfsError& e) {
        if (e.code == KWosa_eDUPLICATE_NAME) return false;
        throw;
    }
    Volume v(number, db);
    // Declared after v, so on a throw the rollback runs while the connection is still open. The
    // schema has to exist before the statements below are prepared.
    WriteTx tx(v);
    Exec(db, kSchema);
    Stmt meta(v, "INSERT INTO meta VALUES('format', 1), ('volume', ?), ('quota', 0), ('used_bytes', 0)");
    meta.Bind(1, number).Run();
    // The root cabinet "_F<N>" is file 1.
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    info.fid = {number, 1, 0};
    std::u16string name = u"_F" + qx::text::U16(std::to_string(number));
    std::memcpy(info.name, name.data(), name.size() * 2);
    std::int64_t now = ::time(nullptr);
    info.creationTime = static_cast<std::uint32_t>(now);
    // In column order: num 1 to match kRootCabinet, kind 1, category 0, state 1, version 1, both
    // times now, bytes 0.
    Stmt root(v, "INSERT INTO files VALUES(1, 1, 0, 1, 1, ?, ?, 0, ?)");
    root.Bind(1, now).Bind(2, now).BindBlob(3, &info, sizeof info).Run();
    tx.Commit();
    return true;
}

// Three cases: a free cached statement is borrowed; a first use prepares one and leaves it in the
// cache; while the cached one is busy, as when the same SQL is nested, a private statement is
// prepared and finalized by the destructor. Pointers to unordered_map elements survive rehashing,
// so cached_ stays valid as the cache grows.
Stmt::Stmt(Volume& v, const char* sql) {
    auto [it, fresh] = v.cache().try_emplace(sql);
    if (!fresh && it->second.st && !it->second.busy) {
        cached_ = &it->second;
        st_ = cached_->st;
    } else {
        int rc = sqlite3_prepare_v2(v.db(), sql, -1, &st_, nullptr);
        if (rc != SQLITE_OK) {
            if (fresh) v.cache().erase(it);
            FailSqlite(v.db(), rc, sql);
        }
        if (!it->second.st) {
            it->second.st = st_;
            cached_ = &it->second;
        }
    }
    if (cached_) cached_->busy = true;
    write_ = !sqlite3_stmt_readonly(st_);
}

Stmt::~Stmt() {
    if (cached_) {
        // Resetting ends the statement's hold on the database, and clearing the bindings keeps old
        // values from the next borrower.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        cached_->busy = false;
    } else {
        sqlite3_finalize(st_);
    }
}

Stmt& Stmt::Bind(int i, std::int64_t value) {
    sqlite3_bind_int64(st_, i, value);
    return *this;
}

Stmt& Stmt::Bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so it may be a temporary. Parameters count from
    // 1, result columns from 0.
    sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::BindBlob(int i, const void* data, std::size_t n) {
    // A zero-length blob still binds as a blob, never as NULL.
    static const char kEmpty = 0;
    sqlite3_bind_blob64(st_, i, n ? data : &kEmpty, n, SQLITE_TRANSIENT);
    return *this;
}

bool Stmt::Step() {
    // Checked before sqlite3_step, so an injected failure changes nothing; read-only statements do
    // not use up the count.
    if (write_ && FaultHere()) Fail(KWosa_eIO, "injected store failure");
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    FailSqlite(sqlite3_db_handle(st_), rc, sqlite3_sql(st_));
}

std::int64_t Stmt::Int(int col) const {
    return sqlite3_column_int64(st_, col);
}

std::string Stmt::Text(int col) const {
    const unsigned char* p = sqlite3_column_text(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, col)) : std::string();
}

const void* Stmt::Blob(int col, std::size_t* n) const {
    int type = sqlite3_column_type(st_, col);
    if (type != SQLITE_BLOB && type != SQLITE_TEXT) Fail(KWosa_eCORRUPT, "a stored value is not a blob");
    const void* p = sqlite3_column_blob(st_, col);
    *n = static_cast<std::size_t>(sqlite3_column_bytes(st_, col));
    static const char kEmpty = 0;
    // SQLite gives a null pointer for a zero-length blob. Data from SQLite lasts only until the
    // statement is stepped, reset or ended.
    return p ? p : &kEmpty;
}

void Stmt::Reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
}

WriteTx::WriteTx(Volume& v) : v_(v) {
    if (FaultHere()) Fail(KWosa_eIO, "injected store failure");
    // IMMEDIATE takes the write lock at the start, so a transaction that reads first cannot be
    // refused as busy later when it begins to write.
    Exec(v.db(), "BEGIN IMMEDIATE");
    open_ = true;
}

WriteTx::~WriteTx() {
    // The result is ignored, as a destructor may run during unwinding and SQLite may already have
    // rolled back by itself.
    if (open_) sqlite3_exec(v_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTx::Commit() {
    if (FaultHere()) Fail(KWosa_eIO, "injected store failure");
    Exec(v_.db(), "COMMIT");
    // Cleared only after COMMIT succeeded; on a throw the destructor rolls back.
    open_ = false;
}

std::int64_t GetMeta(Volume& v, const char* key) {
    Stmt s(v, "SELECT value FROM meta WHERE key=?");
    s.Bind(1, key);
    if (!s.Step()) Fail(KWosa_eCORRUPT, std::string("meta value missing: ") + key);
    return s.Int(0);
}

void SetMeta(Volume& v, const char* key, std::int64_t value) {
    Stmt s(v, "INSERT INTO meta VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    s.Bind(1, key).Bind(2, value).Run();
}

}  // namespace qx::mmfs::internal

namespace qx::mmfs {

std::filesystem::path VolumeDbPath(std::uint16_t volume) {
    return qx::RootPath("mmfs") / ("vol" + std::to_string(volume) + ".db");
}

std::filesystem::path VolumeLockPath(std::uint16_t volume) {
    return qx::RootPath("mmfs") / ("vol" + std::to_string(volume) + ".lock");
}

void CloseAllVolumes() {
    auto& t = internal::Volumes();
    std::lock_guard<std::mutex> g(t.mu);
    // This drops the table's references; a volume still held elsewhere closes when its last holder
    // lets go.
    t.open.clear();
}

namespace testing {
void FailStoreStep(unsigned n) {
    // Cleared before arming, so that a hit right after arming is not wiped.
    internal::g_fault_hit = false;
    internal::g_fail_countdown = n;
}
bool InjectedFaultHit() {
    return internal::g_fault_hit.exchange(false);
}
}  // namespace testing

}  // namespace qx::mmfs
