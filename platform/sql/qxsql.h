// The SQL classes of the directory (CQXSQL, CQXSQLStmt and the result classes):
// every subsystem reaches its database through them. They run on SQLite: a data
// source is the file db/<name>.db under the runtime root, in WAL mode with a busy
// timeout and foreign keys on.
//
// Values reach SQL only as bound parameters (Insert, Modify, Delete, and the key
// lists) or as literals made by CQXSQLStmt::FormatValue, which quotes and escapes
// so that no value can change a statement. Condition texts are the caller's,
// built from FormatValue literals; table and column names are checked to be plain
// identifiers and refused otherwise (54757, 54758).
//
// Statuses are 32-bit: 0 success, 54754 no row (reads) or no more rows,
// 54763 no row matched (Modify, Delete), the other 54750..54776 failures. A failing
// call also fills the CQXSQLErr it was given (it may be null); integrity errors
// (54770..54776) carry text 0 the column, text 1 the table, text 2 the constraint
// or index name and text 3 the engine's message; a trigger's numbered refusal
// (54776 with a five-digit message such as "99001") carries that number as text 0.
// Foreign keys (54771 a missing parent, 54775 children left behind) carry text 0
// the key's name (declared, or the parent table's name with "001", "002" for
// further keys of one table to the same parent), text 1 the table holding the
// key, text 2 its column and text 3 the engine's message.
//
// Thread-safety: a CQXSQL may be shared by any number of threads. It keeps a pool
// of SQLite connections to its file; each CQXSQLStmt leases one for its lifetime,
// so the transaction of one statement never mixes with another's. A statement,
// its lists and its results belong to one thread at a time.
// Ownership: a result keeps its statement's connection lease alive, so it may
// outlive the statement; the CQXSQL must outlive both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CQXldpLog;

// Status codes of the SQL library. DO NOT RENUMBER: callers and clients match them.
inline constexpr long QXldap_SQL_eInitAlready = 54750;
inline constexpr long QXldap_SQL_eLoginFail = 54751;
inline constexpr long QXldap_SQL_eOutOfMemory = 54752;
inline constexpr long QXldap_SQL_eUnsupportedOperation = 54753;
inline constexpr long QXldap_SQL_eNoData = 54754;
inline constexpr long QXldap_SQL_eInvalidArg = 54755;
inline constexpr long QXldap_SQL_eInvalidDataType = 54756;
inline constexpr long QXldap_SQL_eInvalidColumn = 54757;
inline constexpr long QXldap_SQL_eInvalidTable = 54758;
inline constexpr long QXldap_SQL_eInvalidAttrValue = 54759;
inline constexpr long QXldap_SQL_eBufferTypeMismatch = 54760;
inline constexpr long QXldap_SQL_eBufferSizeTooSmall = 54761;
inline constexpr long QXldap_SQL_eNullData = 54762;
inline constexpr long QXldap_SQL_eNotFound = 54763;
inline constexpr long QXldap_SQL_eModNumChanged = 54764;
inline constexpr long QXldap_SQL_eModNumAppearInAttrList = 54765;
inline constexpr long QXldap_SQL_eGenerateCounter = 54766;
inline constexpr long QXldap_SQL_eGenerateUUID = 54767;
inline constexpr long QXldap_SQL_eSQLInternal = 54768;
inline constexpr long QXldap_SQL_DBInt_eColumnCannotBeNull = 54770;
inline constexpr long QXldap_SQL_DBInt_eInvalidForeignKey = 54771;
inline constexpr long QXldap_SQL_DBInt_eIndexNotUnique = 54772;
inline constexpr long QXldap_SQL_DBInt_eInvalidColumnValue = 54773;
inline constexpr long QXldap_SQL_DBInt_ePrimaryKeyNotUnique = 54774;
inline constexpr long QXldap_SQL_DBInt_ePrimaryKeyValueRef = 54775;
inline constexpr long QXldap_SQL_DBInt_eUserDefinedException = 54776;

// Column types as ODBC numbers them; FormatValue and CQXSQLTable speak these.
inline constexpr int kSqlTypeChar = 1;
inline constexpr int kSqlTypeInteger = 4;
inline constexpr int kSqlTypeSmallInt = 5;
inline constexpr int kSqlTypeVarChar = 12;
inline constexpr int kSqlTypeBinary = -2;

