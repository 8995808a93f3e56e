// The conference-table library: conference records kept in one SQLite file of
// the root (db/csu.db, made by scripts/init-root from data/db/csu.sql), one
// table per table type. A caller makes a CSU, asks it for a Table of a type,
// fills the table's criteria fields and record fields by name, and calls one
// operation; the key of a new record is assigned here and read back into the
// record fields.
//
// Criteria select records. Each criteria field with a value is one term, the
// terms joined by AND:
//   "ConferenceID"          ConferenceID = value
//   "ExcludedConferenceID"  ConferenceID <> value
//   "StartTime", "StopTime" the column compared with "StartTimeOperation" /
//                           "StopTimeOperation" (" >= " or " <= "; none: =);
//                           when both are given and "BetweenTimeOperation" is
//                           " AND " or " OR ", the two terms are joined by it
//   "AccessNumber"          AccessNumber = value, or the chairperson's number
//                           where the table has one
//   any field of the table  field = value
// Every value is bound as a parameter; field names are matched against the
// table's own columns, so no text of a caller reaches the SQL text.
//
// Thread-safety: a CSU and its tables belong to one thread; any number of
// CSUs in any threads or processes share the file (WAL, busy timeout).
// Ownership: a Table keeps its CSU's connection alive; the caller owns the
// Table it is given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Statuses of the library (0 is success). The levels that callers report
// them at are theirs; the meanings are fixed here.
inline constexpr long kCsuOk = 0;
inline constexpr long kCsuOpenFailed = 38301;        // the conference file cannot be opened
inline constexpr long kCsuNoTable = 38302;           // the file lacks the type's table
inline constexpr long kCsuTextConversion = 38303;    // a text that is not valid UTF-16
inline constexpr long kCsuUnknownTableType = 38304;  // no table type of that number
inline constexpr long kCsuUnknownField = 38305;      // a field name the table does not have
inline constexpr long kCsuDatabase = 38306;          // the database refused a statement
inline constexpr long kCsuBusy = 38307;              // the file stayed locked
inline constexpr long kCsuNotPositioned = 38308;     // MoveNext without a FindFirst
inline constexpr long kCsuBufferTooSmall = 38309;    // StringValue's buffer cannot hold the text
inline constexpr long kCsuNotFound = 38310;          // no record matches the criteria
inline constexpr long kCsuNoCriteria = 38311;        // Update or Delete without any criterion
inline constexpr long kCsuBadOperator = 38312;       // an operation field other than the four texts
inline constexpr long kCsuNoRecordFields = 38313;    // AddNew or Update without a record field
inline constexpr long kCsuValueTooLong = 38314;      // a value longer than kCsuMaxFieldChars
inline constexpr long kCsuDuplicate = 38316;         // a unique value already held by another record
inline constexpr long kCsuKeyGiven = 38322;          // the key is the library's to assign, never set
inline constexpr long kCsuNotNumber = 38323;         // a numeric field given other than decimal digits
inline constexpr long kCsuFirstStatus = 38301;
inline constexpr long kCsuLastStatus = 38365;

// The longest value a field holds, in UTF-16 units: every stored value fits a
// reader's buffer of 100 units with its terminator.
inline constexpr std::size_t kCsuMaxFieldChars = 99;
// How long an operation waits for a locked file.
inline constexpr int kCsuBusyTimeoutMs = 5000;

// The operator texts of the time criteria.
inline constexpr char16_t kCsuOpGreaterEqual[] = u" >= ";
inline constexpr char16_t kCsuOpLessEqual[] = u" <= ";
inline constexpr char16_t kCsuOpAnd[] = u" AND ";
inline constexpr char16_t kCsuOpOr[] = u" OR ";

