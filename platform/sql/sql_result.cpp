// The result classes: readers of the cursor of the last Search.
#include <cstring>
#include <limits>
#include <string>

#include "platform/sql/internal/sql_engine.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace text = qx::text;

CQXSQLResult::CQXSQLResult() = default;
CQXSQLResult::~CQXSQLResult() = default;

// Takes over a cursor, or none when null, and runs the row hook at once, so that buffers bound in
// a CQXSQLResultMap follow a cursor that already stands on a row.
void CQXSQLResult::Attach(std::shared_ptr<qx::sql::Cursor> cursor) {
    cursor_ = std::move(cursor);
    OnRowChanged();
}

long CQXSQLResult::NextRow() {
    if (!cursor_) return QXldap_SQL_eNoData;
    long code = cursor_->Step();
    // Runs after each step, also when it reached the end or failed, so derived classes notice that
    // the row is gone. The code returned is that of the step, not of the buffer fill.
    OnRowChanged();
    return code;
}

bool CQXSQLResult::OnRow() const {
    return cursor_ && cursor_->on_row();
}

int CQXSQLResult::GetColumnCount() const {
    // Zero without a cursor, which makes the index checks elsewhere refuse every index before the
    // cursor is touched.
    return cursor_ ? static_cast<int>(cursor_->columns().size()) : 0;
}

std::u16string CQXSQLResult::GetColumnName(int i) const {
    if (i < 0 || i >= GetColumnCount()) return {};
    return cursor_->columns()[static_cast<std::size_t>(i)].second;
}

// An empty table matches any table, and the first hit wins. With columns A.ID and B.ID, "ID" alone
// gives 0, while table "B" gives 1.
int CQXSQLResult::IndexOf(std::u16string_view table, std::u16string_view column) const {
    if (!cursor_) return -1;
    const auto& cols = cursor_->columns();
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (!table.empty() && !text::EqualsNoCase(cols[i].first, table)) continue;
        if (text::EqualsNoCase(cols[i].second, column)) return static_cast<int>(i);
    }
    return -1;
}

// Returns a pointer without copying. An integer lies in raw_int_ until the next integer read here;
// other data belongs to SQLite and lasts at most until the cursor moves or the value is converted.
const void* CQXSQLResult::GetRawData(int i, std::size_t* length) {
    if (length) *length = 0;
    if (!OnRow() || i < 0 || i >= GetColumnCount()) return nullptr;
    sqlite3_stmt* s = cursor_->stmt();
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL:
            return nullptr;
        case SQLITE_INTEGER:
            raw_int_ = sqlite3_column_int64(s, i);
            if (length) *length = sizeof raw_int_;
            return &raw_int_;
        case SQLITE_BLOB: {
            const void* p = sqlite3_column_blob(s, i);
            if (length) *length = static_cast<std::size_t>(sqlite3_column_bytes(s, i));
            // SQLite returns null for a blob of length zero; the empty string keeps it apart from
            // an SQL null.
            return p ? p : "";
        }
        default: {
            // Fetched before the length, since this call may convert the value to UTF-8 and the
            // byte count must be that of the converted text. Floating-point values come this way
            // too.
            const unsigned char* p = sqlite3_column_text(s, i);
            if (length) *length = static_cast<std::size_t>(sqlite3_column_bytes(s, i));
            return p;
        }
    }
}

std::shared_ptr<qx::sql::Cursor> CQXSQLResult::TakeCursorOf(CQXSQLResult& other) {
    std::shared_ptr<qx::sql::Cursor> taken;
    // The swap leaves the other result without a cursor, so it reports no data from then on.
    taken.swap(other.cursor_);
    return taken;
}

// Moves the cursor with its position: if the other result was on a row, that row can be read here
// without NextRow.
void CQXSQLResultProxy::BecomeProxyOf(CQXSQLResult& other) {
    Attach(TakeCursorOf(other));
}

