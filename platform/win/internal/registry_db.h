// Private to platform/win: the registry's SQLite connection, its schema and the
// statement helpers that the registry calls share. Failures inside a call are
// thrown as RegDbError and turned into the call's LSTATUS at its entry point,
// so a half-done change is always rolled back by its transaction.
//
// Thread-safety: RegDbRun serialises every call of the process on one lock and
// one connection; a child process after fork() opens a connection of its own.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/registry.h"
#include "platform/win/win_types.h"

namespace qx::win::internal {

// Fixed row ids of the four roots in registry.db. DO NOT RENUMBER.
inline constexpr std::int64_t kRootClassesId = 1;
inline constexpr std::int64_t kRootCurrentUserId = 2;
inline constexpr std::int64_t kRootLocalMachineId = 3;
inline constexpr std::int64_t kRootUsersId = 4;

// Waits this long for another process's write before a call fails.
inline constexpr int kRegBusyTimeoutMs = 10000;
// While busy, a connection asks again this often: short enough to take the
// lock in the pause an import leaves between its batches.
inline constexpr int kRegBusyPollMs = 1;
// The pause an import leaves between two batches for other writers.
inline constexpr int kRegImportPauseMs = 5;

struct RegDbError {
    LSTATUS status;
    int sqlite_rc = 0;  // the SQLite result behind it, when there is one
};

// Throws RegDbError with "status" after recording "text" as the thread's last error text.
[[noreturn]] void ThrowRegError(LSTATUS status, const std::string& text);
// Throws the registry status for SQLite result "rc" of "db".
[[noreturn]] void ThrowSqlite(sqlite3* db, int rc, const char* what);
void SetLastErrorText(std::string text);

struct RegConn;

class Stmt {
  public:
    Stmt(sqlite3* db, const char* sql);
    // A statement kept prepared by "conn" for its life: "sql" must be a string
    // literal (its address is the key). Only reset, never finalized, here.
    Stmt(RegConn& conn, const char* sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Bind(int index, std::int64_t value);
    Stmt& Bind(int index, std::string_view text);
    Stmt& BindBlob(int index, const void* data, std::size_t bytes);
    // Returns true for a row, false when done; throws on error.
    bool Step();
    void Reset();
    std::int64_t Int(int col);
    std::string Text(int col);
    std::vector<BYTE> Blob(int col);

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool cached_ = false;
};

// Runs "sql" (no rows expected); throws on error.
void Exec(sqlite3* db, const char* sql);

// A write transaction (BEGIN IMMEDIATE, so two writers queue instead of dead-locking).
class WriteTx {
  public:
    explicit WriteTx(sqlite3* db);
    ~WriteTx();
    void Commit();

  private:
    sqlite3* db_;
    bool done_ = false;
};

// The ordered subkey names and value ids of one key, read once and kept while
// nothing changed (the connection's change count and the file's data version),
// so walking the indexes 0..n-1 costs one query instead of one OFFSET scan per
// index. Each open handle has its own, so walks of several keys at once (a
// tree walk) do not evict each other. Guarded by the registry lock.
struct EnumCache {
    std::int64_t key = -1;
    std::int64_t changes = -1;
    std::int64_t data_version = -1;
    std::vector<std::string> names;       // subkeys, in enumeration order
    std::vector<std::int64_t> value_ids;  // values, in enumeration order
    bool has_names = false, has_values = false;
};

// The open connection. "generation" changes whenever the connection is reopened
// (another root, another process), which invalidates handles of the old one.
struct RegConn {
    sqlite3* db = nullptr;
    std::uint64_t generation = 0;
    EnumCache root_enum;  // for the predefined roots, which have no handle object
    // Statements of the hot paths (walks, value writes), prepared once.
    std::vector<std::pair<const char*, sqlite3_stmt*>> prepared;
};

// Locks the registry, opens the connection when needed and calls fn(conn).
// Returns what fn returns, or the status of a RegDbError it (or the open) threw.
template <typename Fn>
LSTATUS RegDbRun(Fn&& fn);

// Not for direct use: the lock and open behind RegDbRun.
class RegDbLock {
  public:
    RegDbLock();
    ~RegDbLock();
    RegConn& Open();  // throws RegDbError
};

template <typename Fn>
LSTATUS RegDbRun(Fn&& fn) {
    RegDbLock lock;
    try {
        SetLastErrorText({});
        return fn(lock.Open());
    } catch (const RegDbError& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Case folding of key and value names for lookups (ASCII and Latin-1), in UTF-8.
std::string FoldName(std::u16string_view name);

// The row of a predefined root, or 0 for a key that is none. The two later
// roots (HKEY_CURRENT_CONFIG, HKEY_DYN_DATA) get a row under parent 0 the
// first time they are used; a database of an older writer stays valid.
std::int64_t RootKeyId(RegConn& conn, HKEY root);

}  // namespace qx::win::internal
