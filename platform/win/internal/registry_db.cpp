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
    "INSERT OR IGNORE INTO reg_keys VALUES(1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'), (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    " (4, 0, 'HKEY_USERS', 'HKEY_USERS');"
    "INSERT OR IGNORE INTO reg_meta VALUES('format', 'qxreg 1');";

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

void OpenFresh(ConnState& st, const std::string& path) {
    const bool same_file = st.path == path;
    // Created by us first so the file is the service user's alone (0600): the
    // registry may hold settings that only the service may read.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
    sqlite3_busy_timeout(db, kRegBusyTimeoutMs);
    try {
        Exec(db, "PRAGMA foreign_keys=ON");
        // While several processes make a fresh file at once, switching it to WAL
        // and creating the schema can be refused as busy without the busy
        // handler being asked: those steps are retried here for as long.
        auto started = std::chrono::steady_clock::now();
        for (;;) {
            try {
                {
                    Stmt wal(db, "PRAGMA journal_mode=WAL");
                    wal.Step();
                }
                Exec(db, "PRAGMA synchronous=NORMAL");
                WriteTx tx(db);
                Exec(db, kSchema);
                Stmt fmt(db, "SELECT value FROM reg_meta WHERE name='format'");
                if (!fmt.Step() || fmt.Text(0) != "qxreg 1") {
                    ThrowRegError(ERROR_REGISTRY_CORRUPT, path + " holds another format of registry");
                }
                tx.Commit();
                break;
            } catch (const RegDbError& e) {
                bool busy = (e.sqlite_rc & 0xFF) == SQLITE_BUSY || (e.sqlite_rc & 0xFF) == SQLITE_LOCKED;
                if (!busy || std::chrono::steady_clock::now() - started >
                                 std::chrono::milliseconds(kRegBusyTimeoutMs)) {
                    throw;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    } catch (const RegDbError& e) {
        if (e.status == ERROR_REGISTRY_CORRUPT) t_last_error = path + " is not a registry: " + t_last_error;
        sqlite3_close(db);
        throw;
    }
    st.conn.db = db;
    st.conn.enum_key = -1;  // a new connection starts its change count afresh
    st.conn.enum_names.clear();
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

Stmt::~Stmt() {
    sqlite3_finalize(stmt_);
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
    }
    if (g_state.conn.db && g_state.path != path) {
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
