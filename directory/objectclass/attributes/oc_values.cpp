// Shared value services of the object-class framework.
#include "directory/objectclass/attributes/oc_values.h"

#include <chrono>

#include "platform/text/text.h"

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochDelta1601 = 11644473600ull;

// Nanoseconds since 1970 divided by 100 give 100 ns units; the distance to 1601 is added in the
// same unit, 10,000,000 to the second. One second after the start of 1970 thus gives
// 116444736010000000.
std::uint64_t SystemFileTime() {
    auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return static_cast<std::uint64_t>(since_1970) / 100 + kEpochDelta1601 * 10000000ull;
}

FileTimeClock g_clock = &SystemFileTime;

}  // namespace

void SchemaColumnName(std::uint16_t column_ref, std::u16string& out) {
    const char16_t* s = SchemaMapColumnName(column_ref);
    out = s ? s : u"";
}

void SchemaTableName(std::uint16_t table_ref, std::u16string& out) {
    const char16_t* s = SchemaMapTableName(table_ref);
    out = s ? s : u"";
}

// A null attribute and one with table index 0 both give reference 0.
std::uint16_t AttribTableRef(const tSchemaMapAttr* attr) {
    return attr && attr->tableIndex ? attr->GetTableRef() : 0;
}

// Repeated calls walk a descriptor: "C:x" gives "C" and leaves "x", the next call gives "x" and
// leaves nothing. The two strings must be different objects, since "head" is written before
// "source" is cut.
void SplitFieldW(std::u16string& source, char16_t sep, std::u16string& head) {
    std::size_t at = source.find(sep);
    if (at == std::u16string::npos) {
        head = std::move(source);
        // A moved-from string has unspecified content, so it is cleared explicitly.
        source.clear();
        return;
    }
    head = source.substr(0, at);
    source.erase(0, at + 1);
}

void SyntaxLetterToSQLType(std::u16string_view letter, int& out) {
    out = 0;
    if (letter.size() != 1) return;
    switch (letter[0]) {
        case u'A':
        case u'C':
        case u'X':
            out = kSqlTypeChar;
            break;
        case u'B':
            out = kSqlTypeBinary;
            break;
        case u'I':
            out = kSqlTypeInteger;
            break;
        case u'S':
            out = kSqlTypeSmallInt;
            break;
        default:
            break;
    }
}

void SyntaxLetterToSQLTypeText(std::u16string_view letter, std::u16string& out) {
    int type = 0;
    SyntaxLetterToSQLType(letter, type);
    out = qx::text::FormatInt(type);
}

// The value is compared as text, so "01" and "true" do not count. Null and an attribute without
// values give false before the value is read.
bool IsValueOne(const CQXBeAttribute* attr) {
    return attr != nullptr && attr->GetValueCount() > 0 && attr->GetValue() == u"1";
}

bool IsAttribTrue(const char* name, const CQXBeAttributeMap& map) {
    return IsValueOne(map.GetAttribute(name));
}

void SetFileTimeClock(FileTimeClock clock) {
    g_clock = clock ? clock : &SystemFileTime;
}

char16_t* TimeNowText(char16_t* out) {
    // The division drops the fraction of the second before the epoch is moved from 1601 to 1970.
    std::uint64_t seconds = g_clock() / 10000000ull - kEpochDelta1601;
    std::u16string text = qx::text::FormatUInt(seconds);
    qx::text::CopyBounded(out, 12, text);
    return out;
}

std::uint64_t TimeNowMs() {
    return g_clock() / 10000ull;
}

char16_t* TimeNowHexText(char16_t* out) {
    std::uint64_t ms = TimeNowMs();
    std::uint8_t bytes[8];
    // Shifting fixes the byte order whatever the host's is: 0x0123 becomes "2301000000000000".
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(ms >> (8 * i));
    HexEncodeW(bytes, out, 8);
    return out;
}
