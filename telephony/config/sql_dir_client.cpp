/*
 * Answers directory searches from a SQL database: the filter is parsed into a class and numeric
 * terms, the class picks a table, and the rows found are copied into a result that the caller
 * walks entry by entry. A client must connect before it searches, and it fills only results of the
 * type that its own NewResult makes. Since the values are copied out, a filled result can still be
 * read after the client disconnects.
 */
#include "telephony/config/sql_dir_client.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace {

// Client results (the client's own codes).
constexpr LONG kRcNotConnected = 1;
constexpr LONG kRcBadFilter = 2;
constexpr LONG kRcNoClass = 3;
constexpr LONG kRcSql = 4;
constexpr LONG kRcNoValue = 5;
constexpr LONG kRcNotNumber = 6;
constexpr LONG kRcTooMany = 7;
constexpr LONG kRcNoEntry = 8;

// The classes of the telephony configuration and their tables.
const struct {
    const char16_t* cls;
    const char16_t* table;
} kClasses[] = {
    {u"SWITCHPROVIDER", u"KWSwitchProvider"}, {u"TSPCONFIG", u"KWTspConfig"},
    {u"HALTRANSPORT", u"KWHalTransport"},     {u"HWRESOURCE", u"KWHwResource"},
    {u"HALT1LINK", u"KWHalT1Link"},           {u"HALT1CHANNEL", u"KWHalT1Channel"},
};

// One attribute in both forms a caller may ask for: "text" serves the number and string reads,
// "bytes" the binary read.
struct Value {
    std::u16string text;  // numbers in decimal
    std::vector<BYTE> bytes;
};
using Row = std::map<std::u16string, Value>;  // lower-case attribute names

// Search stores attribute names through this and Find looks them up through it, so the case a
// caller writes does not matter.
std::u16string Lower(std::u16string_view s) {
    return qx::text::ToLower(s);
}

// Parses "(&(objectclass=C)(a=n)...)" or "(objectclass=C)". False for any other shape.
bool ParseFilter(std::u16string_view f, std::u16string* cls,
                 std::vector<std::pair<std::u16string, DWORD>>* terms) {
    // Strips the AND wrapper: "(&(objectclass=C)(a=1))" becomes "(objectclass=C)(a=1)", which the
    // loop then takes one group at a time.
    if (f.size() > 3 && f.substr(0, 2) == u"(&" && f.back() == u')') f = f.substr(2, f.size() - 3);
    while (!f.empty()) {
        if (f.front() != u'(') return false;
        std::size_t end = f.find(u')');
        std::size_t eq = f.find(u'=');
        // The first '=' must lie inside the first group, so both "(a)" and "(a=1" are refused.
        if (end == std::u16string_view::npos || eq == std::u16string_view::npos || eq > end) return false;
        std::u16string name = Lower(f.substr(1, eq - 1));
        std::u16string_view value = f.substr(eq + 1, end - eq - 1);
        // A '(' inside the name shows an operator or nesting that is not supported:
        // "(|(objectclass=C)(a=1))" gives the name "|(objectclass" here.
        if (name.empty() || name.find(u'(') != std::u16string::npos) return false;
        if (name == u"objectclass") {
            *cls = qx::text::ToUpper(value);
        } else {
            // Only whole numbers that fit 32 bits pass, so a term carries a number into the SQL
            // condition and never the filter's own text.
            auto n = qx::text::ParseUInt(value);
            if (!n || *n > 0xFFFFFFFFull) return false;
            for (char16_t c : name) {
                // The name goes into the SQL condition unquoted, so one with a space or sign, such
                // as "provider id", fails the whole filter.
                if (!qx::text::IsAlnum(c)) return false;  // an attribute is a plain name
            }
            terms->emplace_back(name, static_cast<DWORD>(*n));
        }
        f = f.substr(end + 1);
    }
    // An empty filter skips the loop and ends here as a refusal, as does one that has terms but no
    // class.
    return !cls->empty();
}

