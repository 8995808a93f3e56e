// SQLite connections, their pool, cursors and the mapping of engine errors.
#include "platform/sql/internal/sql_engine.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/sql/internal/fk_names.h"
#include "platform/sql/internal/sqlite_mutex.h"
#include "platform/text/text.h"

namespace qx::sql {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// the bytes of non-ASCII UTF-8 text have where char is signed. Column names from messages and from
// the schema both pass through here before they are compared.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "NOT NULL constraint failed: T.c" -> ("T", "c"); several "T.a, T.b" -> first column.
void SplitFailedColumn(const std::string& msg, std::string* table, std::string* column) {
    // Without ": " neither output is written, so a table name the caller has preset, as MapError
    // does, stays in place.
    auto colon = msg.find(": ");
    if (colon == std::string::npos) return;
    std::string rest = msg.substr(colon + 2);
    auto comma = rest.find(',');
    if (comma != std::string::npos) rest = rest.substr(0, comma);
    auto dot = rest.find('.');
    // A name without a dot sets the column alone and leaves the table as the caller had it.
    if (dot == std::string::npos) {
        *column = rest;
        return;
    }
    *table = rest.substr(0, dot);
    *column = rest.substr(dot + 1);
}

// The index an index on expressions names in its UNIQUE message ("... failed:
// index 'X'" -> "X"), or empty for a message that names columns.
std::string FailedExpressionIndex(const std::string& msg) {
    static const std::string kHead = ": index '";
    auto at = msg.find(kHead);
    if (at == std::string::npos) return {};
    auto end = msg.find('\'', at + kHead.size());
    // A head without its closing quote counts as no match, so half a name is never returned.
    return end == std::string::npos ? std::string() : msg.substr(at + kHead.size(), end - at - kHead.size());
}

// All columns named in a UNIQUE message, "T.a, T.b" -> {a, b}.
std::vector<std::string> FailedColumns(const std::string& msg) {
    std::vector<std::string> cols;
    auto colon = msg.find(": ");
    if (colon == std::string::npos) return cols;
    std::string rest = msg.substr(colon + 2);
    std::size_t pos = 0;
    // Each turn takes the text up to the next comma, and the last one leaves through the break.
    // For "T.a, T.B" the first turn yields "a" and sets pos to 4; the second drops the leading
    // blank and yields "b".
    while (pos <= rest.size()) {
        auto comma = rest.find(',', pos);
        std::string item = rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        auto dot = item.find('.');
        cols.push_back(Lower(dot == std::string::npos ? item : item.substr(dot + 1)));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return cols;
}

// The name of the unique index of "table" over exactly "cols", or empty.
std::string UniqueIndexName(sqlite3* db, const std::string& table, const std::vector<std::string>& cols,
                            bool* primary) {
    std::string found;
    sqlite3_stmt* list = nullptr;
    std::string sql = "SELECT name, origin FROM pragma_index_list(?1) WHERE \"unique\"=1";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &list, nullptr) != SQLITE_OK) return found;
    sqlite3_bind_text(list, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (found.empty() && sqlite3_step(list) == SQLITE_ROW) {
        std::string name = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
        std::string origin = reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
        sqlite3_stmt* info = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", -1, &info,
                               nullptr) != SQLITE_OK)
            continue;
        sqlite3_bind_text(info, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::string> have;
        while (sqlite3_step(info) == SQLITE_ROW) {
            // The name is null where the index holds an expression instead of a column. It becomes
            // an empty entry, so the positions of the other columns do not shift.
            const unsigned char* c = sqlite3_column_text(info, 0);
            have.push_back(Lower(c ? reinterpret_cast<const char*>(c) : ""));
        }
        sqlite3_finalize(info);
        // Number and order must both agree: {a, b} matches an index over (a, b), but neither (b,
        // a) nor (a). SQLite lists the columns of its message in index order. *primary is written
        // only on a match, so the caller's preset value stands otherwise.
        if (have == cols) {
            found = name;
            *primary = origin == "pk";
        }
    }
    sqlite3_finalize(list);
    return found;
}