class Field {
  public:
    Field& operator=(std::u16string_view text) {
        text_ = std::u16string(text);
        has_value_ = true;
        return *this;
    }
    Field& operator=(const char16_t* text) { return *this = std::u16string_view(text ? text : u""); }
    // Copies the text with its terminator into "buffer". Returns 0, or
    // kCsuBufferTooSmall with as much as fits (terminated) when "capacity"
    // cannot hold it all. REQUIRES: capacity >= 1.
    long StringValue(char16_t* buffer, std::size_t capacity) const;
    bool HasValue() const { return has_value_; }
    const std::u16string& Text() const { return text_; }
    void Clear() {
        text_.clear();
        has_value_ = false;
    }

  private:
    std::u16string text_;
    bool has_value_ = false;
};

// Fields by name, compared without regard to case; indexing makes a field
// without a value when the name is new.
class FieldVector {
  public:
    Field& operator[](std::u16string_view name);
    // None when the vector has no field of that name.
    const Field* Find(std::u16string_view name) const;
    // The fields that hold a value, in name order.
    std::vector<std::pair<std::u16string, const Field*>> WithValues() const;
    void Clear() { fields_.clear(); }

  private:
    struct NoCase {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    std::map<std::u16string, Field, NoCase> fields_;
};

// The conference file's connection, shared by a CSU and its tables.
struct CsuConnection;
struct sqlite3_stmt;

class Table {
  public:
    virtual ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The operations, in slot order. Each returns 0 or a status.
    // Stores a new record from the record fields (the key field must be
    // empty: the library assigns it); the stored record, key included, is
    // then read back into the record fields.
    virtual long AddNew();
    // Sets the record fields on every record the criteria select; kCsuNotFound when none.
    virtual long Update();
    // Removes every record the criteria select; kCsuNotFound when none.
    virtual long Delete();
    // Positions on the first record the criteria select, its values in the
    // record fields; none selected is 0 with EndOfRecords() true.
    virtual long FindFirst();
    // FindFirst again with the criteria as they are now.
    virtual long MoveFirst();
    // The next selected record; past the last one EndOfRecords() turns true.
    virtual long MoveNext();
    // The number of records the criteria select; -1 when it cannot be counted.
    virtual int RecordCount();

    bool EndOfRecords() const { return eof_; }
    int Type() const { return type_; }
    // The table's key field (the column the library assigns).
    const std::u16string& KeyField() const { return key_; }
    // The status of the last failed operation (0 when none failed).
    long LastStatus() const { return last_status_; }

    FieldVector record_fields;
    FieldVector criteria_fields;

  private:
    friend class CSU;
    Table(std::shared_ptr<CsuConnection> connection, int type, std::string name);
    struct Column {
        std::u16string name;
        bool integer = false;
    };
    long Describe();
    const Column* FindColumn(std::u16string_view name) const;
    long BuildWhere(std::string& where, std::vector<std::string>& binds) const;
    long CheckValue(const Column& column, const Field& field, std::string& out) const;
    long ReadRow();
    long Fail(long status);
    void Reset();

    std::shared_ptr<CsuConnection> connection_;
    int type_ = 0;
    std::string name_;  // the SQLite table
    std::vector<Column> columns_;
    std::u16string key_;
    sqlite3_stmt* cursor_ = nullptr;  // the running FindFirst
    bool eof_ = true;
    long last_status_ = 0;
};

class CSU {
  public:
    // Opens the root's conference file (QX_ROOT/db/csu.db); a failure is kept
    // and answered by CreateTable.
    CSU();
    // Opens "file" instead (tests).
    explicit CSU(const std::filesystem::path& file);
    ~CSU();
    CSU(const CSU&) = delete;
    CSU& operator=(const CSU&) = delete;

    // The table of "type" (0, 2, 3, 4, 5 or 6). On error: none, with *status
    // (when given) kCsuOpenFailed, kCsuUnknownTableType, kCsuNoTable or kCsuDatabase.
    std::unique_ptr<Table> CreateTable(int type, long* status = nullptr);

    // The SQLite table that holds "type", or none for a type the library lacks.
    static const char* TableName(int type);

  private:
    std::shared_ptr<CsuConnection> connection_;
    long open_status_ = 0;
};
