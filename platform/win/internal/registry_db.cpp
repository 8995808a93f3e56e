#include "platform/win/internal/registry_db.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/base/durable_file.h"
#include "platform/base/root.h"
#include "platform/text/text.h"

namespace qx::win::internal {
namespace {

// Key ids are never reused (AUTOINCREMENT): a handle of a deleted key must not
// come to name a new key of the same place.
std::mutex g_mu;
thread_local std::string t_last_error;

struct ConnState {
    RegConn conn;
    std::string path;
    pid_t pid = 0;
};
ConnState g_state;

// The connection is never carried across fork(): the child opens its own, and
// the lock is held over fork so the child never inherits it taken.
void AtforkPrepare() {
    g_mu.lock();
}
void AtforkParent() {
    g_mu.unlock();
}
void AtforkChild() {
    g_mu.unlock();
}
std::once_flag g_atfork_once;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS reg_meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS reg_keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, folded TEXT NOT NULL, UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS reg_values(id INTEGER PRIMARY KEY,"
    " key_id INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(key_id, folded));"
    "CREATE TABLE IF NOT EXISTS reg_classes(key_id INTEGER PRIMARY KEY"
    " REFERENCES reg_keys(id) ON DELETE CASCADE, class TEXT NOT NULL);"
    "INSERT OR IGNORE INTO reg_keys VALUES(1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'), (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    " (4, 0, 'HKEY_USERS', 'HKEY_USERS');"
    "INSERT OR IGNORE INTO reg_meta VALUES('format', 'qxreg 1');";

constexpr const char* kJournalSizeLimitPragma = "PRAGMA journal_size_limit=4194304";  // 4 MiB

LSTATUS StatusOfSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_ERROR:  // a schema that is not ours
        case SQLITE_MISMATCH:
        case SQLITE_SCHEMA:
            return ERROR_REGISTRY_CORRUPT;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

int BusyWait(void*, int tries) {
    if (tries * kRegBusyPollMs >= kRegBusyTimeoutMs) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRegBusyPollMs));
    return 1;
}

// Returns true when "db" holds our schema in WAL mode; false for a file that
// has no tables yet. Throws ERROR_REGISTRY_CORRUPT for another format.
bool SchemaReady(sqlite3* db, const std::string& path) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT value FROM reg_meta WHERE name='format'", -1, &raw, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        // "no such table": a fresh file, or one another process is creating
        // now; any other failure (not a database, I/O) is the store's error.
        if ((rc & 0xFF) != SQLITE_ERROR) ThrowSqlite(db, rc, "registry schema");
        // (CreateSchema refuses a file that holds tables of something else.)
        return false;
    }
    rc = sqlite3_step(raw);
    std::string format = rc == SQLITE_ROW && sqlite3_column_text(raw, 0)
                             ? reinterpret_cast<const char*>(sqlite3_column_text(raw, 0))
                             : std::string();
    sqlite3_finalize(raw);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) ThrowSqlite(db, rc, "registry schema");
    if (format != "qxreg 1")
        ThrowRegError(ERROR_REGISTRY_CORRUPT, path + " holds another format of registry");
    Stmt mode(db, "PRAGMA journal_mode");
    if (mode.Step() && mode.Text(0) == "wal") return true;
    return false;  // made by an older writer that stopped before switching to WAL
}

