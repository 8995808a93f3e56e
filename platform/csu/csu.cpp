// The conference-table library on SQLite.
#include "platform/csu/csu.h"

#include <sqlite3.h>

#include <optional>

#include "platform/base/root.h"
#include "platform/text/text.h"

// Reads and changes conference records by turning named fields into SQLite statements with bound
// values. A CSU opens one connection and shares it with the tables it makes; CreateTable has a
// table learn its own columns through Describe before the caller gets it, and later calls check
// names and values against those columns. Operations that take criteria go through BuildWhere,
// whose terms and binds must stay in the same order. FindFirst leaves a running statement in
// cursor_, MoveNext steps it, and ReadRow copies the row into record_fields.
struct CsuConnection {
    sqlite3* db = nullptr;
    // SQLite can hand back a handle even when opening fails, and Open leaves it to this destructor
    // to close it. sqlite3_close refuses while a statement is alive, so a Table finalizes its
    // cursor before it gives up its share.
    ~CsuConnection() {
        if (db) sqlite3_close(db);
    }
};

namespace {

struct TypeRow {
    int type;
    const char* table;
};

// Table type to the SQLite table that holds it (data/db/csu.sql).
constexpr TypeRow kTypes[] = {
    {0, "CsuConference"}, {2, "CsuParticipant"}, {3, "CsuAccessNumber"},
    {4, "CsuSchedule"},   {5, "CsuResource"},    {6, "CsuHistory"},
};

// A criterion whose name has no branch of its own in BuildWhere must match a column and becomes a
// plain equality.
constexpr char16_t kConferenceId[] = u"ConferenceID";
constexpr char16_t kExcludedConferenceId[] = u"ExcludedConferenceID";
constexpr char16_t kStartTime[] = u"StartTime";
constexpr char16_t kStopTime[] = u"StopTime";
constexpr char16_t kStartOp[] = u"StartTimeOperation";
constexpr char16_t kStopOp[] = u"StopTimeOperation";
constexpr char16_t kBetweenOp[] = u"BetweenTimeOperation";
constexpr char16_t kAccessNumber[] = u"AccessNumber";
constexpr char16_t kChairAccessNumber[] = u"ChairpersonAccessNumber";

bool Is(std::u16string_view a, std::u16string_view b) {
    return qx::text::EqualsNoCase(a, b);
}

// An identifier of the table's own, quoted for the SQL text.
std::string Quote(const std::u16string& name) {
    // An embedded quote is doubled, so a"b becomes "a""b". Walking the UTF-8 bytes works because
    // no byte of a multi-byte character equals the quote.
    std::string out = "\"";
    for (char c : qx::text::ToUtf8(name)) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The low byte is the primary result code; the mask drops the extended part, so a unique violation
// (2067) is handled as SQLITE_CONSTRAINT (19).
long StatusOf(int sqlite_rc) {
    switch (sqlite_rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kCsuBusy;
        case SQLITE_CONSTRAINT:
            return kCsuDuplicate;
        default:
            return kCsuDatabase;
    }
}

using Binds = std::vector<std::optional<std::string>>;

// Owns one prepared statement and finalizes it on each way out of a method. Copying is off because
// two owners would finalize the same statement twice.
class Statement {
  public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    int Prepare(sqlite3* db, const std::string& sql, const Binds& binds) {
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
        // Parameters count from 1 while the vector counts from 0, so binds[0] fills the first "?".
        // The loop ends at the first failing bind, and that code is returned.
        for (std::size_t i = 0; rc == SQLITE_OK && i < binds.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            // Numbers are bound as text too; a column declared with INT has integer affinity, so
            // SQLite still compares "1000" as greater than "150". SQLITE_TRANSIENT makes SQLite
            // take its own copy, so the binds may die before the statement does.
            rc = binds[i] ? sqlite3_bind_text(stmt_, at, binds[i]->c_str(), -1, SQLITE_TRANSIENT)
                          : sqlite3_bind_null(stmt_, at);
        }
        return rc;
    }
    sqlite3_stmt* Get() const { return stmt_; }
    // Gives the statement up to the caller, who must finalize it; the destructor then sees null,
    // which sqlite3_finalize ignores.
    sqlite3_stmt* Release() {
        sqlite3_stmt* s = stmt_;
        stmt_ = nullptr;
        return s;
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

long Field::StringValue(char16_t* buffer, std::size_t capacity) const {
    // With no room even for a terminator nothing is written, and the caller gets the same status
    // as for a short buffer.
    if (buffer == nullptr || capacity == 0) return kCsuBufferTooSmall;
    return qx::text::CopyBounded(buffer, capacity, text_) ? kCsuOk : kCsuBufferTooSmall;
}

// Names that differ only in case are one key, so setting "name" after "Name" overwrites the same
// field.
bool FieldVector::NoCase::operator()(const std::u16string& a, const std::u16string& b) const {
    return qx::text::CompareNoCase(a, b) < 0;
}

Field& FieldVector::operator[](std::u16string_view name) {
    return fields_[std::u16string(name)];
}

const Field* FieldVector::Find(std::u16string_view name) const {
    auto it = fields_.find(std::u16string(name));
    return it == fields_.end() ? nullptr : &it->second;
}

// The pointers lead into the map itself. They survive the adding of other fields but not Clear, so
// a caller must be done with them before ReadRow runs.
std::vector<std::pair<std::u16string, const Field*>> FieldVector::WithValues() const {
    std::vector<std::pair<std::u16string, const Field*>> out;
    for (const auto& [name, field] : fields_)
        if (field.HasValue()) out.emplace_back(name, &field);
    return out;
}

Table::Table(std::shared_ptr<CsuConnection> connection, int type, std::string name)
    : connection_(std::move(connection)), type_(type), name_(std::move(name)) {}

Table::~Table() {
    Reset();
}

// Ends the running selection and can be called at any time, since finalizing null does nothing.
// With eof_ true, a loop on EndOfRecords stops after a failure as well.
void Table::Reset() {
    sqlite3_finalize(cursor_);
    cursor_ = nullptr;
    eof_ = true;
}

// Later successes do not clear last_status_, so it tells about the last failure and not about the
// last call.
long Table::Fail(long status) {
    last_status_ = status;
    return status;
}

long Table::Describe() {
    Statement s;
    const std::string sql = "PRAGMA table_info(" + Quote(qx::text::FromUtf8(name_)) + ")";
    if (s.Prepare(connection_->db, sql, {}) != SQLITE_OK) return kCsuDatabase;
    int rc;
    // Columns 1, 2 and 5 of a table_info row are the name, the declared type and the position in
    // the primary key (0 when not part of it).
    while ((rc = sqlite3_step(s.Get())) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s.Get(), 1));
        const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(s.Get(), 2));
        Column c;
        c.name = qx::text::FromUtf8(name ? name : "");
        // Matches any declared type that contains INT, such as INTEGER or BIGINT, which is also
        // SQLite's own rule for integer affinity.
        c.integer = decl && qx::text::FindNoCase(qx::text::FromUtf8(decl), u"INT") != std::u16string::npos;
        // Only an integer column can become the key, because AddNew finds its new record by the
        // row id. The name has to be copied before the move below empties it.
        if (sqlite3_column_int(s.Get(), 5) == 1 && c.integer) key_ = c.name;
        columns_.push_back(std::move(c));
    }
    if (rc != SQLITE_DONE) return StatusOf(rc);
    return columns_.empty() || key_.empty() ? kCsuNoTable : kCsuOk;
}

const Table::Column* Table::FindColumn(std::u16string_view name) const {
    for (const Column& c : columns_)
        if (Is(c.name, name)) return &c;
    return nullptr;
}

long Table::CheckValue(const Column& column, const Field& field, std::string& out) const {
    const std::u16string& text = field.Text();
    // Counted in UTF-16 units, so 99 pass and 100 are refused, and a character outside the basic
    // plane counts as two.
    if (text.size() > kCsuMaxFieldChars) return kCsuValueTooLong;
    bool replaced = false;
    out = qx::text::ToUtf8(text, &replaced);
    if (replaced) return kCsuTextConversion;
    // An empty text passes for a number column; AddNew and Update store it as NULL.
    if (column.integer && !text.empty() && !qx::text::ParseInt(text)) return kCsuNotNumber;
    return kCsuOk;
}

long Table::BuildWhere(std::string& where, std::vector<std::string>& binds) const {
    std::u16string start_op, stop_op, between;
    const auto criteria = criteria_fields.WithValues();
    // The operators are gathered in a pass of their own because the fields come in name order,
    // which puts StartTime before StartTimeOperation. They are checked even when no time is given.
    for (const auto& [name, field] : criteria) {
        const std::u16string& v = field->Text();
        if (Is(name, kStartOp) || Is(name, kStopOp)) {
            // Operator texts are the one part of a caller's input that is joined into the SQL, so
            // nothing but the exact constants, spaces included, gets through. An empty text counts
            // as no operator.
            if (!v.empty() && v != kCsuOpGreaterEqual && v != kCsuOpLessEqual) return kCsuBadOperator;
            (Is(name, kStartOp) ? start_op : stop_op) = v;
        } else if (Is(name, kBetweenOp)) {
            if (!v.empty() && v != kCsuOpAnd && v != kCsuOpOr) return kCsuBadOperator;
            between = v;
        }
    }
    std::vector<std::string> terms;
    std::string start_term, stop_term;
    std::vector<std::string> start_binds, stop_binds;
    for (const auto& [name, field] : criteria) {
        if (Is(name, kStartOp) || Is(name, kStopOp) || Is(name, kBetweenOp)) continue;
        const bool excluded = Is(name, kExcludedConferenceId);
        // The exclusion has no column of its own; it is looked up and checked as ConferenceID, so
        // a table without that column answers kCsuUnknownField.
        const Column* column = FindColumn(excluded ? std::u16string_view(kConferenceId) : name);
        if (column == nullptr) return kCsuUnknownField;
        std::string value;
        if (long rc = CheckValue(*column, *field, value); rc != kCsuOk) return rc;
        const std::string col = Quote(column->name);
        if (Is(name, kStartTime) || Is(name, kStopTime)) {
            const bool start = Is(name, kStartTime);
            const std::u16string& op = start ? start_op : stop_op;
            // StartTime with " >= " gives "StartTime" >= ?, and without an operator "StartTime" =
            // ?. The time terms and their binds are held back until it is known whether both are
            // present.
            std::string term = col + (op.empty() ? std::string(" = ") : qx::text::ToUtf8(op)) + "?";
            (start ? start_term : stop_term) = term;
            (start ? start_binds : stop_binds).push_back(value);
            continue;
        }
        if (excluded) {
            terms.push_back(col + " <> ?");
            binds.push_back(value);
        } else if (Is(name, kAccessNumber) && FindColumn(kChairAccessNumber)) {
            // One value answers for two columns, so it is bound twice. The parentheses keep the OR
            // from swallowing the terms joined by AND around it.
            terms.push_back("(" + col + " = ? OR " + Quote(FindColumn(kChairAccessNumber)->name) + " = ?)");
            binds.push_back(value);
            binds.push_back(value);
        } else {
            terms.push_back(col + " = ?");
            binds.push_back(value);
        }
    }
    // A between operation counts only when both times are given; otherwise each time present
    // becomes a separate term and AND joins them.
    if (!start_term.empty() && !stop_term.empty() && !between.empty()) {
        terms.push_back("(" + start_term + qx::text::ToUtf8(between) + stop_term + ")");
        // The start value goes in before the stop value, as their marks stand in the term.
        binds.insert(binds.end(), start_binds.begin(), start_binds.end());
        binds.insert(binds.end(), stop_binds.begin(), stop_binds.end());
    } else {
        for (auto* part : {&start_term, &stop_term}) {
            if (part->empty()) continue;
            terms.push_back(*part);
            auto& b = part == &start_term ? start_binds : stop_binds;
            binds.insert(binds.end(), b.begin(), b.end());
        }
    }
    where.clear();
    // No criteria leaves the text empty. Update and Delete refuse that, while FindFirst and
    // RecordCount take it as every record.
    for (const std::string& t : terms) where += (where.empty() ? "" : " AND ") + t;
    return kCsuOk;
}

long Table::ReadRow() {
    record_fields.Clear();
    for (int i = 0; i < sqlite3_column_count(cursor_); ++i) {
        const char* name = sqlite3_column_name(cursor_, i);
        // Indexing makes the field even for a NULL column, which then stays without a value, so
        // Find can tell a NULL from a column the table lacks.
        Field& f = record_fields[qx::text::FromUtf8(name ? name : "")];
        // The type has to be asked for before the text is fetched, since that conversion can
        // change what SQLite reports.
        if (sqlite3_column_type(cursor_, i) == SQLITE_NULL) continue;
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(cursor_, i));
        bool replaced = false;
        f = qx::text::FromUtf8(text ? text : "", &replaced);
        if (replaced) return kCsuTextConversion;
    }
    return kCsuOk;
}