long CQXSQLResultStr::GetDataStr(int i, std::u16string& out) const {
    // Cleared first, so an error never leaves the text of an earlier read behind.
    out.clear();
    if (!OnRow()) return QXldap_SQL_eNoData;
    if (i < 0 || i >= GetColumnCount()) return QXldap_SQL_eInvalidColumn;
    sqlite3_stmt* s = cursor()->stmt();
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL:
            return QXldap_SQL_eNullData;
        case SQLITE_INTEGER:
            out = text::FormatInt(sqlite3_column_int64(s, i));
            return 0;
        case SQLITE_BLOB: {
            static const char16_t kHex[] = u"0123456789ABCDEF";
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
            int n = sqlite3_column_bytes(s, i);
            out.reserve(static_cast<std::size_t>(n) * 2);
            for (int k = 0; k < n; ++k) {
                out += kHex[p[k] >> 4];
                out += kHex[p[k] & 15];
            }
            return 0;
        }
        default: {
            const void* p = sqlite3_column_text16(s, i);
            int bytes = sqlite3_column_bytes16(s, i);
            // The size is in bytes without the terminator, hence the halving: 10 bytes are 5
            // UTF-16 units.
            if (p) out.assign(static_cast<const char16_t*>(p), static_cast<std::size_t>(bytes) / 2);
            return 0;
        }
    }
}

long CQXSQLResultStr::GetDataStr(const char16_t* column, std::u16string& out) const {
    return GetDataStr(nullptr, column, out);
}

long CQXSQLResultStr::GetDataStr(const char16_t* table, const char16_t* column, std::u16string& out) const {
    out.clear();
    // A null table searches all tables. Without a cursor the lookup gives -1, so this overload
    // reports an invalid column where the index overload reports no data.
    int i = IndexOf(table ? table : u"", column ? column : u"");
    if (i < 0) return QXldap_SQL_eInvalidColumn;
    return GetDataStr(i, out);
}