// Finds the foreign key of "table" that the bound values break: the first whose
// parent has no row with the value. Sets the column and the key's name
// (fk_names.h); false when none can be told.
bool BrokenForeignKey(sqlite3* db, const std::string& table, const std::vector<Bind>& binds,
                      std::string* column, std::string* constraint) {
    sqlite3_stmt* fks = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT \"table\", \"from\", \"to\", id FROM pragma_foreign_key_list(?1)", -1,
                           &fks, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(fks, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    bool found = false;
    // Schema rows are read until one value is found to lack its parent. The outputs are written
    // only in that case, so on false the caller's strings are unchanged.
    while (!found && sqlite3_step(fks) == SQLITE_ROW) {
        std::string parent = reinterpret_cast<const char*>(sqlite3_column_text(fks, 0));
        std::string from = reinterpret_cast<const char*>(sqlite3_column_text(fks, 1));
        const unsigned char* to_text = sqlite3_column_text(fks, 2);
        std::string to = to_text ? reinterpret_cast<const char*>(to_text) : "";
        for (const Bind& b : binds) {
            // A null never breaks a foreign key, and an excluded item is passed over, so neither
            // is looked up in the parent.
            if (b.item->exclude || b.item->kind == CQXSQLStmt::CAttrValueList::Kind::kNull) continue;
            if (!text::EqualsNoCase(text::ToUtf8(b.item->name), from)) continue;
            if (to.empty()) to = "rowid";
            // Table and column names cannot be bound as parameters, so they are quoted into the
            // text; the value itself is bound as ?1.
            std::string probe = "SELECT 1 FROM " + QuoteIdentifier(text::FromUtf8(parent)) + " WHERE " +
                                QuoteIdentifier(text::FromUtf8(to)) + "=?1";
            sqlite3_stmt* p = nullptr;
            // A failed prepare leaves the statement null, so there is nothing to finalize before
            // going on to the next value.
            if (sqlite3_prepare_v2(db, probe.c_str(), -1, &p, nullptr) != SQLITE_OK) continue;
            if (b.item->kind == CQXSQLStmt::CAttrValueList::Kind::kInt) {
                sqlite3_bind_int64(p, 1, b.item->number);
            } else {
                std::string v = text::ToUtf8(b.item->text);
                sqlite3_bind_text(p, 1, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            }
            bool present = sqlite3_step(p) == SQLITE_ROW;
            sqlite3_finalize(p);
            // The key list still stands on the same row here, which is why its id column can be
            // read for ForeignKeyName. Finalizing the list before this point would lose it.
            if (!present) {
                *column = from;
                *constraint = ForeignKeyName(db, table, sqlite3_column_int(fks, 3));
                found = true;
                break;
            }
        }
    }
    sqlite3_finalize(fks);
    return found;
}

// SQLite's memory statistics take one process-wide mutex on every allocation, which
// serialises every connection of every thread; nothing here reads them. Its mutexes
// become adaptive ones (sqlite_mutex.h). Both settings must precede the library's
// initialisation, so they are made when this library is loaded, before main and
// before any connection.
[[maybe_unused]] const bool kEngineConfigured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    internal::InstallAdaptiveMutexes();
    return true;
}();

}  // namespace