long Table::AddNew() {
    Reset();
    std::string names, marks;
    Binds binds;
    for (const auto& [name, field] : record_fields.WithValues()) {
        const Column* column = FindColumn(name);
        if (column == nullptr) return Fail(kCsuUnknownField);
        if (column->name == key_) {
            // An empty key is skipped, so a caller may leave the field in place. After a
            // successful AddNew or MoveNext the field holds a key, and a further AddNew needs it
            // emptied first.
            if (field->Text().empty()) continue;
            return Fail(kCsuKeyGiven);
        }
        std::string value;
        if (long rc = CheckValue(*column, *field, value); rc != kCsuOk) return Fail(rc);
        names += (names.empty() ? "" : ", ") + Quote(column->name);
        marks += marks.empty() ? "?" : ", ?";
        // An empty number becomes NULL, while an empty text is stored as an empty text.
        if (column->integer && value.empty())
            binds.emplace_back(std::nullopt);
        else
            binds.emplace_back(value);
    }
    // Also reached when the empty key was the only field given.
    if (names.empty()) return Fail(kCsuNoRecordFields);
    Statement insert;
    const std::string sql =
        "INSERT INTO " + Quote(qx::text::FromUtf8(name_)) + " (" + names + ") VALUES (" + marks + ")";
    int rc = insert.Prepare(connection_->db, sql, binds);
    if (rc == SQLITE_OK) rc = sqlite3_step(insert.Get());
    if (rc != SQLITE_DONE) return Fail(StatusOf(rc));
    // The stored record, with the key the database gave it.
    const std::string key = std::to_string(sqlite3_last_insert_rowid(connection_->db));
    // The row id is kept per connection, so an insert by another process cannot change which
    // record is read back. An integer primary key is the row id itself.
    Statement read;
    rc = read.Prepare(connection_->db,
                      "SELECT * FROM " + Quote(qx::text::FromUtf8(name_)) + " WHERE " + Quote(key_) + " = ?",
                      {key});
    if (rc != SQLITE_OK) return Fail(StatusOf(rc));
    // ReadRow reads from cursor_, so the statement is lent to the table for this one row; the
    // Reset below ends it and leaves the table unpositioned.
    cursor_ = read.Release();
    rc = sqlite3_step(cursor_);
    long status = rc == SQLITE_ROW ? ReadRow() : StatusOf(rc);
    Reset();
    return status == kCsuOk ? kCsuOk : Fail(status);
}

