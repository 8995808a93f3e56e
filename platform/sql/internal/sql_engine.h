// The engine boundary of the SQL classes: SQLite connections, their pool, the
// prepared-statement cache, cursors and the mapping of engine errors to the
// library's codes. Nothing outside platform/sql includes this header; a server
// engine would replace what is declared here and nothing else.
//
// Thread-safety: a Pool may be used from any thread (each shard's lock guards
// its idle list). A Connection and a Cursor belong to one lease holder at a time.
#pragma once

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sql/qxsql.h"

namespace qx::sql {

// One bound value of a statement.
struct Bind {
    const CQXSQLStmt::CAttrValueList::Item* item = nullptr;
    bool as_blob = false;  // a text value for a binary column: its hex digits decoded
};

class Connection {
  public:
    explicit Connection(sqlite3* db) : db_(db) {}
    ~Connection();
    sqlite3* db() const { return db_; }

    // Returns a prepared statement for "sql" from the cache, or a new one; the
    // caller hands it back with Release. On error returns none and sets *rc.
    sqlite3_stmt* Acquire(const std::string& sql, int* rc);
    void Release(sqlite3_stmt* stmt);

    // The columns of "table" in their order, each with its name as the schema gives
    // it and its description, read once per connection: the server never alters a
    // table while it runs, and a table that does not exist yet is read again at its
    // next use. Returns none when the table does not exist.
    using TableColumnList = std::vector<std::pair<std::u16string, CQXSQLTable::ColumnInfoRec>>;
    std::shared_ptr<const TableColumnList> TableColumns(const std::string& table);

    // Column types of "table" (lower-cased column name -> lower-cased declared
    // type), from TableColumns; empty when the table does not exist.
    const std::unordered_map<std::string, std::string>& ColumnTypes(const std::string& table);

  private:
    struct Cached {
        std::string sql;
        sqlite3_stmt* stmt;
        bool in_use;
    };
    sqlite3* db_;
    std::list<Cached> cache_;  // most recently used first
    std::unordered_map<std::string, std::shared_ptr<const TableColumnList>> table_columns_;  // by lower name
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> column_types_;
};

// The connections of one database file.
class Pool {
  public:
    // Opens the first connection. Returns 0 or 54751 (and the engine's message in *why).
    static long Open(const std::string& path, std::unique_ptr<Pool>* out, std::string* why);
    ~Pool();
    // Returns an idle connection or a new one; none when the file cannot be opened.
    std::shared_ptr<Connection> Lease();
    const std::string& path() const { return state_->path; }
    // The columns of "table" as Connection::TableColumns reads them, remembered
    // per thread for this pool, so that a lookup after the first leases no
    // connection (the server never alters a table while it runs). OUT: *columns.
    // Returns 0, QXldap_SQL_eLoginFail when no connection could be had, or
    // QXldap_SQL_eInvalidTable when the table does not exist (it is looked for
    // again next time).
    long TableColumns(const std::string& table, std::shared_ptr<const Connection::TableColumnList>* columns);

  private:
    // Idle connections wait in shards, each with its own lock: a thread takes
    // from and returns to its own shard first, so that the workers of a busy
    // server do not queue on one lock at every lease and return. At most
    // kSqlMaxIdleConnections wait in all shards together.
    static constexpr std::size_t kShards = 16;
    struct Shard {
        std::mutex mu;
        std::vector<std::unique_ptr<Connection>> idle;  // guarded by mu
    };
    struct State {
        std::string path;
        std::uint64_t serial = 0;  // tells this pool's memos from those of a pool gone before
        std::array<Shard, kShards> shards;
        std::atomic<std::size_t> idle_count{0};  // connections in all shards
    };
    // The shard of the calling thread.
    static std::size_t ShardOfThread();
    // An idle connection, from "first" and then every other shard; none when all are empty.
    static std::unique_ptr<Connection> TakeIdle(State& state, std::size_t first);
    explicit Pool(std::shared_ptr<State> s) : state_(std::move(s)) {}
    static std::unique_ptr<Connection> OpenOne(const std::string& path, std::string* why);
    std::shared_ptr<State> state_;
};

// A running SELECT.
class Cursor {
  public:
    using ColumnNames = std::vector<std::pair<std::u16string, std::u16string>>;
    // "columns" is shared read-only: one search shape's names serve all its cursors.
    Cursor(std::shared_ptr<Connection> conn, sqlite3_stmt* stmt, std::shared_ptr<const ColumnNames> columns)
        : conn_(std::move(conn)), stmt_(stmt), columns_(std::move(columns)) {}
    ~Cursor();
    // Steps to the next row: 0, 54754 at the end, or a failure code.
    long Step();
    bool on_row() const { return on_row_; }
    sqlite3_stmt* stmt() const { return stmt_; }
    sqlite3* db() const { return conn_->db(); }
    // (table, column) of each result column.
    const ColumnNames& columns() const { return *columns_; }

  private:
    std::shared_ptr<Connection> conn_;
    sqlite3_stmt* stmt_;
    std::shared_ptr<const ColumnNames> columns_;  // never null
    bool on_row_ = false;
    bool done_ = false;
};

// The library's description of a column's declared type ("VARCHAR(64) COLLATE NOCASE",
// "INTEGER", "BINARY(16)", ...).
CQXSQLTable::ColumnInfoRec DescribeType(const std::string& declared);

// A literal of a condition text, bound in its place.
struct Literal {
    enum class Kind { kText, kInt, kBlob } kind = Kind::kText;
    std::string text;  // kText, UTF-8
    long long number = 0;
    std::vector<std::uint8_t> blob;
};

// Returns "condition" with its string, blob and integer literals replaced by
// numbered parameters (?1, ?2, ...) and appends their values to "binds", so
// that conditions of one shape share one prepared statement. Comments, quoted
// names and anything else are copied unchanged. "first" is the number of the
// first parameter.
std::string ParametrizeCondition(std::string_view condition, int first, std::vector<Literal>* binds);

// True when "name" is a plain identifier ([A-Za-z_][A-Za-z0-9_]*, bounded).
bool IsIdentifier(std::u16string_view name);
// The identifier in double quotes (the engine takes it as a name only: quoted
// texts never fall back to string literals on our connections).
std::string QuoteIdentifier(std::u16string_view name);

// Maps a failed engine call to a library code and fills "err" (may be none).
// "table" names the table of a change (empty for reads); "binds" its values,
// used to find which foreign key a row broke.
long MapError(sqlite3* db, int rc, const std::string& table, const std::vector<Bind>& binds, CQXSQLErr* err);

// Decodes hexadecimal digits (an optional 0x first); false when not hex of even length.
bool DecodeHex(std::u16string_view text, std::vector<std::uint8_t>& out);

}  // namespace qx::sql
