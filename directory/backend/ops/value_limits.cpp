// Refusal of values that a table-mapped class could not store whole.
#include "directory/backend/ops/value_limits.h"

#include <cstring>
#include <string>
#include <string_view>

#include "directory/backend/error_str.h"
#include "directory/protocol/backends/bei_entry.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr int kLdapInvalidSyntax = 21;
constexpr long kBeInvalidValue = 60606;  // QXldap_BE_eInvalidValue
constexpr long kBeValueTooLong = 60636;  // QXldap_BE_eValueTooLong
constexpr int kSqlTablesKind = 2;

// Attributes whose request value names a recording to copy from: the column
// keeps the entry's own file id (or a new one), never the name given, which
// the file library bounds itself. A NUL is refused in them as anywhere.
bool IsCopySource(std::string_view name) {
    for (std::string_view source : {"spokennamepath", "extgreeting", "intgreeting", "tmpgreeting", "lang1grt",
                                    "lang2grt", "lang1shareddngrt", "lang2shareddngrt", "firstmailboxmessage",
                                    "locationsn", "bdcstspokenname", "grbdcstspokenname"})
        if (name == source) return true;
    return false;
}

// The length of a character syntax in a constraint text ("C:64:"); 0 for none.
// A second field that is no number names a key attribute (a side table).
std::size_t ConstraintLength(const tSchemaMapAttr* attr) {
    if (attr->GetConstraintRef() == 0) return 0;
    std::u16string_view text = SchemaMapConstraintView(attr->GetConstraintRef());
    if (text.size() < 3 || text[1] != u':' ||
        std::u16string_view(u"ACX").find(text[0]) == std::u16string_view::npos)
        return 0;
    std::u16string_view digits = text.substr(2, text.find(u':', 2) - 2);
    if (digits.empty() || digits.size() > 9) return 0;
    std::size_t n = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return 0;
        n = n * 10 + static_cast<std::size_t>(c - u'0');
    }
    return n;
}

// The declared size of a character column; 0 for none (TEXT) or another type.
std::size_t ColumnLength(const tSchemaMapAttr* attr, CQXSQL* connection) {
    if (connection == nullptr) return 0;
    const char16_t* table = SchemaMapTableName(attr->GetTableRef());
    const char16_t* column = SchemaMapColumnName(attr->GetColumnRef());
    if (table == nullptr || column == nullptr || *column == 0) return 0;
    CQXSQLTable description(connection);
    CQXSQLTable::ColumnInfoRec info;
    if (description.Init(table) != 0 || !description.ColumnInfo(column, info)) return 0;
    if (info.type != kSqlTypeChar && info.type != kSqlTypeVarChar) return 0;
    return info.size > 0 ? static_cast<std::size_t>(info.size) : 0;
}

void Refuse(CQXldpErrorStr& errors, long code, const char* type, int position, int count) {
    const std::string at = count > 1 ? std::to_string(position) : std::string();
    errors.SetUserError(code, type, at.c_str(), "");
}

}  // namespace

std::size_t StorableLength(const tSchemaMapAttr* attr, CQXSQL* connection) {
    if (attr == nullptr || SchemaAttribTableIndex(attr) == 0 || SchemaAttrStorageKind(attr) != kSqlTablesKind)
        return 0;
    const char16_t* table = SchemaMapTableName(attr->GetTableRef());
    // Computed by its handler, stored nowhere.
    if (table == nullptr || std::u16string_view(table) == u"API" || IsCopySource(attr->GetName())) return 0;
    const std::size_t declared = ColumnLength(attr, connection), constraint = ConstraintLength(attr);
    if (declared == 0 || constraint == 0) return declared + constraint;
    return declared < constraint ? declared : constraint;
}

int CheckStorableValues(const tSchemaMapClass* cls, CQXSQL* connection,
                        std::initializer_list<const clBeiEntry*> entries, CQXldpErrorStr& errors) {
    if (cls == nullptr || cls->GetStorageKind() != kSqlTablesKind) return 0;
    int rc = 0;
    for (const clBeiEntry* entry : entries) {
        for (const SdAttribute* a = entry ? entry->GetFirstAttr() : nullptr; a; a = a->next) {
            const tSchemaMapAttr* rec = nullptr;
            cls->FindAttribute(a->type, &rec);
            const std::size_t limit = StorableLength(rec, connection);
            int position = 0;
            for (const SdValueNode* v = a->first; v; v = v->next) {
                ++position;
                if (v->value == nullptr || v->value->bv_val == nullptr) continue;
                const std::string_view bytes(v->value->bv_val, v->value->bv_len);
                if (bytes.find('\0') != std::string_view::npos) {
                    tracer(2, 0, "Value %d of '%s' holds a NUL: refused\n", position, a->type);
                    Refuse(errors, kBeInvalidValue, a->type, position, a->count);
                    rc = kLdapInvalidSyntax;
                } else if (limit != 0 && bytes.size() > limit && qx::text::FromUtf8(bytes).size() > limit) {
                    tracer(2, 0, "Value %d of '%s' is longer than its %zu characters: refused\n", position,
                           a->type, limit);
                    Refuse(errors, kBeValueTooLong, a->type, position, a->count);
                    rc = kLdapInvalidSyntax;
                }
            }
        }
    }
    return rc;
}
