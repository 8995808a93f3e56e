// CQXSQLErr, CQXSQL, the column and value lists, FormatValue and CQXSQLTable.
#include <algorithm>

#include "platform/base/root.h"
#include "platform/sql/internal/sql_engine.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace text = qx::text;

// Answers an index out of range with a static empty string, so the returned reference is valid
// either way. A reference to a stored text lasts only until the next Set or Clear.
const std::string& CQXSQLErr::GetText(int i) const {
    static const std::string kEmpty;
    return i >= 0 && i < TextCount() ? texts_[static_cast<std::size_t>(i)] : kEmpty;
}

// Unlike the other overload, this one tells a missing text from an empty one. On false, out keeps
// its old value.
bool CQXSQLErr::GetText(int i, std::string& out) const {
    if (i < 0 || i >= TextCount()) return false;
    out = texts_[static_cast<std::size_t>(i)];
    return true;
}

void CQXSQLErr::Set(long code, std::vector<std::string> texts) {
    code_ = code;
    texts_ = std::move(texts);
}

void CQXSQLErr::Clear() {
    code_ = 0;
    texts_.clear();
}

CQXSQL::CQXSQL(CQXldpLog* log) : log_(log) {}
CQXSQL::~CQXSQL() = default;

// Tells only that a pool was opened; the database is not queried here.
bool CQXSQL::IsConnected() const {
    return pool_ != nullptr;
}

long CQXSQL::Init(const char16_t* data_source, const char16_t* /*database*/, bool /*flag*/) {
    // A second call fails before the name is looked at and leaves the open pool as it was.
    if (pool_) return QXldap_SQL_eInitAlready;
    std::u16string ds = data_source ? data_source : u"";
    // The name becomes a file name: nothing but a plain word.
    if (!qx::sql::IsIdentifier(ds)) return QXldap_SQL_eInvalidArg;
    // Lower-casing makes names that differ only in case open the same file: "Main" and "MAIN" both
    // give db/main.db under the root path.
    std::string file = "db/" + text::ToUtf8(text::ToLower(ds)) + ".db";
    return InitPath(qx::RootPath(file).string());
}

long CQXSQL::InitMemory(const std::string& name) {
    if (!qx::sql::IsIdentifier(text::FromUtf8(name))) return QXldap_SQL_eInvalidArg;
    // An SQLite URI: with a shared cache, connections of this process that open the same name see
    // one in-memory database. The identifier check above keeps the name from adding URI parameters
    // of its own.
    return InitPath("file:qxmem-" + name + "?mode=memory&cache=shared");
}

long CQXSQL::InitPath(const std::string& path) {
    if (pool_) return QXldap_SQL_eInitAlready;
    std::string why;
    return qx::sql::Pool::Open(path, &pool_, &why);
}

// Overwrites the whole main database of this object with that of source through SQLite's backup
// interface. Both objects must be initialised first.
long CQXSQL::CopyFrom(const CQXSQL& source) {
    if (!pool_ || !source.pool_) return QXldap_SQL_eSQLInternal;
    auto from = source.pool_->Lease();
    auto to = pool_->Lease();
    if (!from || !to) return QXldap_SQL_eSQLInternal;
    sqlite3_backup* b = sqlite3_backup_init(to->db(), "main", from->db(), "main");
    if (b == nullptr) return QXldap_SQL_eSQLInternal;
    // A page count of -1 copies all pages in one step, so success is SQLITE_DONE and any other
    // code counts as failure. The result is kept because the handle has to be finished in both
    // cases.
    int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    return rc == SQLITE_DONE ? 0 : QXldap_SQL_eSQLInternal;
}

// --- CAttrList -------------------------------------------------------------

void CQXSQLStmt::CAttrList::Pushback(const char16_t* name, bool) {
    names_.emplace_back(name ? name : u"");
}

// Reads an array of pointers that must end with a null pointer. Without populate_append_ the old
// names go first, so a null array then simply empties the list.
void CQXSQLStmt::CAttrList::Populate(const char16_t* const* names, bool) {
    if (!populate_append_) names_.clear();
    for (; names && *names; ++names) names_.emplace_back(*names);
}