namespace {

// True when "p" holds "n" bytes of well-formed UTF-8 without a NUL (no
// surrogates, no overlong forms, nothing past U+10FFFF): such a text reads the
// same through UTF-16 and back, so it may be copied as it is.
bool IsPlainUtf8(const unsigned char* p, int n) {
    for (int i = 0; i < n;) {
        const unsigned c = p[i];
        if (c >= 0x01 && c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        unsigned low = 0x80, high = 0xBF;  // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after
            // ED (U+D800 would be ED A0 80) and values past U+10FFFF after F4.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;  // NUL, a continuation byte first, C0, C1 or F5..FF
        }
        // For C3 9F with n 2, more is 1 and 0 + 1 is below 2, so the pair is checked and i moves
        // to 2. With n 1 the test stops before p[1] is read.
        if (i + more >= n) return false;  // cut short
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (int k = 2; k <= more; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += more + 1;
    }
    return true;
}

}  // namespace

long CQXSQLResultStr::GetDataStrA(int i, std::string& out) const {
    // Integers and plain texts straight into UTF-8; everything else as UTF-16
    // first, as GetDataStr reads it.
    if (OnRow() && i >= 0 && i < GetColumnCount()) {
        sqlite3_stmt* s = cursor()->stmt();
        const int type = sqlite3_column_type(s, i);
        if (type == SQLITE_INTEGER) {
            out = std::to_string(sqlite3_column_int64(s, i));
            return 0;
        }
        if (type == SQLITE_TEXT) {
            const unsigned char* p = sqlite3_column_text(s, i);
            const int n = sqlite3_column_bytes(s, i);
            // A text that fails the check goes on to the UTF-16 path below, as do nulls, blobs,
            // floating-point values and bad indexes, so the error codes are those of GetDataStr.
            if (p && IsPlainUtf8(p, n)) {
                out.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
                return 0;
            }
        }
    }
    std::u16string w;
    long code = GetDataStr(i, w);
    out = text::ToUtf8(w);
    return code;
}

// Integers are read directly; other values that are not null go through their text form and must
// parse as a number. On an error out stays unchanged.
long CQXSQLResultObM::GetInteger(int i, long long& out) const {
    if (!OnRow()) return QXldap_SQL_eNoData;
    if (i < 0 || i >= GetColumnCount()) return QXldap_SQL_eInvalidColumn;
    sqlite3_stmt* s = cursor()->stmt();
    int type = sqlite3_column_type(s, i);
    if (type == SQLITE_NULL) return QXldap_SQL_eNullData;
    if (type == SQLITE_INTEGER) {
        out = sqlite3_column_int64(s, i);
        return 0;
    }
    std::u16string t;
    long code = GetDataStr(i, t);
    if (code) return code;
    auto v = text::ParseInt(t);
    if (!v) return QXldap_SQL_eBufferTypeMismatch;
    out = *v;
    return 0;
}

long CQXSQLResultObM::GetInteger(int i, int& out) const {
    long long v = 0;
    long code = GetInteger(i, v);
    if (code) return code;
    // Refuses instead of cutting: 3000000000 does not fit a 32-bit int, so the caller gets a type
    // mismatch and out is not touched.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return QXldap_SQL_eBufferTypeMismatch;
    out = static_cast<int>(v);
    return 0;
}

long CQXSQLResultObM::GetInteger(int i, long& out) const {
    long long v = 0;
    long code = GetInteger(i, v);
    if (code) return code;
    // Matters where long has 32 bits, as on Windows; where it is as wide as long long the test
    // never fails.
    if (v < std::numeric_limits<long>::min() || v > std::numeric_limits<long>::max())
        return QXldap_SQL_eBufferTypeMismatch;
    out = static_cast<long>(v);
    return 0;
}

long CQXSQLResultObM::GetInt32(int i, std::int32_t& out) const {
    long long v = 0;
    long code = GetInteger(i, v);
    if (code == 0) out = static_cast<std::int32_t>(v);
    return code;
}

long CQXSQLResultObM::GetInt16(int i, std::int16_t& out) const {
    long long v = 0;
    long code = GetInteger(i, v);
    if (code == 0) out = static_cast<std::int16_t>(v);
    return code;
}

long CQXSQLResultObM::GetBoolean(int i, bool& out) const {
    long long v = 0;
    long code = GetInteger(i, v);
    if (code == 0) out = v != 0;
    return code;
}

// Drops all earlier bindings; zero or less leaves no slots. Call it before Set, which refuses an
// index beyond the size.
void CQXSQLResultMap::SetMapSize(int n) {
    slots_.assign(n > 0 ? static_cast<std::size_t>(n) : 0, Slot{});
}

// Binds slot i to column i. The buffer stays the caller's and is written on later row changes, so
// it must live until it is rebound or the map resized; a null buffer unbinds the slot.
bool CQXSQLResultMap::Set(int i, void* buffer, std::size_t size, int type) {
    if (i < 0 || static_cast<std::size_t>(i) >= slots_.size()) return false;
    slots_[static_cast<std::size_t>(i)] = Slot{buffer, size, type};
    // Fills at once when already on a row, and refills the other slots too. True means only that
    // the slot exists; whether the values fitted is in last_fill_.
    OnRowChanged();
    return true;
}

// Copies the current row into the bound buffers. Off a row they keep their old contents and only
// last_fill_ changes. One buffer that is too small does not stop the rest, and a later good copy
// does not clear its code.
void CQXSQLResultMap::OnRowChanged() {
    if (!OnRow()) {
        last_fill_ = QXldap_SQL_eNoData;
        return;
    }
    last_fill_ = 0;
    sqlite3_stmt* s = cursor()->stmt();
    for (std::size_t i = 0; i < slots_.size() && static_cast<int>(i) < GetColumnCount(); ++i) {
        Slot& slot = slots_[i];
        if (!slot.buffer || slot.size == 0) continue;
        int col = static_cast<int>(i);
        if (slot.type == kSqlTypeInteger || slot.type == kSqlTypeSmallInt) {
            // Small integers are written as 32 bits as well, so both types need at least four
            // bytes.
            if (slot.size < sizeof(std::int32_t)) {
                last_fill_ = QXldap_SQL_eBufferSizeTooSmall;
                continue;
            }
            // SQLite gives 0 for a null column here, so a null and a zero look alike in the
            // buffer.
            std::int32_t v = sqlite3_column_int(s, col);
            std::memcpy(slot.buffer, &v, sizeof v);
        } else if (slot.type == kSqlTypeBinary) {
            std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(s, col));
            const void* p = sqlite3_column_blob(s, col);
            if (n > slot.size) {
                // Copies as much as fits and records the shortage; bytes of the buffer past a
                // shorter value are left as they were.
                n = slot.size;
                last_fill_ = QXldap_SQL_eBufferSizeTooSmall;
            }
            if (p && n) std::memcpy(slot.buffer, p, n);
        } else {
            const void* p = sqlite3_column_text16(s, col);
            std::size_t units = static_cast<std::size_t>(sqlite3_column_bytes16(s, col)) / 2;
            std::u16string_view v(p ? static_cast<const char16_t*>(p) : u"", p ? units : 0);
            // The slot size is in bytes but the bound is in characters: 20 bytes hold 10 units. A
            // null column is passed as an empty text.
            if (!text::CopyBounded(static_cast<char16_t*>(slot.buffer), slot.size / sizeof(char16_t), v))
                last_fill_ = QXldap_SQL_eBufferSizeTooSmall;
        }
    }
}
