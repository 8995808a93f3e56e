// Condition builders, LIKE and DN escaping.
#include "directory/objectclass/generic/sql_conditions.h"

#include <cstring>

#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

// Null text counts as empty. The text is converted from UTF-8 first, so both forms share one
// formatting path.
long FormatSQLValue(const char* text, int type, bool quote, std::u16string& out) {
    return FormatSQLValueW(qx::text::FromUtf8(text ? text : ""), type, quote, out);
}

long FormatSQLValueW(std::u16string_view text, int type, bool quote, std::u16string& out) {
    out.clear();
    return CQXSQLStmt::FormatValue(type, text, false, quote, out);
}

void AppendCondition(std::u16string& where, std::u16string_view conjunction, std::u16string_view condition) {
    // On an empty text, A=1 gives (A=1); adding B=2 with OR gives (A=1) OR (B=2). The whole is not
    // bracketed, and SQL binds AND tighter than OR, so an OR group has to be built in its own
    // string before it is joined with AND.
    if (!where.empty()) where += conjunction;
    where += u'(';
    where += condition;
    where += u')';
}

void AppendColumnCondition(std::u16string& where, std::u16string_view conjunction, const char16_t* table,
                           std::u16string_view column, std::u16string_view op, std::u16string_view value) {
    std::u16string c;
    // T, Name, = and 'x' give T.Name='x'; a null table leaves the bare column. No blanks are
    // added, so a word operator such as LIKE must bring its own.
    if (table) {
        c += table;
        c += u'.';
    }
    c += column;
    c += op;
    c += value;
    AppendCondition(where, conjunction, c);
}

void AndCondition(std::u16string& where, std::u16string_view condition) {
    AppendCondition(where, u" AND ", condition);
}

void AndColumnCondition(std::u16string& where, std::u16string_view column, std::u16string_view op,
                        std::u16string_view value) {
    AppendColumnCondition(where, u" AND ", nullptr, column, op, value);
}

void AndColumnCondition(std::u16string& where, const char16_t* table, std::u16string_view column,
                        std::u16string_view op, std::u16string_view value) {
    AppendColumnCondition(where, u" AND ", table, column, op, value);
}

void OrCondition(std::u16string& where, std::u16string_view condition) {
    AppendCondition(where, u" OR ", condition);
}

void OrColumnCondition(std::u16string& where, const char16_t* table, std::u16string_view column,
                       std::u16string_view op, std::u16string_view value) {
    AppendColumnCondition(where, u" OR ", table, column, op, value);
}

std::u16string EscapeLikeText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // 50%_a becomes 50\%\_a. The escape character is doubled too, or a backslash in the text
        // would escape whatever follows it.
        if (c == u'%' || c == u'_' || c == kLikeEscape) out += kLikeEscape;
        out += c;
    }
    return out;
}

std::string EscapeDnValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Handled before strchr, which also finds the terminating NUL of its list and would let a
        // raw NUL through behind a backslash.
        if (c == '\0') {
            out += "\\00";
            continue;
        }
        // Only blanks at the ends need escaping: "a b" stays as it is, and a lone blank is escaped
        // once.
        bool edge_blank = c == ' ' && (i == 0 || i + 1 == value.size());
        if (std::strchr(",+=\\\"<>;", c) != nullptr || edge_blank || (i == 0 && c == '#')) out += '\\';
        out += c;
    }
    return out;
}

bool UnescapeDnValue(std::string_view value, std::string& out) {
    out.clear();
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (i + 1 >= value.size()) return false;
        int hi = hex(value[i + 1]);
        // A hex digit after the backslash always starts a pair: \41 gives 4 << 4 | 1, the letter
        // A, while \4 at the end or \ag is refused.
        if (hi >= 0) {
            if (i + 2 >= value.size() || hex(value[i + 2]) < 0) return false;
            out += static_cast<char>(hi << 4 | hex(value[i + 2]));
            // Skips the two digits; the loop's own step moves past the backslash.
            i += 2;
        } else {
            out += value[i + 1];
            ++i;
        }
    }
    return true;
}