int CQXSQLStmt::CAttrList::Find(const char16_t* name) const {
    if (!name) return -1;
    return Find(std::u16string_view(name));  // measured once, not per entry
}

// Ignores case and returns the first match. Pushback does not look for duplicates, so a later
// entry of the same name is not reachable by name until the first is erased.
int CQXSQLStmt::CAttrList::Find(std::u16string_view wanted) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (text::EqualsNoCase(names_[i], wanted)) return static_cast<int>(i);
    return -1;
}

bool CQXSQLStmt::CAttrList::Erase(const char16_t* name) {
    int i = Find(name);
    if (i < 0) return false;
    // Later entries move down by one, so indexes obtained earlier from Find may no longer fit.
    names_.erase(names_.begin() + i);
    return true;
}

// --- CAttrValueList --------------------------------------------------------

void CQXSQLStmt::CAttrValueList::Pushback(const char16_t* name, const char16_t* text, bool, bool) {
    Item item;
    item.name = name ? name : u"";
    if (text) {
        item.text = text;
    } else {
        item.kind = Kind::kNull;
    }
    items_.push_back(std::move(item));
}

void CQXSQLStmt::CAttrValueList::Pushback(const char16_t* name, std::int32_t value, bool) {
    Pushback(name, static_cast<long>(value));
}

void CQXSQLStmt::CAttrValueList::Pushback(const char16_t* name, long value, bool) {
    Item item;
    item.name = name ? name : u"";
    item.kind = Kind::kInt;
    item.number = value;
    // The number is kept as text too, because Value hands out a pointer into item.text for
    // integers as well.
    item.text = text::FormatInt(value);
    items_.push_back(std::move(item));
}

void CQXSQLStmt::CAttrValueList::Pushback(const char16_t* name, const void* bytes, std::size_t length, bool) {
    Item item;
    item.name = name ? name : u"";
    item.kind = Kind::kBytes;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // A null pointer gives an item of kind kBytes with no bytes, not a kNull one.
    if (p) item.bytes.assign(p, p + length);
    items_.push_back(std::move(item));
}

void CQXSQLStmt::CAttrValueList::PushbackExclude(const char16_t* name, const char16_t* text) {
    Pushback(name, text);
    // Pushback appends at the end, so back() is the item just added.
    items_.back().exclude = true;
}

// Replaces the first item of that name in place, or appends one. Position and exclude mark of an
// existing item stay, while number and bytes are reset so that nothing of the former kind remains.
void CQXSQLStmt::CAttrValueList::Set(const char16_t* name, const char16_t* text) {
    int i = Find(name);
    if (i < 0) {
        Pushback(name, text);
        return;
    }
    Item& item = items_[static_cast<std::size_t>(i)];
    item.bytes.clear();
    item.number = 0;
    item.kind = text ? Kind::kText : Kind::kNull;
    item.text = text ? text : u"";
}

// Null means no such name, a null value or a bytes item alike; use Find to tell them apart. The
// pointer is into the item and ends with a change to it or to the list.
const char16_t* CQXSQLStmt::CAttrValueList::Value(const char16_t* name) const {
    int i = Find(name);
    if (i < 0) return nullptr;
    const Item& item = items_[static_cast<std::size_t>(i)];
    return item.kind == Kind::kText || item.kind == Kind::kInt ? item.text.c_str() : nullptr;
}

const char16_t* CQXSQLStmt::CAttrValueList::Attribute(int i) const {
    if (i < 0 || i >= Count()) return nullptr;
    return items_[static_cast<std::size_t>(i)].name.c_str();
}

int CQXSQLStmt::CAttrValueList::Find(const char16_t* name) const {
    if (!name) return -1;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (text::EqualsNoCase(items_[i].name, name)) return static_cast<int>(i);
    return -1;
}

bool CQXSQLStmt::CAttrValueList::Erase(const char16_t* name) {
    int i = Find(name);
    if (i < 0) return false;
    items_.erase(items_.begin() + i);
    return true;
}