// Classifies a declared type by the words in it, the first match winning. "VARCHAR(64) COLLATE
// NOCASE" gives size 64 and kSqlTypeVarChar: "char" counts only at the start of the text.
// "NCHAR(8)" gives size 8 and kSqlTypeChar. The declared text is kept in its own letter case, and
// ColumnTypes later lowers it for its map.
CQXSQLTable::ColumnInfoRec DescribeType(const std::string& declared) {
    CQXSQLTable::ColumnInfoRec info;
    std::string lower = Lower(declared);
    auto open = lower.find('(');
    // atoi stops at the first character that is not a digit, so "(10,2)" yields 10. Without a
    // parenthesis the size stays as it was, and the integer branches put their default where it is
    // 0.
    if (open != std::string::npos) info.size = std::atoi(lower.c_str() + open + 1);
    // The small types must be tested before "int", because both names contain it and would
    // otherwise be taken for the wider type.
    if (lower.find("smallint") != std::string::npos || lower.find("tinyint") != std::string::npos) {
        info.type = kSqlTypeSmallInt;
        if (info.size == 0) info.size = 5;
    } else if (lower.find("int") != std::string::npos) {
        info.type = kSqlTypeInteger;
        if (info.size == 0) info.size = 10;
    } else if (lower.find("bin") != std::string::npos || lower.find("blob") != std::string::npos) {
        info.type = kSqlTypeBinary;
    } else if (lower.rfind("char", 0) == 0 || lower.rfind("nchar", 0) == 0) {
        info.type = kSqlTypeChar;
    } else {
        info.type = kSqlTypeVarChar;
    }
    info.text = text::FromUtf8(declared);
    return info;
}

// The cached statements are finalized before the handle is closed, as a handle with live
// statements could not be released at once.
Connection::~Connection() {
    for (auto& c : cache_) sqlite3_finalize(c.stmt);
    sqlite3_close_v2(db_);
}

// Looks for an idle statement with exactly the same text, and prepares a new one otherwise. On a
// cache hit *rc is not written, so callers must judge success by the returned pointer. The
// statement must go back through Release, or it stays marked in use and can be neither reused nor
// dropped.
sqlite3_stmt* Connection::Acquire(const std::string& sql, int* rc) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        // A statement in use is skipped, since a second user would reset the first one's rows. Two
        // cursors over the same text therefore get two entries of the cache.
        if (!it->in_use && it->sql == sql) {
            it->in_use = true;
            // Splicing moves the list node to the front without copying it, so the iterator stays
            // valid for the return below.
            cache_.splice(cache_.begin(), cache_, it);
            return it->stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    *rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                             &tail);
    if (*rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // One statement per call: a condition that ends the statement early and
    // starts another is refused, not half run.
    for (const char* t = tail; t && t < sql.c_str() + sql.size(); ++t) {
        if (!std::isspace(static_cast<unsigned char>(*t))) {
            sqlite3_finalize(stmt);
            *rc = SQLITE_MISUSE;
            return nullptr;
        }
    }
    if (stmt == nullptr) {  // an empty text
        *rc = SQLITE_MISUSE;
        return nullptr;
    }
    // The new entry goes in as in use, which keeps the trimming loop below from choosing it.
    cache_.push_front(Cached{sql, stmt, true});
    // Drop the least recently used idle statements beyond the limit.
    while (cache_.size() > kSqlMaxCachedStatements) {
        auto victim = std::find_if(cache_.rbegin(), cache_.rend(), [](const Cached& c) { return !c.in_use; });
        // With every statement in use nothing can be dropped, and the cache stays above its limit
        // until a later Acquire finds idle ones.
        if (victim == cache_.rend()) break;
        sqlite3_finalize(victim->stmt);
        // erase needs a forward iterator, and base() of a reverse iterator points one element past
        // it. Stepping on once first makes base() name the victim itself.
        cache_.erase(std::next(victim).base());
    }
    return stmt;
}

// The reset ends the statement's read and the cleared bindings drop its values, so the next user
// starts with neither. A statement that is not in the cache is finalized instead.
void Connection::Release(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (auto& c : cache_) {
        if (c.stmt == stmt) {
            c.in_use = false;
            return;
        }
    }
    sqlite3_finalize(stmt);
}