long Table::Update() {
    Reset();
    std::string sets;
    Binds binds;
    for (const auto& [name, field] : record_fields.WithValues()) {
        const Column* column = FindColumn(name);
        if (column == nullptr) return Fail(kCsuUnknownField);
        // Unlike AddNew, even an empty key is refused here. Record fields filled by FindFirst hold
        // the key, so they must be cleared before they are reused for an update.
        if (column->name == key_) return Fail(kCsuKeyGiven);
        std::string value;
        if (long rc = CheckValue(*column, *field, value); rc != kCsuOk) return Fail(rc);
        sets += (sets.empty() ? "" : ", ") + Quote(column->name) + " = ?";
        if (column->integer && value.empty())
            binds.emplace_back(std::nullopt);
        else
            binds.emplace_back(value);
    }
    if (sets.empty()) return Fail(kCsuNoRecordFields);
    std::string where;
    std::vector<std::string> crit;
    if (long rc = BuildWhere(where, crit); rc != kCsuOk) return Fail(rc);
    if (where.empty()) return Fail(kCsuNoCriteria);
    // The SET marks come before the WHERE marks in the text, so the criteria values must follow
    // the record values.
    binds.insert(binds.end(), crit.begin(), crit.end());
    Statement s;
    int rc =
        s.Prepare(connection_->db,
                  "UPDATE " + Quote(qx::text::FromUtf8(name_)) + " SET " + sets + " WHERE " + where, binds);
    if (rc == SQLITE_OK) rc = sqlite3_step(s.Get());
    if (rc != SQLITE_DONE) return Fail(StatusOf(rc));
    // SQLite counts the rows that matched, so writing a value that was already there is still a
    // success.
    return sqlite3_changes(connection_->db) == 0 ? Fail(kCsuNotFound) : kCsuOk;
}