// Copied rows and a cursor. The cursor starts on the first row, so a caller reads values first and
// calls GetNextEntry only to move on.
class SqlResult : public KWtl_CDirResult {
  public:
    DWORD GetEntrycount() override { return static_cast<DWORD>(rows_.size()); }
    LONG GetNextEntry() override {
        // Written as an addition because rows_.size() - 1 would wrap on an empty result. On
        // failure the cursor stays on the last row, which remains readable.
        if (at_ + 1 >= rows_.size()) return kRcNoEntry;
        ++at_;
        return 0;
    }
    LONG ClearResult() override {
        rows_.clear();
        // The cursor goes back with the rows; otherwise a result used for a second search would
        // start in the middle of it.
        at_ = 0;
        return 0;
    }
    LONG GetValue(const char16_t* attr, DWORD* value) override {
        const Value* v = Find(attr);
        if (!v) return kRcNoValue;
        auto n = qx::text::ParseUInt(v->text);
        if (!n || *n > 0xFFFFFFFFull) return kRcNotNumber;
        *value = static_cast<DWORD>(*n);
        return 0;
    }
    LONG GetValue(const char16_t* attr, WORD* value) override {
        DWORD w = 0;
        if (LONG rc = GetValue(attr, &w); rc != 0) return rc;
        // Without this check 70000 would be narrowed silently to 4464.
        if (w > 0xFFFF) return kRcNotNumber;
        *value = static_cast<WORD>(w);
        return 0;
    }
    LONG GetValue(const char16_t* attr, BYTE* buf, DWORD size, DWORD* got) override {
        const Value* v = Find(attr);
        if (!v) return kRcNoValue;
        *got = static_cast<DWORD>(std::min<std::size_t>(size, v->bytes.size()));
        // "got" is the number of bytes copied, not the stored length, so a value that was cut
        // looks the same as one that fits exactly.
        std::memcpy(buf, v->bytes.data(), *got);
        return 0;
    }
    LONG GetValue(const char16_t* attr, char16_t* text, DWORD size) override {
        const Value* v = Find(attr);
        // With no room even for the terminator nothing is written, and the caller gets the same
        // code as for an absent attribute.
        if (!v || size == 0) return kRcNoValue;
        qx::text::CopyBounded(text, size, v->text);  // cut to fit, terminated
        return 0;
    }

    // Public because SqlClient::Search fills the rows directly.
    std::vector<Row> rows_;
    std::size_t at_ = 0;

  private:
    const Value* Find(const char16_t* attr) const {
        // Covers the empty result, where the cursor is 0 and there is no row 0. The pointer
        // returned points into rows_ and is good only until the result is cleared or refilled.
        if (at_ >= rows_.size()) return nullptr;
        auto it = rows_[at_].find(Lower(attr));
        return it == rows_[at_].end() ? nullptr : &it->second;
    }
};