// The list is shared read-only, so a caller may keep it after the lease has ended;
// Pool::TableColumns relies on this for its per-thread memo.
std::shared_ptr<const Connection::TableColumnList> Connection::TableColumns(const std::string& table) {
    std::string key = Lower(table);
    auto it = table_columns_.find(key);
    if (it != table_columns_.end()) return it->second;
    auto columns = std::make_shared<TableColumnList>();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT name, type FROM pragma_table_info(?1) ORDER BY cid", -1, &s,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) {
            const unsigned char* n = sqlite3_column_text(s, 0);
            const unsigned char* t = sqlite3_column_text(s, 1);
            columns->emplace_back(text::FromUtf8(n ? reinterpret_cast<const char*>(n) : ""),
                                  DescribeType(t ? reinterpret_cast<const char*>(t) : ""));
        }
    }
    sqlite3_finalize(s);
    // Only a table that exists is remembered: one made later is read then.
    if (columns->empty()) return nullptr;
    return table_columns_.emplace(key, std::move(columns)).first->second;
}

// The returned reference stays valid while the connection lives: entries are not erased, and an
// unordered_map does not move its elements when it grows. A missing table yields a shared empty
// map that is not stored, so the table is looked for again at the next call.
const std::unordered_map<std::string, std::string>& Connection::ColumnTypes(const std::string& table) {
    std::string key = Lower(table);
    auto it = column_types_.find(key);
    if (it != column_types_.end()) return it->second;
    auto columns = TableColumns(table);
    if (!columns) {
        static const std::unordered_map<std::string, std::string> kEmpty;
        return kEmpty;
    }
    std::unordered_map<std::string, std::string> types;
    for (const auto& [name, info] : *columns)
        types[Lower(text::ToUtf8(name))] = Lower(text::ToUtf8(info.text));
    return column_types_.emplace(key, std::move(types)).first->second;
}