// Creates the schema and switches the file to WAL, under the write lock.
void CreateSchema(sqlite3* db, const std::string& path) {
    // While several processes make a fresh file at once, switching it to WAL
    // and creating the schema can be refused as busy without the busy handler
    // being asked: those steps are retried here for as long.
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        try {
            {
                Stmt wal(db, "PRAGMA journal_mode=WAL");
                wal.Step();
            }
            WriteTx tx(db);
            Stmt others(db,
                        "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT IN"
                        " ('reg_meta', 'reg_keys', 'reg_values', 'reg_classes', 'sqlite_sequence')");
            if (others.Step() && others.Int(0) != 0) {
                ThrowRegError(ERROR_REGISTRY_CORRUPT, path + " holds tables of something else");
            }
            Exec(db, kSchema);
            Stmt fmt(db, "SELECT value FROM reg_meta WHERE name='format'");
            if (!fmt.Step() || fmt.Text(0) != "qxreg 1") {
                ThrowRegError(ERROR_REGISTRY_CORRUPT, path + " holds another format of registry");
            }
            tx.Commit();
            return;
        } catch (const RegDbError& e) {
            bool busy = (e.sqlite_rc & 0xFF) == SQLITE_BUSY || (e.sqlite_rc & 0xFF) == SQLITE_LOCKED;
            if (!busy ||
                std::chrono::steady_clock::now() - started > std::chrono::milliseconds(kRegBusyTimeoutMs)) {
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// A registry made before key classes were kept gets their table: one read
// when it is there, a short write transaction once when it is not.
void AddClassTable(sqlite3* db) {
    {
        Stmt has(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='reg_classes'");
        if (has.Step() && has.Int(0) != 0) return;
    }
    WriteTx tx(db);
    Exec(db,
         "CREATE TABLE IF NOT EXISTS reg_classes(key_id INTEGER PRIMARY KEY"
         " REFERENCES reg_keys(id) ON DELETE CASCADE, class TEXT NOT NULL)");
    tx.Commit();
}

void OpenFresh(ConnState& st, const std::string& path) {
    const bool same_file = st.path == path;
    // Created by us first so the file is the service user's alone (0600): the
    // registry may hold settings that only the service may read.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        ThrowRegError(ERROR_REGISTRY_IO_FAILED, "cannot open " + path + ": " + std::strerror(errno));
    }
    ::close(fd);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        ThrowRegError(ERROR_REGISTRY_IO_FAILED, text);
    }
    sqlite3_extended_result_codes(db, 1);
    // SQLite's own busy wait backs off to 100 ms between tries, which loses
    // every race against a writer that takes the lock again at once; this one
    // tries every kRegBusyPollMs until kRegBusyTimeoutMs.
    sqlite3_busy_handler(db, BusyWait, nullptr);
    try {
        Exec(db, "PRAGMA foreign_keys=ON");
        // A commit must survive a power loss: FULL syncs the WAL at every
        // commit (NORMAL could roll back a setting a caller saw committed).
        Exec(db, "PRAGMA synchronous=FULL");
        // A large import must not leave a WAL of its size behind.
        Exec(db, kJournalSizeLimitPragma);
        // A registry that is there already is checked with a read, which never
        // waits for a writer in WAL mode; only a file without the schema (a
        // fresh one) takes the write lock to create it.
        if (!SchemaReady(db, path)) CreateSchema(db, path);
        AddClassTable(db);
        // A new registry's name in the root survives a power loss with it.
        if (created) {
            if (qx::Status synced = qx::SyncFolderOf(path); !synced.ok())
                ThrowRegError(ERROR_REGISTRY_IO_FAILED, synced.message());
        }
    } catch (const RegDbError& e) {
        if (e.status == ERROR_REGISTRY_CORRUPT) t_last_error = path + " is not a registry: " + t_last_error;
        sqlite3_close(db);
        throw;
    }
    st.conn.db = db;
    st.conn.root_enum = EnumCache{};  // a new connection starts its change count afresh
    st.path = path;
    st.pid = ::getpid();
    // Handles name rows of one file: they stay good in a forked child, which
    // reopens the same file, and go bad when another root's file is opened.
    if (!same_file || st.conn.generation == 0) ++st.conn.generation;
}

}  // namespace

void SetLastErrorText(std::string text) {
    t_last_error = std::move(text);
}

[[noreturn]] void ThrowRegError(LSTATUS status, const std::string& text) {
    t_last_error = text;
    throw RegDbError{status};
}

[[noreturn]] void ThrowSqlite(sqlite3* db, int rc, const char* what) {
    t_last_error = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    throw RegDbError{StatusOfSqlite(rc), rc};
}

Stmt::Stmt(sqlite3* db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(db, rc, "registry statement");
}

Stmt::Stmt(RegConn& conn, const char* sql) : db_(conn.db), cached_(true) {
    for (const auto& [key, stmt] : conn.prepared) {
        if (key == sql) {
            stmt_ = stmt;
            return;
        }
    }
    int rc = sqlite3_prepare_v3(conn.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(conn.db, rc, "registry statement");
    conn.prepared.emplace_back(sql, stmt_);
}

Stmt::~Stmt() {
    if (cached_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

Stmt& Stmt::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Stmt& Stmt::Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::BindBlob(int index, const void* data, std::size_t bytes) {
    static const char kEmpty = 0;  // a zero-length blob, never NULL
    sqlite3_bind_blob(stmt_, index, bytes ? data : &kEmpty, static_cast<int>(bytes), SQLITE_TRANSIENT);
    return *this;
}

bool Stmt::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    ThrowSqlite(db_, rc, "registry access");
}

void Stmt::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Stmt::Int(int col) {
    return sqlite3_column_int64(stmt_, col);
}

std::string Stmt::Text(int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

std::vector<BYTE> Stmt::Blob(int col) {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}

void Exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        t_last_error = std::string("registry: ") + (err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        throw RegDbError{StatusOfSqlite(rc), rc};
    }
}

WriteTx::WriteTx(sqlite3* db) : db_(db) {
    Exec(db, "BEGIN IMMEDIATE");
}

WriteTx::~WriteTx() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTx::Commit() {
    Exec(db_, "COMMIT");
    done_ = true;
}

RegDbLock::RegDbLock() {
    std::call_once(g_atfork_once, [] { pthread_atfork(AtforkPrepare, AtforkParent, AtforkChild); });
    g_mu.lock();
}

RegDbLock::~RegDbLock() {
    g_mu.unlock();
}

RegConn& RegDbLock::Open() {
    std::string path = qx::RootPath("registry.db").string();
    if (g_state.conn.db && g_state.pid != ::getpid()) {
        // Inherited from the parent: never used nor closed here (closing could
        // disturb the parent's locks); a fresh connection replaces it.
        g_state.conn.db = nullptr;
        g_state.conn.prepared.clear();
    }
    if (g_state.conn.db && g_state.path != path) {
        for (const auto& entry : g_state.conn.prepared) sqlite3_finalize(entry.second);
        g_state.conn.prepared.clear();
        sqlite3_close_v2(g_state.conn.db);
        g_state.conn.db = nullptr;
    }
    if (!g_state.conn.db) OpenFresh(g_state, path);
    return g_state.conn;
}

std::string FoldName(std::u16string_view name) {
    return qx::text::ToUtf8(qx::text::ToUpper(name));
}

}  // namespace qx::win::internal

namespace qx::reg {
std::string LastErrorText() {
    return qx::win::internal::t_last_error;
}
}  // namespace qx::reg