// Isolation levels as ODBC numbers them: a non-auto-commit statement at
// repeatable read or above takes the writer lock at its first call.
inline constexpr int kSqlIsolationReadUncommitted = 1;
inline constexpr int kSqlIsolationReadCommitted = 2;
inline constexpr int kSqlIsolationRepeatableRead = 4;
inline constexpr int kSqlIsolationSerializable = 8;

// Named limits.
inline constexpr int kSqlBusyTimeoutMs = 5000;              // a writer waits this long for another
inline constexpr std::size_t kSqlMaxIdleConnections = 16;   // more leases than this close on return
inline constexpr std::size_t kSqlMaxCachedStatements = 64;  // prepared statements kept per connection
inline constexpr std::size_t kSqlMaxIdentifierChars = 128;  // table and column names
inline constexpr std::size_t kSqlMaxJoinTables = 8;

namespace qx::sql {
class Connection;  // internal: one SQLite handle with its statement cache
class Pool;        // internal
class Cursor;      // internal: a running SELECT
struct Literal;    // internal: a value taken out of a condition text

// Fault seam for tests: when set, every statement call that would reach a
// database (a select, an insert, update or delete, a commit; the client
// cache's copies included) asks "hook" first with the call's name ("select",
// "change", "commit"); a non-zero answer fails the call with that code, and
// nothing runs. Roll-backs are never failed. Set it while no other thread runs
// statements; none removes it.
using FaultHook = long (*)(const char* call);
void SetFaultHook(FaultHook hook);

// A full database or disk fails a statement with 54768 like any internal
// error; callers that must tell an operator why (a refused write) ask here.
// Returns true when a statement of the calling thread failed because the
// database or its disk was full since the last call, and clears that.
bool TakeDiskFull();
}  // namespace qx::sql

// The error of the last failing call that was given this object.
class CQXSQLErr {
  public:
    virtual ~CQXSQLErr() = default;
    long Code() const { return code_; }
    int TextCount() const { return static_cast<int>(texts_.size()); }
    // Returns text "i" (UTF-8), or an empty text for an index out of range.
    const std::string& GetText(int i) const;
    // Narrow copy of text "i" into "out"; false when "i" is out of range.
    bool GetText(int i, std::string& out) const;

    void Set(long code, std::vector<std::string> texts);
    void Clear();

  private:
    long code_ = 0;
    std::vector<std::string> texts_;
};

// A connection to one data source.
class CQXSQL {
  public:
    // "log" (borrowed, may be none) receives a line for every failing statement.
    explicit CQXSQL(CQXldpLog* log = nullptr);
    virtual ~CQXSQL();
    CQXSQL(const CQXSQL&) = delete;
    CQXSQL& operator=(const CQXSQL&) = delete;

    // Opens the data source "data_source" (the file db/<data_source>.db under the
    // root, which must exist: a fresh root gets it from scripts/init-root).
    // "database" names the account and is only recorded. Returns 0 when
    // connected, 54750 when already connected, 54755 for a name that is not a
    // plain identifier, 54751 when the file cannot be opened as a database.
    long Init(const char16_t* data_source, const char16_t* database, bool flag);
    // Opens the database file at "path" (tests and tools). Same results.
    long InitPath(const std::string& path);
    // Opens a private in-memory database "name" (a plain identifier) that lives
    // while this object does; every connection of its pool sees the same data.
    // Returns as Init; 54755 for a name that is not plain.
    long InitMemory(const std::string& name);
    // Replaces this database's content (main schema) with a copy of "source"'s,
    // page by page. Both must be connected and "source" must not change meanwhile
    // (the caller excludes its writers). Meant for a fresh in-memory database no
    // statement of which is open. Returns 0, or 54768 when the copy failed.
    long CopyFrom(const CQXSQL& source);

    bool IsConnected() const;
    CQXldpLog* Log() const { return log_; }
    qx::sql::Pool* GetPool() const { return pool_.get(); }

  private:
    CQXldpLog* log_;
    std::unique_ptr<qx::sql::Pool> pool_;
};

class CQXSQLResult;