// Opens and configures one connection. Settings that SQLite keeps per connection, such as
// foreign_keys and the busy timeout, must be made here for each one, or pooled connections would
// behave differently from one another.
std::unique_ptr<Connection> Pool::OpenOne(const std::string& path, std::string* why) {
    sqlite3* db = nullptr;
    // "file:" names are URIs: the shared in-memory databases of InitMemory.
    const bool uri = path.rfind("file:", 0) == 0;
    // A plain path is opened without the create flag, so a missing file is an error and no empty
    // database appears. NOMUTEX leaves out SQLite's own lock on the connection, which holds as
    // long as a lease is used by one thread at a time.
    int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (uri ? SQLITE_OPEN_URI | SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The message belongs to that
        // handle, so it is copied before the close.
        if (why) *why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    auto conn = std::make_unique<Connection>(db);
    sqlite3_busy_timeout(db, kSqlBusyTimeoutMs);
    // Double-quoted texts are names only, never string literals.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // MapError switches on extended codes. Without them each constraint failure would arrive as
    // plain SQLITE_CONSTRAINT and be reported as a user-defined exception.
    sqlite3_extended_result_codes(db, 1);
    // A file that is not a database fails here, not at the first statement.
    // Reads go through a shared mapping of the file: a page that another
    // connection has read costs no copy, so a search costs the same on a large
    // table as on a small one.
    char* msg = nullptr;
    rc = sqlite3_exec(db,
                      "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA "
                      "mmap_size=268435456;",
                      nullptr, nullptr, &msg);
    // From here on the Connection owns the handle, so returning closes it as well.
    if (rc != SQLITE_OK) {
        if (why) *why = msg ? msg : sqlite3_errstr(rc);
        sqlite3_free(msg);
        return nullptr;
    }
    // Connections of one in-memory database share its cache: readers take no
    // table locks, so a reader's open cursor never blocks the (serialised) writer.
    if (uri && path.find("mode=memory") != std::string::npos)
        sqlite3_exec(db, "PRAGMA read_uncommitted=1;", nullptr, nullptr, nullptr);
    return conn;
}

// Opens one connection at once, so that a bad path is reported here with the engine's message.
// That connection becomes the first idle one.
long Pool::Open(const std::string& path, std::unique_ptr<Pool>* out, std::string* why) {
    auto first = OpenOne(path, why);
    if (!first) return QXldap_SQL_eLoginFail;
    static std::atomic<std::uint64_t> serials{0};
    auto state = std::make_shared<State>();
    state->path = path;
    // Serials start at 1, so the 0 of a default Memo never matches a pool.
    state->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
    Shard& shard = state->shards[ShardOfThread()];
    {
        std::lock_guard<std::mutex> lock(shard.mu);
        shard.idle.push_back(std::move(first));
    }
    // No other thread can see the state yet, so the count may be stored after the connection went
    // in.
    state->idle_count.store(1);
    out->reset(new Pool(std::move(state)));
    return 0;
}

Pool::~Pool() = default;

// Asks the calling thread's memo first, which needs no lock, and leases a connection only on a
// miss. When the table does not exist, *columns is set to none and nothing is remembered.
long Pool::TableColumns(const std::string& table,
                        std::shared_ptr<const Connection::TableColumnList>* columns) {
    struct Memo {
        std::uint64_t serial = 0;
        std::unordered_map<std::string, std::shared_ptr<const Connection::TableColumnList>> tables;
    };
    // A thread may work with a few databases in turn (the back end's, a
    // background task's own): each keeps its memo, the least recently used
    // giving way beyond kMemos.
    constexpr std::size_t kMemos = 4;
    thread_local std::vector<Memo> memos;
    auto found = std::find_if(memos.begin(), memos.end(),
                              [this](const Memo& m) { return m.serial == state_->serial; });
    if (found == memos.end()) {
        // The list is kept in order of use, so the last memo is the one unused for longest.
        if (memos.size() >= kMemos) memos.pop_back();
        memos.insert(memos.begin(), Memo{state_->serial, {}});
    } else if (found != memos.begin()) {
        // Brings the memo found to the front and moves those before it back by one: [A, B, C] with
        // C found becomes [C, A, B].
        std::rotate(memos.begin(), found, found + 1);
    }
    Memo& memo = memos.front();
    std::string key = Lower(table);
    auto it = memo.tables.find(key);
    if (it != memo.tables.end()) {
        *columns = it->second;
        return 0;
    }
    auto conn = Lease();
    if (!conn) return QXldap_SQL_eLoginFail;
    *columns = conn->TableColumns(table);
    if (!*columns) return QXldap_SQL_eInvalidTable;
    memo.tables.emplace(std::move(key), *columns);
    return 0;
}

// Threads receive shard numbers in turn at their first call and keep them for life, across all
// pools. With 16 shards the seventeenth thread gets 16 % 16 = 0 and shares the shard of the first.
std::size_t Pool::ShardOfThread() {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return mine;
}

// The count is read without a lock and serves as a quick way out. It may already include a
// connection that is still on its way into a shard; the search then returns none and Lease opens
// another.
std::unique_ptr<Connection> Pool::TakeIdle(State& state, std::size_t first) {
    if (state.idle_count.load(std::memory_order_relaxed) == 0) return nullptr;
    for (std::size_t k = 0; k < kShards; ++k) {
        // The search wraps around: from 14 it visits 14, 15, 0 and so on up to 13. One shard lock
        // is held at a time, so two searching threads cannot block each other for good.
        Shard& shard = state.shards[(first + k) % kShards];
        std::lock_guard<std::mutex> lock(shard.mu);
        if (shard.idle.empty()) continue;
        // The connection returned last is taken first, so the one most recently used in this shard
        // is used again.
        std::unique_ptr<Connection> conn = std::move(shard.idle.back());
        shard.idle.pop_back();
        state.idle_count.fetch_sub(1, std::memory_order_relaxed);
        return conn;
    }
    return nullptr;
}

// Takes an idle connection or opens a new one, with no limit on how many are leased at once; the
// limit applies to idle ones, at return. The deleter below runs when the last copy of the lease
// goes.
std::shared_ptr<Connection> Pool::Lease() {
    std::unique_ptr<Connection> conn = TakeIdle(*state_, ShardOfThread());
    if (!conn) conn = OpenOne(state_->path, nullptr);
    if (!conn) return nullptr;
    // The lease hands the connection back; the state outlives the pool while leased.
    std::shared_ptr<State> state = state_;
    return std::shared_ptr<Connection>(conn.release(), [state](Connection* c) {
        // Autocommit is off while a transaction is open. One left behind is rolled back, or the
        // next holder would continue inside it and keep its locks.
        if (sqlite3_get_autocommit(c->db()) == 0)
            sqlite3_exec(c->db(), "ROLLBACK", nullptr, nullptr, nullptr);
        // A place among the idle ones is claimed before the connection goes in,
        // so that the bound holds however many threads return at once.
        std::size_t idle = state->idle_count.load(std::memory_order_relaxed);
        // A failed exchange loads the current count into "idle", so the limit is tested again on
        // each turn.
        do {
            if (idle >= kSqlMaxIdleConnections) {
                delete c;
                return;
            }
        } while (!state->idle_count.compare_exchange_weak(idle, idle + 1, std::memory_order_relaxed));
        // The connection goes to the shard of the thread that drops the lease, which need not be
        // the one that took it.
        Shard& shard = state->shards[ShardOfThread()];
        std::lock_guard<std::mutex> lock(shard.mu);
        shard.idle.emplace_back(c);
    });
}

// The statement is released in the body, while conn_ still holds the lease; members are destroyed
// afterwards. In the other order the connection could already be with another thread.
Cursor::~Cursor() {
    if (stmt_) conn_->Release(stmt_);
}

long Cursor::Step() {
    // Once the end or a failure has been seen the statement is not stepped again, because SQLite
    // would start it over from the first row. A failure is thus reported once, and later calls
    // give the end code.
    if (done_) return QXldap_SQL_eNoData;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        on_row_ = true;
        return 0;
    }
    on_row_ = false;
    done_ = true;
    if (rc == SQLITE_DONE) return QXldap_SQL_eNoData;
    return MapError(conn_->db(), rc, "", {}, nullptr);
}