// --- FormatValue -----------------------------------------------------------

long CQXSQLStmt::FormatValue(int type, const char16_t* text, bool append, bool quote, std::u16string& out) {
    // A null text is treated as empty: a quoted character type yields '' rather than NULL, and an
    // integer type is refused.
    return FormatValue(type, text ? std::u16string_view(text) : std::u16string_view(), append, quote, out);
}

long CQXSQLStmt::FormatValue(int type, std::u16string_view value, bool append, bool quote,
                             std::u16string& out) {
    // Cuts at the first NUL, so a view gives the same literal as the pointer overload would.
    auto nul = value.find(u'\0');
    if (nul != std::u16string_view::npos) value = value.substr(0, nul);
    // The literal is built apart from out, so each error return leaves out unchanged.
    std::u16string lit;
    switch (type) {
        case kSqlTypeChar:
        case kSqlTypeVarChar:
            if (quote) lit += u'\'';
            for (char16_t c : value) {
                // Quotes are doubled even when quote is false, which leaves the caller to supply
                // the outer pair. With quote set, O'Brien becomes 'O''Brien'.
                if (c == u'\'') lit += u'\'';
                lit += c;
            }
            if (quote) lit += u'\'';
            break;
        case kSqlTypeInteger:
        case kSqlTypeSmallInt: {
            // Digits only, so the literal can never end the expression.
            std::u16string_view v = value;
            while (!v.empty() && v.front() == u' ') v.remove_prefix(1);
            while (!v.empty() && v.back() == u' ') v.remove_suffix(1);
            // Skips one leading sign. For " -12 " the trimmed view is "-12", i is 1 and the digits
            // 1 and 2 are checked; a lone "-" has i equal to its size and is refused, as is an
            // empty value.
            std::size_t i = (!v.empty() && (v[0] == u'-' || v[0] == u'+')) ? 1 : 0;
            if (i >= v.size()) return QXldap_SQL_eInvalidAttrValue;
            for (std::size_t j = i; j < v.size(); ++j)
                if (v[j] < u'0' || v[j] > u'9') return QXldap_SQL_eInvalidAttrValue;
            lit.assign(v);
            break;
        }
        case kSqlTypeBinary: {
            std::vector<std::uint8_t> bytes;
            // The input is decoded and written anew, so only hex digits can stand between the
            // quotes. The bytes 00 and FF give X'00FF', whatever quote says.
            if (!qx::sql::DecodeHex(value, bytes)) return QXldap_SQL_eInvalidAttrValue;
            static const char16_t kHex[] = u"0123456789ABCDEF";
            lit = u"X'";
            for (std::uint8_t b : bytes) {
                lit += kHex[b >> 4];
                lit += kHex[b & 15];
            }
            lit += u'\'';
            break;
        }
        default:
            return QXldap_SQL_eInvalidDataType;
    }
    if (append) {
        out += lit;
    } else {
        out = std::move(lit);
    }
    return 0;
}

// --- CQXSQLTable -----------------------------------------------------------

CQXSQLTable::CQXSQLTable(CQXSQL* connection) : connection_(connection) {}

long CQXSQLTable::Init(const char16_t* table) {
    // Dropped before the checks, so after a refused name or a missing pool ColumnInfo finds
    // nothing instead of answering for the previous table.
    columns_.reset();
    std::u16string t = table ? table : u"";
    if (!qx::sql::IsIdentifier(t)) return QXldap_SQL_eInvalidTable;
    if (!connection_ || !connection_->GetPool()) return QXldap_SQL_eLoginFail;
    return connection_->GetPool()->TableColumns(text::ToUtf8(t), &columns_);
}

// Needs a successful Init. The name is compared without case, and info is written only when true
// is returned.
bool CQXSQLTable::ColumnInfo(const char16_t* column, ColumnInfoRec& info) const {
    if (!column) return false;
    if (!columns_) return false;
    for (const auto& [name, rec] : *columns_) {
        if (text::EqualsNoCase(name, column)) {
            info = rec;
            return true;
        }
    }
    return false;
}