// A statement: any number of calls in turn on one leased connection.
class CQXSQLStmt {
  public:
    // Columns to select; list order is the result's column order.
    class CAttrList {
      public:
        // Appends "name". "copy" is accepted for the callers' sake: names are always copied.
        void Pushback(const char16_t* name, bool copy = true);
        void Pushback(std::u16string_view name) { names_.emplace_back(name); }
        // Replaces the list by the names up to the null one; with the populate
        // option set, appends them instead.
        void Populate(const char16_t* const* names, bool copy = true);
        void SetPopulateOption(bool append) { populate_append_ = append; }
        // Removes the column "name" (any case); false when absent.
        bool Erase(const char16_t* name);
        // Returns the position of "name" (any case), or -1.
        int Find(const char16_t* name) const;
        int Find(std::u16string_view name) const;
        int Count() const { return static_cast<int>(names_.size()); }
        const std::u16string& At(int i) const { return names_.at(static_cast<std::size_t>(i)); }

      private:
        std::vector<std::u16string> names_;
        bool populate_append_ = false;
    };

    // Column and value pairs: the values of an insert or update, or a key list.
    class CAttrValueList {
      public:
        enum class Kind { kText, kInt, kBytes, kNull };
        struct Item {
            std::u16string name;
            Kind kind = Kind::kText;
            std::u16string text;  // kText; also the decimal form of kInt
            long long number = 0;
            std::vector<std::uint8_t> bytes;
            bool exclude = false;  // key lists: the column must differ from the value
        };

        // Appends a text value; a null "text" appends SQL NULL. The copy flags
        // are accepted for the callers' sake: names and values are always copied.
        void Pushback(const char16_t* name, const char16_t* text, bool copy_name = true,
                      bool copy_text = true);
        void Pushback(const char16_t* name, std::int32_t value, bool copy_name = true);
        void Pushback(const char16_t* name, long value, bool copy_name = true);
        void Pushback(const char16_t* name, const void* bytes, std::size_t length, bool copy_name = true);
        // Key lists only: rows whose column equals "text" are left out.
        void PushbackExclude(const char16_t* name, const char16_t* text);
        // Sets the text value of "name", appending it when absent.
        void Set(const char16_t* name, const char16_t* text);
        // Returns the text of "name" (any case), or none when absent or not text.
        const char16_t* Value(const char16_t* name) const;
        // Returns the name of item "i", or none when out of range.
        const char16_t* Attribute(int i) const;
        int Find(const char16_t* name) const;
        bool Erase(const char16_t* name);
        int Count() const { return static_cast<int>(items_.size()); }
        const Item& At(int i) const { return items_.at(static_cast<std::size_t>(i)); }

      private:
        std::vector<Item> items_;
    };

    // "auto_commit" true: each change commits alone (searches, a class's own
    // writes). False: the changes stay in one transaction, begun at the first
    // change (reads before it take no lock; at isolation
    // kSqlIsolationRepeatableRead or above, at the first call, a read too),
    // until Transact; a statement destroyed with its transaction open rolls it back. "isolation" is recorded
    // (SQLite serialises writers and readers see committed data or their own transaction's). On error:
    // IsValid() is false when no connection could be leased; every call then answers 54751.
    CQXSQLStmt(CQXSQL* connection, bool auto_commit, int isolation);
    virtual ~CQXSQLStmt();
    CQXSQLStmt(const CQXSQLStmt&) = delete;
    CQXSQLStmt& operator=(const CQXSQLStmt&) = delete;
    bool IsValid() const { return conn_ != nullptr; }
    CQXSQL* GetConnection() const { return owner_; }

    // SELECT columns FROM table [WHERE condition]. "condition" has no keyword;
    // none or empty selects every row. Returns 0 with "result" on the first row,
    // 54754 when no row matched, else the failure.
    long Search(const char16_t* table, const CAttrList& columns, const char16_t* condition,
                CQXSQLResult& result, CQXSQLErr* err);
    // The same with DISTINCT when "distinct" and ORDER BY "order" (none: no
    // order). "order" is a list of [table.]column [ASC|DESC] items; anything
    // else is refused with 54755.
    long Search(const char16_t* table, const CAttrList& columns, const char16_t* condition, bool distinct,
                const char16_t* order, CQXSQLResult& result, CQXSQLErr* err);
    // A join of "count" tables, one column list per table; the result's columns
    // are the lists one after the other. The join condition is in "condition".
    long Search(int count, const char16_t* const* tables, const CAttrList* const* columns,
                const char16_t* condition, CQXSQLResult& result, CQXSQLErr* err);
    long Search(int count, const char16_t* const* tables, const CAttrList* const* columns,
                const char16_t* condition, bool distinct, const char16_t* order, CQXSQLResult& result,
                CQXSQLErr* err);
    // The same where "outer_on" (none: no left join) gives each table either
    // none (joined as above) or the condition of a LEFT JOIN: a row of the
    // other tables without a match there still comes, with that table's
    // columns NULL. At least one table must be joined the plain way (54755).
    long Search(int count, const char16_t* const* tables, const CAttrList* const* columns,
                const char16_t* const* outer_on, const char16_t* condition, bool distinct,
                const char16_t* order, CQXSQLResult& result, CQXSQLErr* err);