// A digit is refused in first place: "a2" passes and "2a" does not. Letters outside ASCII are
// refused as well.
bool IsIdentifier(std::u16string_view name) {
    if (name.empty() || name.size() > kSqlMaxIdentifierChars) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        bool alpha = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
        bool digit = c >= u'0' && c <= u'9';
        if (!(alpha || (digit && i > 0))) return false;
    }
    return true;
}

std::string QuoteIdentifier(std::u16string_view name) {
    // Built for every column of every statement: ASCII names are copied as they
    // are; others are converted whole (a pair of surrogates stays one character).
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    bool ascii = true;
    for (char16_t c : name) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        // A quote inside the name is doubled, so it cannot end the quoted identifier: a"b becomes
        // "a""b".
        if (c == u'"') out += '"';
        out += static_cast<char>(c);
    }
    if (!ascii) {
        // Starts again from the opening quote, dropping the ASCII characters already copied, since
        // the whole name is converted anew.
        out.assign(1, '"');
        for (char c : text::ToUtf8(name)) {
            if (c == '"') out += '"';  // no byte of a longer UTF-8 sequence is a quote
            out += c;
        }
    }
    out += '"';
    return out;
}

namespace {
// Set by MapError and read by TakeDiskFull on the same thread, so a full disk met by one thread is
// not seen by another.
thread_local bool t_disk_full = false;
}  // namespace

// Reading clears the flag, so one failure is reported to one caller.
bool TakeDiskFull() {
    const bool full = t_disk_full;
    t_disk_full = false;
    return full;
}