long Table::Delete() {
    Reset();
    std::string where;
    std::vector<std::string> crit;
    if (long rc = BuildWhere(where, crit); rc != kCsuOk) return Fail(rc);
    // A delete without criteria would empty the table: never.
    if (where.empty()) return Fail(kCsuNoCriteria);
    Statement s;
    int rc = s.Prepare(connection_->db, "DELETE FROM " + Quote(qx::text::FromUtf8(name_)) + " WHERE " + where,
                       Binds(crit.begin(), crit.end()));
    if (rc == SQLITE_OK) rc = sqlite3_step(s.Get());
    if (rc != SQLITE_DONE) return Fail(StatusOf(rc));
    return sqlite3_changes(connection_->db) == 0 ? Fail(kCsuNotFound) : kCsuOk;
}

long Table::FindFirst() {
    Reset();
    // The criteria stay as they are, which is what lets MoveFirst repeat the selection.
    record_fields.Clear();
    std::string where;
    std::vector<std::string> crit;
    if (long rc = BuildWhere(where, crit); rc != kCsuOk) return Fail(rc);
    std::string sql = "SELECT * FROM " + Quote(qx::text::FromUtf8(name_));
    if (!where.empty()) sql += " WHERE " + where;
    // Ordering by the key gives a fixed sequence, whatever way SQLite finds the rows.
    sql += " ORDER BY " + Quote(key_);
    Statement s;
    if (int rc = s.Prepare(connection_->db, sql, Binds(crit.begin(), crit.end())); rc != SQLITE_OK)
        return Fail(StatusOf(rc));
    cursor_ = s.Release();
    // The first step is an ordinary MoveNext, so an empty selection ends as it would after the
    // last record: kCsuOk with EndOfRecords true.
    return MoveNext();
}

