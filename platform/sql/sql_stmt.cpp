// CQXSQLStmt: SELECT, COUNT, INSERT, UPDATE and DELETE on a leased connection.
#include <array>
#include <atomic>
#include <cctype>

#include "platform/sql/internal/sql_engine.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

using qx::sql::Bind;
using qx::sql::IsIdentifier;
using qx::sql::QuoteIdentifier;
namespace text = qx::text;

namespace {

// Turns table names, column lists, key lists and condition texts into SQLite statements and runs
// them on the connection leased in the constructor. The Search overloads funnel into one that
// takes a remembered or new select head, appends joins, condition and order, and passes text and
// literals to Select, which attaches a cursor to the caller's result. Insert, Modify and Delete
// build text with ? marks and a parallel item list, which Change binds and steps. Without
// auto-commit the first write opens a transaction, and it stays open until Transact ends it or the
// destructor rolls it back.
std::atomic<qx::sql::FaultHook> g_fault{nullptr};

// Returns the code it was given, so a caller can record the error and leave in one statement. A
// null err is allowed: the caller then gets the code alone.
long Fail(CQXSQLErr* err, long code, const std::string& why) {
    if (err) err->Set(code, {why});
    return code;
}

// Asks the installed hook whether the named call ("commit", "select" or "change") shall fail. No
// hook, or a hook returning 0, lets the call go on; any other value becomes the call's result
// before the database is touched.
long Injected(const char* call, CQXSQLErr* err) {
    // Acquire pairs with the release store in SetFaultHook. The pointer is loaded once into a
    // local, so a hook cleared by another thread between the test and the call cannot turn into a
    // null call.
    qx::sql::FaultHook hook = g_fault.load(std::memory_order_acquire);
    long code = hook ? hook(call) : 0;
    return code ? Fail(err, code, std::string("injected ") + call + " failure") : 0;
}

// Null and empty text become the same thing here, so callers test only for empty: a null condition
// means no WHERE, a null order no ORDER BY.
std::u16string Str(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

// A column of a select list: "column" or "table.column", both plain identifiers.
bool QuoteColumn(std::u16string_view item, std::u16string_view table, std::string* out) {
    // A prefix inside the item wins over the table argument. With table "a", the item "id" becomes
    // a.id while "b.id" becomes b.id, each part quoted by itself.
    auto dot = item.find(u'.');
    if (dot != std::u16string_view::npos) {
        table = item.substr(0, dot);
        item = item.substr(dot + 1);
    }
    if (!IsIdentifier(item) || (!table.empty() && !IsIdentifier(table))) return false;
    *out = table.empty() ? QuoteIdentifier(item) : QuoteIdentifier(table) + "." + QuoteIdentifier(item);
    return true;
}

// An ORDER BY text: items of [table.]column [ASC|DESC], separated by commas.
bool BuildOrder(std::u16string_view order, std::string* out) {
    // Each item is rebuilt from checked parts and no caller text is copied as it stands, because
    // names and sort directions cannot be bound as parameters. "name desc, t.id" gives name DESC,
    // t.id with the names quoted. On false the output may hold the items already built, so the
    // caller must drop it.
    out->clear();
    for (std::u16string_view item : text::Split(order, u',')) {
        auto words = text::SplitAny(item, u" \t");
        // One word is a column, two are a column and its direction. An item of blanks alone or
        // with a third word rejects the whole order text.
        if (words.empty() || words.size() > 2) return false;
        std::string col;
        if (!QuoteColumn(words[0], u"", &col)) return false;
        if (!out->empty()) *out += ", ";
        *out += col;
        if (words.size() == 2) {
            if (text::EqualsNoCase(words[1], u"ASC")) {
                *out += " ASC";
            } else if (text::EqualsNoCase(words[1], u"DESC")) {
                *out += " DESC";
            } else {
                return false;
            }
        }
    }
    return !out->empty();
}

// A case-sensitive substring test on the declared type: "varbinary(16)" and "blob" both match,
// "varchar(20)" does not.
bool IsBinaryType(const std::string& declared) {
    return declared.find("bin") != std::string::npos || declared.find("blob") != std::string::npos;
}

// Binds one value at a 1-based index and returns SQLite's code. SQLITE_TRANSIENT makes SQLite take
// its own copy, so the item need not outlive the call.
int BindOne(sqlite3_stmt* s, int index, const Bind& b, std::vector<std::vector<std::uint8_t>>& keep) {
    using Kind = CQXSQLStmt::CAttrValueList::Kind;
    const auto& item = *b.item;
    switch (item.kind) {
        case Kind::kNull:
            return sqlite3_bind_null(s, index);
        case Kind::kInt:
            return sqlite3_bind_int64(s, index, item.number);
        case Kind::kBytes:
            return sqlite3_bind_blob(s, index, item.bytes.data(), static_cast<int>(item.bytes.size()),
                                     SQLITE_TRANSIENT);
        case Kind::kText:
            // Text for a binary column arrives as hex digits and is stored as the bytes they
            // spell. The result of DecodeHex is not looked at here because Change has already
            // decoded the same text once and refused it if that failed.
            if (b.as_blob) {
                keep.emplace_back();
                qx::sql::DecodeHex(item.text, keep.back());
                return sqlite3_bind_blob(s, index, keep.back().data(), static_cast<int>(keep.back().size()),
                                         SQLITE_TRANSIENT);
            }
            // The length is in bytes, not UTF-16 units: a text of 5 units is bound with 10.
            return sqlite3_bind_text16(s, index, item.text.data(), static_cast<int>(item.text.size() * 2),
                                       SQLITE_TRANSIENT);
    }
    // Reached only by a kind the switch does not list; a new Kind needs its own case above.
    return SQLITE_MISUSE;
}

// The head of a SELECT ("SELECT [DISTINCT] columns FROM tables") and its result
// columns for one shape of search. A worker runs the same few shapes again and
// again, and quoting every name was a good part of a search, so each thread keeps
// the last shapes it built. The key is the whole input (table names, their column
// lists in order, distinct), compared exactly, and the text is made from nothing
// else: a reloaded schema map or another class asks another shape and never
// meets a stale text. Only well-formed shapes are kept; nothing is shared
// between threads.
struct SelectShape {
    std::vector<std::u16string> tables;
    std::vector<std::vector<std::u16string>> columns;  // one list per table
    std::vector<bool> outer;                           // left-joined tables: not in the head's FROM list
    bool distinct = false;
    std::string head;
    // Shared with the cursors made from this shape, so a result still open keeps its column names
    // after the slot has been given to another shape.
    std::shared_ptr<const qx::sql::Cursor::ColumnNames> names;
};

constexpr std::size_t kShapesPerThread = 16;

struct ShapeMemo {
    std::array<SelectShape, kShapesPerThread> shapes;
    // Slots 0 to used - 1 are filled. Until the memo is full, next equals used, so the filled
    // slots have no gaps.
    std::size_t used = 0;
    std::size_t next = 0;  // the slot the next new shape takes, round robin
};

thread_local ShapeMemo t_shapes;

// A table is left-joined exactly when it has a non-empty ON text. A null array, a null entry and
// an empty text all mean an inner table.
bool IsOuter(const char16_t* const* outer_on, int t) {
    return outer_on != nullptr && outer_on[t] != nullptr && outer_on[t][0] != 0;
}

// The ON texts themselves are not compared, only whether each table has one: they are no part of
// the head and are appended anew for each search. The WHERE and ORDER BY texts are left out for
// the same reason.
bool SameShape(const SelectShape& s, int count, const char16_t* const* tables,
               const CQXSQLStmt::CAttrList* const* columns, const char16_t* const* outer_on, bool distinct) {
    if (s.distinct != distinct || s.tables.size() != static_cast<std::size_t>(count)) return false;
    for (int t = 0; t < count; ++t) {
        const std::size_t at = static_cast<std::size_t>(t);
        // The null test must come first, as comparing a string with a null pointer is undefined. A
        // null name thus never matches and goes on to MakeShape, which reports it.
        if (tables[t] == nullptr || s.tables[at] != tables[t] || s.outer[at] != IsOuter(outer_on, t))
            return false;
        const std::vector<std::u16string>& kept = s.columns[at];
        // A null column list counts as an empty one, which is how MakeShape stores it.
        const int n = columns[t] ? columns[t]->Count() : 0;
        if (kept.size() != static_cast<std::size_t>(n)) return false;
        for (int c = 0; c < n; ++c)
            if (kept[static_cast<std::size_t>(c)] != columns[t]->At(c)) return false;
    }
    return true;
}

// The pointer leads into this thread's memo and holds only until KeepShape reuses that slot, so it
// must be used up within the current search.
const SelectShape* FindShape(int count, const char16_t* const* tables,
                             const CQXSQLStmt::CAttrList* const* columns, const char16_t* const* outer_on,
                             bool distinct) {
    for (std::size_t i = 0; i < t_shapes.used; ++i)
        if (SameShape(t_shapes.shapes[i], count, tables, columns, outer_on, distinct))
            return &t_shapes.shapes[i];
    return nullptr;
}

// Overwrites the oldest slot once the memo is full: shapes 1 to 16 fill slots 0 to 15, the 17th
// replaces slot 0. Call it only after FindShape found nothing, or the same shape takes two slots.
const SelectShape& KeepShape(SelectShape&& made) {
    SelectShape& slot = t_shapes.shapes[t_shapes.next];
    slot = std::move(made);
    t_shapes.next = (t_shapes.next + 1) % kShapesPerThread;
    if (t_shapes.used < kShapesPerThread) ++t_shapes.used;
    return slot;
}

// Builds the shape of a search, or fails with 54755 / the table or column code.
long MakeShape(int count, const char16_t* const* tables, const CQXSQLStmt::CAttrList* const* columns,
               const char16_t* const* outer_on, bool distinct, SelectShape& out, CQXSQLErr* err) {
    std::string select, from;
    auto names = std::make_shared<qx::sql::Cursor::ColumnNames>();
    std::size_t total = 0;
    for (int t = 0; t < count; ++t) total += columns[t] ? static_cast<std::size_t>(columns[t]->Count()) : 0;
    names->reserve(total);
    select.reserve(total * 24);
    out.tables.reserve(static_cast<std::size_t>(count));
    // Sized up front so that a table skipped for its null column list still has an empty entry at
    // its index; SameShape and Search index these vectors by table number.
    out.columns.resize(static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) {
        std::u16string table = Str(tables[t]);
        if (!IsIdentifier(table)) return Fail(err, QXldap_SQL_eInvalidTable, "bad table name");
        // Outer tables stay out of FROM but their columns still enter the select list. For a(id)
        // and an outer b(name) the head is SELECT a.id, b.name FROM a, and Search adds the LEFT
        // JOIN of b behind it.
        out.outer.push_back(IsOuter(outer_on, t));
        if (!out.outer.back()) {
            if (!from.empty()) from += ", ";
            from += QuoteIdentifier(table);
        }
        out.tables.push_back(table);
        if (!columns[t]) continue;
        std::vector<std::u16string>& kept = out.columns[static_cast<std::size_t>(t)];
        kept.reserve(static_cast<std::size_t>(columns[t]->Count()));
        for (int c = 0; c < columns[t]->Count(); ++c) {
            std::string col;
            // A single table needs no prefix; a join names each column's table.
            if (!QuoteColumn(columns[t]->At(c), count > 1 ? std::u16string_view(table) : u"", &col))
                return Fail(err, QXldap_SQL_eInvalidColumn, "bad column name");
            if (!select.empty()) select += ", ";
            select += col;
            // The names go in step with the select list, so entry i describes result column i
            // across all tables.
            names->emplace_back(table, columns[t]->At(c));
            kept.push_back(columns[t]->At(c));
        }
    }
    // One table without columns is fine in a join, but the list as a whole must not be empty.
    if (select.empty()) return Fail(err, QXldap_SQL_eInvalidArg, "no columns");
    out.head = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + select + " FROM " + from;
    out.distinct = distinct;
    out.names = std::move(names);
    return 0;
}

}  // namespace

// Without a connection or pool conn_ stays null. The object can still be built; Select, Change,
// Transact and Exec then answer eLoginFail.
CQXSQLStmt::CQXSQLStmt(CQXSQL* connection, bool auto_commit, int isolation)
    : owner_(connection), auto_commit_(auto_commit), isolation_(isolation) {
    if (connection && connection->GetPool()) conn_ = connection->GetPool()->Lease();
}

// Changes that were not committed are dropped here. The rollback runs in the body, while conn_ is
// still held, so that the connection is not given up with a transaction open.
CQXSQLStmt::~CQXSQLStmt() {
    if (in_transaction_ && conn_) sqlite3_exec(conn_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void qx::sql::SetFaultHook(FaultHook hook) {
    g_fault.store(hook, std::memory_order_release);
}

// Can be called before each write: it does nothing under auto-commit, where SQLite commits each
// statement by itself, or when the transaction is already open.
long CQXSQLStmt::BeginIfNeeded(CQXSQLErr* err) {
    if (!conn_) return Fail(err, QXldap_SQL_eLoginFail, "not connected");
    if (auto_commit_ || in_transaction_) return 0;
    // IMMEDIATE at the first write: the writer lock is taken before anything
    // is changed, and the reads before it held no snapshot, so a
    // read-then-write operation never fails half way on a lock upgrade.
    int rc = sqlite3_exec(conn_->db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return qx::sql::MapError(conn_->db(), rc, "", {}, err);
    in_transaction_ = true;
    return 0;
}

// Action 0 commits, any other value rolls back. With no transaction open, as after reads alone or
// under auto-commit, there is nothing to end and the call succeeds.
long CQXSQLStmt::Transact(int action) {
    if (!conn_) return QXldap_SQL_eLoginFail;
    if (!in_transaction_) return 0;
    if (action == 0) {
        if (long code = Injected("commit", nullptr)) return code;
    }
    int rc = sqlite3_exec(conn_->db(), action == 0 ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return qx::sql::MapError(conn_->db(), rc, "", {}, nullptr);
    // Cleared only after success. A commit that failed, or was made to fail by the hook, leaves
    // the flag set, so the caller can try again or roll back, and otherwise the destructor does.
    in_transaction_ = false;
    return 0;
}

// Runs a finished SELECT text and attaches its cursor to the result. Search and Count both end
// here. The literals must stand in the order of their parameter numbers, since binds[i] goes to
// parameter i + 1.
long CQXSQLStmt::Select(const std::string& sql, const std::vector<qx::sql::Literal>& binds,
                        std::shared_ptr<const ColumnNames> columns, CQXSQLResult& result, CQXSQLErr* err) {
    if (long code = Injected("select", err)) return code;
    // A read opens no transaction: until a statement writes it holds no lock,
    // so other statements' writes beside it commit at once. After its first
    // write its reads see its own changes inside the open transaction. A
    // repeatable-read statement locks at its first read, so that what it read
    // is still the row's when it writes.
    if (!conn_) return Fail(err, QXldap_SQL_eLoginFail, "not connected");
    // Takes effect only without auto-commit, because BeginIfNeeded returns at once otherwise.
    long code = isolation_ >= kSqlIsolationRepeatableRead ? BeginIfNeeded(err) : 0;
    if (code) return code;
    int rc = SQLITE_OK;
    sqlite3_stmt* s = conn_->Acquire(sql, &rc);
    if (!s) {
        if (rc == SQLITE_MISUSE)
            return Fail(err, QXldap_SQL_eInvalidArg, "condition holds more than one statement");
        code = qx::sql::MapError(conn_->db(), rc, "", {}, err);
        if (owner_ && owner_->Log())
            owner_->Log()->Log0("SQL failed (%ld): %s\n", code, sqlite3_errmsg(conn_->db()));
        return code;
    }
    for (std::size_t i = 0; i < binds.size(); ++i) {
        const auto& b = binds[i];
        int index = static_cast<int>(i + 1);
        // A parameter inside a comment has no slot: SQLITE_RANGE is no fault.
        if (b.kind == qx::sql::Literal::Kind::kInt) {
            sqlite3_bind_int64(s, index, b.number);
        } else if (b.kind == qx::sql::Literal::Kind::kBlob) {
            sqlite3_bind_blob(s, index, b.blob.data(), static_cast<int>(b.blob.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_text(s, index, b.text.data(), static_cast<int>(b.text.size()), SQLITE_TRANSIENT);
        }
    }
    // The statement goes to the cursor along with the connection, so it is not released here as
    // Change does with its own: the rows are still to be read from it.
    auto cursor = std::make_shared<qx::sql::Cursor>(conn_, s, std::move(columns));
    // The first row is fetched at once, so errors that show only while running are returned from
    // this call, and an empty result is known as eNoData before the caller reads anything.
    code = cursor->Step();
    result.Attach(cursor);
    // eNoData is returned but not written to err: finding no row is an outcome, not an error.
    if (code && code != QXldap_SQL_eNoData) {
        if (err) err->Set(code, {sqlite3_errmsg(conn_->db())});
    }
    return code;
}

long CQXSQLStmt::Search(const char16_t* table, const CAttrList& columns, const char16_t* condition,
                        CQXSQLResult& result, CQXSQLErr* err) {
    return Search(table, columns, condition, false, nullptr, result, err);
}

long CQXSQLStmt::Search(const char16_t* table, const CAttrList& columns, const char16_t* condition,
                        bool distinct, const char16_t* order, CQXSQLResult& result, CQXSQLErr* err) {
    const char16_t* tables[] = {table};
    const CAttrList* lists[] = {&columns};
    return Search(1, tables, lists, condition, distinct, order, result, err);
}

long CQXSQLStmt::Search(int count, const char16_t* const* tables, const CAttrList* const* columns,
                        const char16_t* condition, CQXSQLResult& result, CQXSQLErr* err) {
    return Search(count, tables, columns, condition, false, nullptr, result, err);
}

long CQXSQLStmt::Search(int count, const char16_t* const* tables, const CAttrList* const* columns,
                        const char16_t* condition, bool distinct, const char16_t* order, CQXSQLResult& result,
                        CQXSQLErr* err) {
    return Search(count, tables, columns, nullptr, condition, distinct, order, result, err);
}

// The overload the others lead to. It validates, takes the head from the memo or builds it, then
// appends the parts that vary from call to call in the order SQL demands: joins, WHERE, ORDER BY.
long CQXSQLStmt::Search(int count, const char16_t* const* tables, const CAttrList* const* columns,
                        const char16_t* const* outer_on, const char16_t* condition, bool distinct,
                        const char16_t* order, CQXSQLResult& result, CQXSQLErr* err) {
    if (count < 1 || static_cast<std::size_t>(count) > kSqlMaxJoinTables || !tables || !columns)
        return Fail(err, QXldap_SQL_eInvalidArg, "bad table count");
    // The head's FROM list holds only inner tables, so at least one is needed or it would be
    // empty.
    int inner = 0;
    for (int t = 0; t < count; ++t) inner += IsOuter(outer_on, t) ? 0 : 1;
    if (inner == 0) return Fail(err, QXldap_SQL_eInvalidArg, "every table left-joined");
    const SelectShape* shape = FindShape(count, tables, columns, outer_on, distinct);
    if (shape == nullptr) {
        SelectShape made;
        if (long code = MakeShape(count, tables, columns, outer_on, distinct, made, err); code != 0)
            return code;
        // Reached only when MakeShape succeeded; a half-built shape dies with the local and never
        // enters the memo.
        shape = &KeepShape(std::move(made));
    }
    std::string sql = shape->head;
    std::vector<qx::sql::Literal> binds;
    // The left joins follow the inner tables, each with its own condition
    // (the result's columns keep the order of "tables" all the same).
    for (int t = 0; t < count; ++t) {
        if (!shape->outer[static_cast<std::size_t>(t)]) continue;
        // The literals of the joins are gathered before those of the WHERE text, matching their
        // places in the statement. The table name comes from the shape, where it has already been
        // checked.
        sql += " LEFT JOIN " + QuoteIdentifier(shape->tables[static_cast<std::size_t>(t)]) + " ON (" +
               qx::sql::ParametrizeCondition(text::ToUtf8(Str(outer_on[t])), 1, &binds) + ")";
    }
    std::u16string cond = Str(condition);
    // Parameters are numbered on from those of the joins.
    if (!cond.empty()) sql += " WHERE " + qx::sql::ParametrizeCondition(text::ToUtf8(cond), 1, &binds);
    std::u16string order_text = Str(order);
    if (!order_text.empty()) {
        std::string by;
        if (!BuildOrder(order_text, &by)) return Fail(err, QXldap_SQL_eInvalidArg, "bad order text");
        sql += " ORDER BY " + by;
    }
    return Select(sql, binds, shape->names, result, err);
}

long CQXSQLStmt::Count(const char16_t* table, const char16_t* condition, unsigned long& count,
                       CQXSQLErr* err) {
    std::u16string t = Str(table);
    if (!IsIdentifier(t)) return Fail(err, QXldap_SQL_eInvalidTable, "bad table name");
    std::string sql = "SELECT COUNT(*) FROM " + QuoteIdentifier(t);
    std::u16string cond = Str(condition);
    std::vector<qx::sql::Literal> binds;
    if (!cond.empty()) sql += " WHERE " + qx::sql::ParametrizeCondition(text::ToUtf8(cond), 1, &binds);
    CQXSQLResultObM r;
    // Going through Select gives the count the same view as a search: inside an open transaction
    // it includes this statement's own uncommitted changes.
    long code = Select(sql, binds, std::make_shared<const ColumnNames>(ColumnNames{{t, u"count"}}), r, err);
    if (code) return code;
    long long n = 0;
    code = r.GetInteger(0, n);
    // The caller's count is written only on success and keeps its old value on any error.
    if (code == 0) count = static_cast<unsigned long>(n);
    return code;
}

// Runs one INSERT, UPDATE or DELETE; items must match the ? marks of sql in number and order. The
// transaction opened here is not ended on failure: the caller decides with Transact, or the
// destructor rolls back.
long CQXSQLStmt::Change(const std::u16string& table, const std::string& sql,
                        const std::vector<const CAttrValueList::Item*>& items, long& rows, long long* new_key,
                        CQXSQLErr* err) {
    if (long code = Injected("change", err)) return code;
    long code = BeginIfNeeded(err);
    if (code) return code;
    std::string table8 = text::ToUtf8(table);
    const auto& types = conn_->ColumnTypes(table8);
    std::vector<Bind> binds;
    for (const auto* item : items) {
        Bind b{item, false};
        // The type map is looked up by lower-case column name, so the caller's spelling of a
        // column does not matter. A column not found there is bound by the item's own kind.
        auto it = types.find(text::ToUtf8(text::ToLower(item->name)));
        if (it != types.end() && IsBinaryType(it->second) && item->kind == CAttrValueList::Kind::kText) {
            std::vector<std::uint8_t> probe;
            // A trial decoding, before the statement is prepared, so a bad hex text gets its own
            // error instead of being stored as something else. The bytes are dropped; BindOne
            // decodes again.
            if (!qx::sql::DecodeHex(item->text, probe))
                return Fail(err, QXldap_SQL_eInvalidAttrValue, "binary value is not hexadecimal");
            b.as_blob = true;
        }
        binds.push_back(b);
    }
    int rc = SQLITE_OK;
    sqlite3_stmt* s = conn_->Acquire(sql, &rc);
    if (!s) return qx::sql::MapError(conn_->db(), rc, table8, binds, err);
    std::vector<std::vector<std::uint8_t>> keep;
    for (std::size_t i = 0; i < binds.size(); ++i) {
        rc = BindOne(s, static_cast<int>(i + 1), binds[i], keep);
        if (rc != SQLITE_OK) {
            conn_->Release(s);
            return qx::sql::MapError(conn_->db(), rc, table8, binds, err);
        }
    }
    rc = sqlite3_step(s);
    // A change is expected to finish in a single step. A returned row means the text was not a
    // plain change and is reported as misuse.
    if (rc != SQLITE_DONE) {
        // Map while the failed statement still holds its error, then release.
        // A delete's foreign-key failure is a child left behind, not a bad value.
        bool is_delete = sql.rfind("DELETE", 0) == 0;
        code = qx::sql::MapError(conn_->db(), rc == SQLITE_ROW ? SQLITE_MISUSE : rc, table8,
                                 is_delete ? std::vector<Bind>{} : binds, err);
        conn_->Release(s);
        if (owner_ && owner_->Log())
            owner_->Log()->Log0("SQL change on %s failed (%ld)\n", table8.c_str(), code);
        return code;
    }
    // SQLite counts the rows the statement itself changed, not those altered by triggers or
    // foreign-key actions. Both numbers belong to the connection and are overwritten by its next
    // change, so they are read right here.
    rows = static_cast<long>(sqlite3_changes(conn_->db()));
    if (new_key) *new_key = sqlite3_last_insert_rowid(conn_->db());
    conn_->Release(s);
    return 0;
}

long CQXSQLStmt::Insert(const char16_t* table, const CAttrValueList& values, CQXSQLErr* err) {
    long long key = 0;
    return Insert(table, values, key, err);
}

// The column list, the ? marks and the items grow in the same loop, so the nth mark belongs to the
// nth column: two values a and b give (a, b) VALUES (?, ?). new_key is written only when the
// insert succeeded.
long CQXSQLStmt::Insert(const char16_t* table, const CAttrValueList& values, long long& new_key,
                        CQXSQLErr* err) {
    std::u16string t = Str(table);
    if (!IsIdentifier(t)) return Fail(err, QXldap_SQL_eInvalidTable, "bad table name");
    if (values.Count() == 0) return Fail(err, QXldap_SQL_eInvalidArg, "no values");
    std::string cols, marks;
    std::vector<const CAttrValueList::Item*> items;
    for (int i = 0; i < values.Count(); ++i) {
        const auto& item = values.At(i);
        if (!IsIdentifier(item.name)) return Fail(err, QXldap_SQL_eInvalidColumn, "bad column name");
        // An exclusion flag means "differs from" and makes sense only in a key list.
        if (item.exclude) return Fail(err, QXldap_SQL_eInvalidArg, "exclusion in a value list");
        if (!cols.empty()) {
            cols += ", ";
            marks += ", ";
        }
        cols += QuoteIdentifier(item.name);
        marks += "?";
        items.push_back(&item);
    }
    std::string sql = "INSERT INTO " + QuoteIdentifier(t) + " (" + cols + ") VALUES (" + marks + ")";
    long rows = 0;
    return Change(t, sql, items, rows, &new_key, err);
}

namespace {

// WHERE text of a key list; appends the items to bind in order.
bool KeyCondition(const CQXSQLStmt::CAttrValueList& keys, std::string* where,
                  std::vector<const CQXSQLStmt::CAttrValueList::Item*>* items) {
    for (int i = 0; i < keys.Count(); ++i) {
        const auto& k = keys.At(i);
        if (!IsIdentifier(k.name)) return false;
        if (!where->empty()) *where += " AND ";
        std::string col = QuoteIdentifier(k.name);
        // NULL is written into the text and takes no bind, since "= NULL" is never true in SQL.
        // Keys id = 5 and a null parent give id = ? AND parent IS NULL with one item, the 5.
        if (k.kind == CQXSQLStmt::CAttrValueList::Kind::kNull) {
            *where += col + (k.exclude ? " IS NOT NULL" : " IS NULL");
            continue;
        }
        // IS NOT: a row whose column is NULL differs from the value too.
        *where += col + (k.exclude ? " IS NOT ?" : " = ?");
        items->push_back(&k);
    }
    return true;
}

}  // namespace

// Sets the values on the rows matching all keys. Empty key lists are refused, so an update without
// a WHERE cannot be built.
long CQXSQLStmt::Modify(const char16_t* table, const CAttrValueList& keys, const CAttrValueList& values,
                        long& rows, CQXSQLErr* err) {
    rows = 0;
    std::u16string t = Str(table);
    if (!IsIdentifier(t)) return Fail(err, QXldap_SQL_eInvalidTable, "bad table name");
    if (keys.Count() == 0 || values.Count() == 0)
        return Fail(err, QXldap_SQL_eInvalidArg, "empty key or value list");
    std::string set, where;
    std::vector<const CAttrValueList::Item*> items;
    for (int i = 0; i < values.Count(); ++i) {
        const auto& v = values.At(i);
        if (!IsIdentifier(v.name)) return Fail(err, QXldap_SQL_eInvalidColumn, "bad column name");
        if (!set.empty()) set += ", ";
        set += QuoteIdentifier(v.name) + " = ?";
        items.push_back(&v);
    }
    // The keys are appended after the values because SET stands before WHERE. Value name = x with
    // key id = 5 gives SET name = ? WHERE id = ?, bound as x, 5.
    if (!KeyCondition(keys, &where, &items))
        return Fail(err, QXldap_SQL_eInvalidColumn, "bad key column name");
    std::string sql = "UPDATE " + QuoteIdentifier(t) + " SET " + set + " WHERE " + where;
    long code = Change(t, sql, items, rows, nullptr, err);
    // SQLite counts a matched row even if the new values equal the old, so 0 means that no row met
    // the keys. A transaction opened for the attempt stays open.
    if (code == 0 && rows == 0) return Fail(err, QXldap_SQL_eNotFound, "no row matched");
    return code;
}

// Same rules as Modify: an empty key list is refused and no match is eNotFound. The text must
// begin with DELETE, which is how Change recognises a delete when it maps a foreign-key failure.
long CQXSQLStmt::Delete(const char16_t* table, const CAttrValueList& keys, long& rows, CQXSQLErr* err) {
    rows = 0;
    std::u16string t = Str(table);
    if (!IsIdentifier(t)) return Fail(err, QXldap_SQL_eInvalidTable, "bad table name");
    if (keys.Count() == 0) return Fail(err, QXldap_SQL_eInvalidArg, "empty key list");
    std::string where;
    std::vector<const CAttrValueList::Item*> items;
    if (!KeyCondition(keys, &where, &items))
        return Fail(err, QXldap_SQL_eInvalidColumn, "bad key column name");
    std::string sql = "DELETE FROM " + QuoteIdentifier(t) + " WHERE " + where;
    long code = Change(t, sql, items, rows, nullptr, err);
    if (code == 0 && rows == 0) return Fail(err, QXldap_SQL_eNotFound, "no row matched");
    return code;
}

// Runs the text as given, possibly several statements, and throws rows away. It opens no
// transaction and does not update in_transaction_, so BEGIN, COMMIT or ROLLBACK in the text would
// put that flag out of step. Any SQLite error comes back as the one code eSQLInternal.
long CQXSQLStmt::Exec(const std::string& sql) {
    if (!conn_) return QXldap_SQL_eLoginFail;
    return sqlite3_exec(conn_->db(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
               ? 0
               : QXldap_SQL_eSQLInternal;
}