    // OUT: "count" = rows of "table" matching "condition" (none: all).
    long Count(const char16_t* table, const char16_t* condition, unsigned long& count, CQXSQLErr* err);

    // Inserts one row. Returns 0, or the failure (integrity errors 54770..54776).
    long Insert(const char16_t* table, const CAttrValueList& values, CQXSQLErr* err);
    // The same; OUT: "new_key" = the row's generated key (its rowid, which is
    // the value of an INTEGER PRIMARY KEY column).
    long Insert(const char16_t* table, const CAttrValueList& values, long long& new_key, CQXSQLErr* err);

    // Updates the rows whose every key column matches (an excluded key must
    // differ). OUT: "rows" = rows changed. Returns 0, 54763 when no row matched,
    // 54755 for an empty key or value list, else the failure.
    long Modify(const char16_t* table, const CAttrValueList& keys, const CAttrValueList& values, long& rows,
                CQXSQLErr* err);
    // Deletes the rows whose every key column matches. OUT: "rows". Returns 0,
    // 54763 when none matched, 54755 for an empty key list, else the failure.
    long Delete(const char16_t* table, const CAttrValueList& keys, long& rows, CQXSQLErr* err);

    // Runs statements of the program's own text (schema changes of a private
    // copy); never a text that holds an outside value. Returns 0 or 54768.
    long Exec(const std::string& sql);

    // 0 commits, 1 rolls back the open transaction; 0 when none is open.
    long Transact(int action);
    int GetIsolationLevel() const { return isolation_; }
    void SetIsolationLevel(int level) { isolation_ = level; }

    // The literal of "text" for a condition, of column type "type" (kSqlType*):
    // text types become '...' with every quote doubled (without "quote" the
    // quotes around it are left to the caller, the inside is escaped all the
    // same); integer types must be a decimal integer; binary must be hex digits
    // (an optional 0x first) and becomes X'..'. The value ends at its first NUL.
    // "append" appends to "out", else replaces it. Returns 0, or 54759 for a
    // value that does not fit its type (out unchanged), 54756 for another type.
    static long FormatValue(int type, const char16_t* text, bool append, bool quote, std::u16string& out);
    static long FormatValue(int type, std::u16string_view text, bool append, bool quote, std::u16string& out);

  private:
    using ColumnNames = std::vector<std::pair<std::u16string, std::u16string>>;
    long Select(const std::string& sql, const std::vector<qx::sql::Literal>& binds,
                std::shared_ptr<const ColumnNames> columns, CQXSQLResult& result, CQXSQLErr* err);
    long BeginIfNeeded(CQXSQLErr* err);
    long Change(const std::u16string& table, const std::string& sql,
                const std::vector<const CAttrValueList::Item*>& binds, long& rows, long long* new_key,
                CQXSQLErr* err);

    CQXSQL* owner_;
    std::shared_ptr<qx::sql::Connection> conn_;
    bool auto_commit_;
    int isolation_;
    bool in_transaction_ = false;
};

// Results: the cursor of the last Search given this object. Columns are read by
// index in list order (the lists of a join one after the other).
class CQXSQLResult {
  public:
    CQXSQLResult();
    virtual ~CQXSQLResult();
    // Returns 0 when moved to the next row, 54754 at the end (and after it).
    virtual long NextRow();
    int GetColumnCount() const;
    // Returns the name of column "i" (empty when out of range).
    std::u16string GetColumnName(int i) const;
    // The value of column "i": OUT "length" = bytes (texts in UTF-8). Returns
    // none for NULL or an index out of range. The pointer lives until the next
    // NextRow. Integers come as their 64-bit value (length 8).
    const void* GetRawData(int i, std::size_t* length);
    bool OnRow() const;