long Table::MoveFirst() {
    return FindFirst();
}

long Table::MoveNext() {
    if (cursor_ == nullptr) return Fail(kCsuNotPositioned);
    int rc = sqlite3_step(cursor_);
    if (rc == SQLITE_DONE) {
        record_fields.Clear();
        // This drops the cursor too, so one more MoveNext past the end answers kCsuNotPositioned.
        Reset();
        return kCsuOk;
    }
    if (rc != SQLITE_ROW) {
        Reset();
        return Fail(StatusOf(rc));
    }
    eof_ = false;
    if (long status = ReadRow(); status != kCsuOk) {
        Reset();
        return Fail(status);
    }
    return kCsuOk;
}

// Uses a statement of its own and touches neither cursor_ nor record_fields, so it can be called
// in the middle of a MoveNext loop.
int Table::RecordCount() {
    std::string where;
    std::vector<std::string> crit;
    if (long rc = BuildWhere(where, crit); rc != kCsuOk) {
        Fail(rc);
        return -1;
    }
    std::string sql = "SELECT COUNT(*) FROM " + Quote(qx::text::FromUtf8(name_));
    if (!where.empty()) sql += " WHERE " + where;
    Statement s;
    int rc = s.Prepare(connection_->db, sql, Binds(crit.begin(), crit.end()));
    if (rc == SQLITE_OK) rc = sqlite3_step(s.Get());
    if (rc != SQLITE_ROW) {
        Fail(StatusOf(rc));
        return -1;
    }
    return sqlite3_column_int(s.Get(), 0);
}

namespace {

std::shared_ptr<CsuConnection> Open(const std::filesystem::path& file, long* status) {
    auto c = std::make_shared<CsuConnection>();
    // Never created here: a root without its conference file is reported, not papered over.
    if (sqlite3_open_v2(file.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        *status = kCsuOpenFailed;
        return nullptr;
    }
    // A locked file is retried for up to 5000 ms before SQLite reports SQLITE_BUSY, which StatusOf
    // turns into kCsuBusy.
    sqlite3_busy_timeout(c->db, kCsuBusyTimeoutMs);
    *status = kCsuOk;
    return c;
}

}  // namespace

CSU::CSU() {
    // A constructor has no status to return, so the failure is kept in open_status_ and
    // connection_ stays null until CreateTable reports it.
    if (!qx::RootIsSet()) {
        open_status_ = kCsuOpenFailed;
        return;
    }
    connection_ = Open(qx::RootPath("db/csu.db"), &open_status_);
}

CSU::CSU(const std::filesystem::path& file) {
    connection_ = Open(file, &open_status_);
}

CSU::~CSU() = default;

// The numbers have a gap: 1 has no row and gives null, just like 7.
const char* CSU::TableName(int type) {
    for (const TypeRow& row : kTypes)
        if (row.type == type) return row.table;
    return nullptr;
}

std::unique_ptr<Table> CSU::CreateTable(int type, long* status) {
    long local = 0;
    // Lets the rest of the method write the status without asking each time whether the caller
    // wanted it.
    long& out = status ? *status : local;
    if (!connection_) {
        out = open_status_ ? open_status_ : kCsuOpenFailed;
        return nullptr;
    }
    const char* name = TableName(type);
    if (name == nullptr) {
        out = kCsuUnknownTableType;
        return nullptr;
    }
    // The constructor is private and open to CSU as a friend, which std::make_unique is not. If
    // Describe fails, the pointer frees the half-made table.
    std::unique_ptr<Table> table(new Table(connection_, type, name));
    out = table->Describe();
    if (out != kCsuOk) return nullptr;
    return table;
}