// A null sql_ means not connected; Search relies on that, and Connect and Disconnect keep it so.
class SqlClient : public KWtl_CDirClient {
  public:
    explicit SqlClient(std::u16string source) : source_(std::move(source)) {}
    LONG Connect() override {
        sql_ = std::make_unique<CQXSQL>();
        if (sql_->Init(source_.c_str(), u"kwtl", false) != 0) {
            // Dropped on failure, so that Search does not take a connection that never opened for
            // a live one.
            sql_.reset();
            return kRcNotConnected;
        }
        return 0;
    }
    LONG Disconnect() override {
        sql_.reset();
        return 0;
    }
    std::unique_ptr<KWtl_CDirResult> NewResult() override { return std::make_unique<SqlResult>(); }
    LONG Search(const char16_t* /*base*/, const char16_t* filter, const char16_t* const* attrs,
                KWtl_CDirResult* result, const char16_t* const* sort, DWORD size_limit,
                DWORD /*scope*/) override {
        if (!sql_) return kRcNotConnected;
        // The cast gives null both for a null result and for a result of another client type, so
        // both are refused below.
        auto* out = dynamic_cast<SqlResult*>(result);
        if (!out || !filter || !attrs) return kRcBadFilter;
        // From here on each error return leaves the result empty, so entries of an earlier search
        // cannot be mistaken for this one's.
        out->ClearResult();
        std::u16string cls;
        std::vector<std::pair<std::u16string, DWORD>> terms;
        if (!ParseFilter(filter, &cls, &terms)) return kRcBadFilter;
        const char16_t* table = nullptr;
        for (const auto& c : kClasses) {
            // ParseFilter has put the class in upper case, as the table has it, so "tspconfig"
            // also finds KWTspConfig.
            if (cls == c.cls) table = c.table;
        }
        if (!table) return kRcNoClass;

        CQXSQLStmt::CAttrList columns;
        std::vector<std::u16string> names;
        // Names and columns are filled in step: the row loop below takes names[i] as the name of
        // column i.
        for (const char16_t* const* a = attrs; *a; ++a) {
            names.push_back(Lower(*a));
            columns.Pushback(*a);
        }
        // The condition and the order are made of parsed numbers and the
        // program's own attribute names; the values still go through FormatValue.
        std::u16string condition;
        for (const auto& [name, value] : terms) {
            if (!condition.empty()) condition += u" AND ";
            condition += name + u"=";
            if (CQXSQLStmt::FormatValue(kSqlTypeInteger, qx::text::FormatUInt(value), true, false,
                                        condition) != 0)
                return kRcBadFilter;
        }
        std::u16string order;
        for (const char16_t* const* s = sort; s && *s; ++s) {
            if (!order.empty()) order += u", ";
            order += *s;
        }
        CQXSQLStmt stmt(sql_.get(), true, 0);
        CQXSQLResultObM rows;
        long rc = stmt.Search(table, columns, condition.empty() ? nullptr : condition.c_str(), false,
                              order.empty() ? nullptr : order.c_str(), rows, nullptr);
        // Finding nothing is a success with zero entries, not an error.
        if (rc == QXldap_SQL_eNoData) return 0;
        if (rc != 0) return kRcSql;
        // The caller can lower the cap but not raise it: 0 gives 10000, 50 gives 50 and 20000
        // gives 10000.
        const DWORD limit = size_limit == 0 ? kKWtl_SqlDirMaxRows : std::min(size_limit, kKWtl_SqlDirMaxRows);
        do {
            // Tested before a row is added, so exactly "limit" rows succeed. One more fails the
            // search and drops those already read, so a caller never works on part of an answer.
            if (out->rows_.size() >= limit) {
                out->ClearResult();
                return kRcTooMany;
            }
            Row row;
            for (int i = 0; i < static_cast<int>(names.size()); ++i) {
                Value v;
                std::size_t length = 0;
                if (rows.GetDataStr(i, v.text) != 0) continue;  // NULL: the entry lacks it
                if (const void* raw = rows.GetRawData(i, &length)) {
                    v.bytes.assign(static_cast<const BYTE*>(raw), static_cast<const BYTE*>(raw) + length);
                }
                row[names[static_cast<std::size_t>(i)]] = std::move(v);
            }
            out->rows_.push_back(std::move(row));
        } while (rows.NextRow() == 0);
        return 0;
    }

  private:
    std::u16string source_;
    std::unique_ptr<CQXSQL> sql_;
};

}  // namespace

// The name is copied into the factory, so the caller's string need not outlive this call. Each
// call of the factory makes a new client, not yet connected.
KWtl_DirClientFactory KWtl_SqlDirClientFactory(const char16_t* data_source) {
    std::u16string source = data_source ? data_source : u"tarn";
    return [source]() -> std::unique_ptr<KWtl_CDirClient> { return std::make_unique<SqlClient>(source); };
}
