// Hexadecimal text, field splitting and condition building.
#include "directory/backend/oc_services.h"

#include "platform/sql/qxsql.h"

namespace {

int Nibble(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

bool PlainName(std::u16string_view s) {
    if (s.empty() || s.size() > kSqlMaxIdentifierChars) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' ||
                  (i > 0 && c >= u'0' && c <= u'9');
        if (!ok) return false;
    }
    return true;
}

void Split(std::u16string& text, std::u16string& field, char16_t sep) {
    auto at = text.find(sep);
    if (at == std::u16string::npos) {
        field = text;
        text.clear();
        return;
    }
    field = text.substr(0, at);
    text.erase(0, at + 1);
}

}  // namespace

void HexEncodeW(const std::uint8_t* bytes, char16_t* out, std::size_t count) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    out[2 * count] = u'\0';
}

int HexDecodeW(const char16_t* text, std::uint8_t* out, std::size_t count) {
    // Nothing, or one digit, decodes to no byte: that is no valid hex text.
    if (count < 2) return 0;
    std::size_t i = 0;
    for (; i + 1 < count; i += 2) {
        int hi = Nibble(text[i]), lo = Nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return 0;
        out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (i < count && count >= 3) {
        int hi = Nibble(text[i]);
        if (hi < 0) return 0;
        out[i / 2] = static_cast<std::uint8_t>(hi << 4);
    }
    return 1;
}

void SplitAtColon(std::u16string& text, std::u16string& field) {
    Split(text, field, u':');
}

void SplitAtPlus(std::u16string& text, std::u16string& field) {
    Split(text, field, u'+');
}

long AndColumnCondition(std::u16string& condition, std::u16string_view table, std::u16string_view column,
                        std::u16string_view op, int sql_type, std::u16string_view value) {
    static constexpr std::u16string_view kOps[] = {u"=", u"<>", u"<", u">", u"<=", u">=", u" LIKE "};
    bool known = false;
    for (auto k : kOps) known = known || op == k || (k == u" LIKE " && op == u"LIKE");
    if (!known || !PlainName(table) || !PlainName(column)) return QXldap_SQL_eInvalidArg;
    std::u16string literal;
    long rc = CQXSQLStmt::FormatValue(sql_type, value, false, true, literal);
    if (rc) return rc;
    if (!condition.empty()) condition += u" AND ";
    condition += u"(";
    condition += table;
    condition += u".";
    condition += column;
    condition += op == u"LIKE" ? std::u16string(u" LIKE ") : std::u16string(op);
    condition += literal;
    condition += u")";
    return 0;
}

long AndJoinCondition(std::u16string& condition, std::u16string_view table1, std::u16string_view column1,
                      std::u16string_view table2, const char16_t* column2) {
    std::u16string_view c2 = column2 ? std::u16string_view(column2) : column1;
    if (!PlainName(table1) || !PlainName(column1) || !PlainName(table2) || !PlainName(c2))
        return QXldap_SQL_eInvalidArg;
    if (!condition.empty()) condition += u" AND ";
    condition += u"(";
    condition += table1;
    condition += u".";
    condition += column1;
    condition += u"=";
    condition += table2;
    condition += u".";
    condition += c2;
    condition += u")";
    return 0;
}