// Turns an engine code into a library code, with the names a caller needs. It must run on the
// connection that failed, before anything else is done with it, as the message and some of the
// names are read from there.
long MapError(sqlite3* db, int rc, const std::string& table, const std::vector<Bind>& binds, CQXSQLErr* err) {
    // Copied first, because the schema queries and key probes below run on the same connection and
    // replace its message.
    std::string msg = sqlite3_errmsg(db);
    // The low byte of an extended code is its primary code, so extended forms of SQLITE_FULL are
    // caught too.
    if ((rc & 0xff) == SQLITE_FULL) t_disk_full = true;
    long code = QXldap_SQL_eSQLInternal;
    std::string column, tab = table, constraint;
    switch (rc) {
        case SQLITE_CONSTRAINT_NOTNULL:
            code = QXldap_SQL_DBInt_eColumnCannotBeNull;
            SplitFailedColumn(msg, &tab, &column);
            break;
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY: {
            // Tried before the column split, because this form of the message names an index and
            // has no columns to look up.
            if (std::string named = FailedExpressionIndex(msg); !named.empty()) {
                constraint = named;
                code = QXldap_SQL_DBInt_eIndexNotUnique;
                break;
            }
            SplitFailedColumn(msg, &tab, &column);
            bool primary = rc == SQLITE_CONSTRAINT_PRIMARYKEY;
            // A matching index overrides the preset flag by its origin. An INTEGER PRIMARY KEY of
            // a rowid table has no index of its own, so the search finds nothing, the flag keeps
            // its value from rc, and the next line supplies a fixed name.
            constraint = UniqueIndexName(db, tab, FailedColumns(msg), &primary);
            if (primary && constraint.empty()) constraint = "PRIMARY KEY";
            code = primary ? QXldap_SQL_DBInt_ePrimaryKeyNotUnique : QXldap_SQL_DBInt_eIndexNotUnique;
            break;
        }
        case SQLITE_CONSTRAINT_FOREIGNKEY:
            // An insert or update names a missing parent; a delete leaves children
            // behind. Both report the key's name first and the table holding it.
            if (!binds.empty() && BrokenForeignKey(db, table, binds, &column, &constraint)) {
                code = QXldap_SQL_DBInt_eInvalidForeignKey;
            } else {
                // Reached for a delete without values, and also for an update whose own keys all
                // find their parents. If no referring key is found either, the code stays the
                // same.
                code = QXldap_SQL_DBInt_ePrimaryKeyValueRef;
                ReferringForeignKey(db, table, binds, &tab, &column, &constraint);
            }
            // Returns from inside the switch because the parameters here are in another order than
            // in the common part below.
            if (err) err->Set(code, {constraint, tab, column, msg});
            return code;
        case SQLITE_CONSTRAINT_CHECK: {
            code = QXldap_SQL_DBInt_eInvalidColumnValue;
            auto colon = msg.find(": ");
            if (colon != std::string::npos) constraint = msg.substr(colon + 2);
            break;
        }
        case SQLITE_CONSTRAINT_TRIGGER:
        case SQLITE_CONSTRAINT_FUNCTION:
        case SQLITE_CONSTRAINT:
            code = QXldap_SQL_DBInt_eUserDefinedException;
            constraint = msg;
            // Triggers raise their refusal as a bare number (RAISE(ABORT, '99001')):
            // it goes first, where the validators read the database's error number.
            if (msg.size() == 5 && msg.find_first_not_of("0123456789") == std::string::npos) column = msg;
            break;
        case SQLITE_NOMEM:
            code = QXldap_SQL_eOutOfMemory;
            break;
        case SQLITE_CANTOPEN:
        case SQLITE_NOTADB:
            code = QXldap_SQL_eLoginFail;
            break;
        default:
            // SQLite reports these two under its general error code, so the start of the message
            // is what tells them apart.
            if (msg.rfind("no such table", 0) == 0) code = QXldap_SQL_eInvalidTable;
            if (msg.rfind("no such column", 0) == 0) code = QXldap_SQL_eInvalidColumn;
            break;
    }
    if (err) {
        // Codes from this one upwards carry column, table, constraint and message; lower ones
        // carry the message alone.
        if (code >= QXldap_SQL_DBInt_eColumnCannotBeNull) {
            err->Set(code, {column, tab, constraint, msg});
        } else {
            err->Set(code, {msg});
        }
    }
    return code;
}

// An odd number of digits is refused before "out" is touched, while a bad digit may leave it
// partly filled, so use it only on true. Empty text and a bare "0x" succeed with no bytes.
bool DecodeHex(std::u16string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) text.remove_prefix(2);
    if (text.size() % 2 != 0) return false;
    out.clear();
    out.reserve(text.size() / 2);
    auto nibble = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit forms the upper half of the byte: "1F" gives 1 << 4 | 15 = 31.
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

}  // namespace qx::sql