    // internal: set by the statement
    void Attach(std::shared_ptr<qx::sql::Cursor> cursor);

  protected:
    // Returns the column index of "table"."column" (any case; an empty table
    // matches any), or -1.
    int IndexOf(std::u16string_view table, std::u16string_view column) const;
    qx::sql::Cursor* cursor() const { return cursor_.get(); }
    virtual void OnRowChanged() {}
    // Takes the cursor of any result (a proxy may take over one of another class).
    static std::shared_ptr<qx::sql::Cursor> TakeCursorOf(CQXSQLResult& other);

    std::shared_ptr<qx::sql::Cursor> cursor_;
    long long raw_int_ = 0;
};

class CQXSQLResultProxy : public CQXSQLResult {
  public:
    // Takes over the cursor of "other", which is left without one.
    void BecomeProxyOf(CQXSQLResult& other);
};

class CQXSQLResultStr : public CQXSQLResultProxy {
  public:
    // OUT "out" = column "i" as wide text: numbers in decimal, binary as upper-case
    // hexadecimal. Returns 0; 54762 (out empty) for NULL; 54757 for a bad index;
    // 54754 when not on a row.
    long GetDataStr(int i, std::u16string& out) const;
    long GetDataStr(const char16_t* column, std::u16string& out) const;
    long GetDataStr(const char16_t* table, const char16_t* column, std::u16string& out) const;
    // The same in UTF-8.
    long GetDataStrA(int i, std::string& out) const;
};

class CQXSQLResultObM : public CQXSQLResultStr {
  public:
    // OUT the integer value of column "i"; a text column must hold a whole
    // decimal number (else 54760). Returns as GetDataStr.
    long GetInteger(int i, long long& out) const;
    // The same into an int or a long; a value out of the type's range gives 54760.
    long GetInteger(int i, int& out) const;
    long GetInteger(int i, long& out) const;
    long GetInt32(int i, std::int32_t& out) const;
    long GetInt16(int i, std::int16_t& out) const;
    long GetBoolean(int i, bool& out) const;
    long GetUserType(int i, std::int32_t& out) const { return GetInt32(i, out); }
    // A file id: the column's bytes as hexadecimal text.
    long GetFIDStr(int i, std::u16string& out) const { return GetDataStr(i, out); }
};

// Fills caller buffers with each row's values.
class CQXSQLResultMap : public CQXSQLResult {
  public:
    void SetMapSize(int n);
    // Column "i" goes to "buffer" of "size" bytes as "type" (kSqlTypeInteger:
    // an int32_t; text types: UTF-16 text cut to fit with its terminator;
    // binary: raw bytes). Returns false for an index beyond the map size.
    bool Set(int i, void* buffer, std::size_t size, int type);
    // 0 when every buffer was filled from the current row, 54761 when a value
    // was cut, 54754 when not on a row.
    long LastFill() const { return last_fill_; }

  protected:
    void OnRowChanged() override;

  private:
    struct Slot {
        void* buffer = nullptr;
        std::size_t size = 0;
        int type = 0;
    };
    std::vector<Slot> slots_;
    long last_fill_ = QXldap_SQL_eNoData;
};

// Describes the columns of one table.
class CQXSQLTable {
  public:
    struct ColumnInfoRec {
        int type = 0;         // kSqlType*
        int size = 0;         // declared length, 10 for integers, 0 when none
        std::u16string text;  // the declared type as the schema gives it
    };
    explicit CQXSQLTable(CQXSQL* connection);
    // Reads the columns of "table". Returns 0, 54758 when there is no such table.
    long Init(const char16_t* table);
    // OUT "info" of "column" (any case); false when the table has no such column.
    bool ColumnInfo(const char16_t* column, ColumnInfoRec& info) const;
    int ColumnCount() const { return columns_ ? static_cast<int>(columns_->size()) : 0; }
    // Column "i" in the table's order. REQUIRES: 0 <= i < ColumnCount().
    const std::u16string& ColumnName(int i) const { return columns_->at(static_cast<std::size_t>(i)).first; }
    const ColumnInfoRec& ColumnAt(int i) const { return columns_->at(static_cast<std::size_t>(i)).second; }

  private:
    CQXSQL* connection_;
    // Shared with the connection that read it: a table's description is read once per connection.
    std::shared_ptr<const std::vector<std::pair<std::u16string, ColumnInfoRec>>> columns_;
};