namespace qx::sql {

namespace {

// Bytes of 0x80 and above count as part of a name, since SQLite allows any non-ASCII character in
// an unquoted one.
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           (static_cast<unsigned char>(c) & 0x80);
}

}  // namespace

// One pass over the text, each turn consuming one whole token or a single character. With first =
// 3, "a = 5 AND b = 'x''y'" becomes "a = ?3 AND b = ?4" and the values are 5 and x'y.
std::string ParametrizeCondition(std::string_view in, int first, std::vector<Literal>* binds) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    auto param = [&](Literal lit) {
        binds->push_back(std::move(lit));
        // The number follows from the size of "binds" after the push, so "first" belongs to its
        // first entry, and entries already there shift the numbers on.
        out += "?" + std::to_string(first + static_cast<int>(binds->size()) - 1);
    };
    while (i < in.size()) {
        char c = in[i];
        // Tells the 1 of col1 from a number, and an x that ends a name from the start of a blob
        // literal.
        bool after_ident = !out.empty() && IsIdentChar(out.back());
        // Comments are passed over whole, so a quote or digit inside one is not taken for a
        // literal.
        if (c == '-' && i + 1 < in.size() && in[i + 1] == '-') {  // comment to the end of the line
            std::size_t end = in.find('\n', i);
            end = end == std::string_view::npos ? in.size() : end;
            out.append(in.substr(i, end - i));
            i = end;
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
            std::size_t end = in.find("*/", i + 2);
            end = end == std::string_view::npos ? in.size() : end + 2;
            out.append(in.substr(i, end - i));
            i = end;
        } else if (c == '"' || c == '`' || c == '[') {  // a quoted name
            char close = c == '[' ? ']' : c;
            std::size_t j = i + 1;
            while (j < in.size()) {
                if (in[j] == close) {
                    // A doubled closing quote is part of the name and the scan goes on. Square
                    // brackets have no such escape, so the first ] ends the name.
                    if (close != ']' && j + 1 < in.size() && in[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            out.append(in.substr(i, j - i));
            i = j;
        } else if (c == '\'' ||
                   ((c == 'X' || c == 'x') && !after_ident && i + 1 < in.size() && in[i + 1] == '\'')) {
            bool blob = c != '\'';
            std::size_t j = i + (blob ? 2 : 1);
            std::string value;
            bool closed = false;
            while (j < in.size()) {
                if (in[j] == '\'') {
                    if (j + 1 < in.size() && in[j + 1] == '\'') {
                        value += '\'';
                        j += 2;
                        continue;
                    }
                    ++j;
                    closed = true;
                    break;
                }
                value += in[j++];
            }
            Literal lit;
            std::vector<std::uint8_t> bytes;
            if (!closed || (blob && !DecodeHex(text::FromUtf8(value), bytes))) {
                // Malformed: left for the engine to refuse.
                out.append(in.substr(i, j - i));
            } else if (blob) {
                lit.kind = Literal::Kind::kBlob;
                lit.blob = std::move(bytes);
                param(std::move(lit));
            } else {
                lit.text = std::move(value);
                param(std::move(lit));
            }
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) && !after_ident &&
                   (out.empty() || out.back() != '.')) {
            std::size_t j = i;
            while (j < in.size() && std::isdigit(static_cast<unsigned char>(in[j]))) ++j;
            // Eighteen digits always fit into a long long, so std::stoll below cannot overflow;
            // longer numbers are left in the text. So are forms such as 1e5 and 0x1F, where a
            // letter follows the first digits.
            bool plain = j - i <= 18 && (j == in.size() || !(IsIdentChar(in[j]) || in[j] == '.'));
            if (plain) {
                Literal lit;
                lit.kind = Literal::Kind::kInt;
                lit.number = std::stoll(std::string(in.substr(i, j - i)));
                param(std::move(lit));
            } else {
                out.append(in.substr(i, j - i));
            }
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace qx::sql
