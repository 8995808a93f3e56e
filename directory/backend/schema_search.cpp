// Schema entries of the "cn=schema" search.
#include "directory/backend/schema_search.h"

#include "directory/backend/schemamap/attr_list.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// LDAP result codes, handed to the caller unchanged.
constexpr int kNoSuchObject = 32;
constexpr int kUnwillingToPerform = 53;

std::string Narrow(std::u16string_view s) {
    return qx::text::ToUtf8(s);
}

}  // namespace

// Only a field of exactly one capital letter is looked up; "II", "i" and an empty field all fall
// through to "0".
std::u16string SyntaxLetterToSQLTypeText(std::u16string_view syntax) {
    if (syntax.size() == 1) {
        switch (syntax[0]) {
            case u'A':
            case u'C':
            case u'X':
                return u"1";
            case u'B':
                return u"-2";
            case u'I':
                return u"4";
            case u'S':
                return u"5";
            default:
                break;
        }
    }
    return u"0";
}

// Fills "out" along one of three paths: the class list, column descriptions from the database, or
// fields cut from constraint texts. The DN is set just before success, so a failure leaves both
// the DN and the attributes empty.
int BuildSchemaEntry(CQXSQL* sql, const CQXldapSchemaMap& map, std::string_view rdn,
                     std::string_view class_name, SchemaEntry* out) {
    out->dn.clear();
    out->attrs.clear();
    if (rdn != "cn=schema") return kNoSuchObject;
    if (class_name == "*") {
        std::vector<const tSchemaMapClass*> all;
        (void)map.GetObjectClasses(all);
        std::vector<std::string> names;
        for (const tSchemaMapClass* c : all) names.emplace_back(c->GetName());
        // "top" is not taken from the map but added behind its classes, so 138 classes give 139
        // values.
        names.emplace_back("top");
        out->attrs.emplace_back("objectclass", std::move(names));
        out->dn = "cn=schema";
        return 0;
    }
    const tSchemaMapClass* cls = nullptr;
    // The view need not end in a NUL, so a temporary string supplies one; it lives until the call
    // returns.
    if (map.FindClass(std::string(class_name).c_str(), &cls) != 0) return kNoSuchObject;
    CQXldapAttrTableList list;
    cls->CollectAttributes(list);
    for (const auto& group : list.Groups()) {
        // A group shares one table index and is created with its first attribute, so front()
        // exists and decides the kind for the whole group.
        int kind = SchemaAttrStorageKind(group.front());
        if (kind == kStorageSql) {
            std::u16string table = SchemaMapTableName(group.front()->GetTableRef());
            // Computed attributes and those of requests only have no column to describe.
            if (table.empty() || table == u"API") continue;
            CQXSQLTable info(sql);
            // A table that cannot be described fails the whole entry, while a single unknown
            // column below is only left out.
            if (info.Init(table.c_str()) != 0) {
                tracer(2, 0, "Table.Init failed\n");
                out->attrs.clear();
                return kNoSuchObject;
            }
            for (const tSchemaMapAttr* a : group) {
                CQXSQLTable::ColumnInfoRec col;
                if (!info.ColumnInfo(SchemaMapColumnName(a->GetColumnRef()), col)) continue;
                out->attrs.emplace_back(
                    a->GetName(), std::vector<std::string>{std::to_string(col.type), std::to_string(col.size),
                                                           Narrow(col.text)});
            }
        } else if (kind == kStorageRegistry || kind == kStorageConference) {
            for (const tSchemaMapAttr* a : group) {
                std::u16string constraint = SchemaMapConstraintText(a->GetConstraintRef());
                auto fields = qx::text::Split(constraint, u':');
                std::u16string_view syntax = fields.size() > 0 ? fields[0] : u"";
                std::u16string_view second = fields.size() > 1 ? fields[1] : u"";
                // The rest is everything after the second ":".
                std::u16string_view rest;
                if (fields.size() > 2) {
                    // Skips both fields and their colons. For "I:10:600+10" that is 1 + 1 + 2 + 1
                    // = 5, so the rest is "600+10" and the values become 4, 10, 600, 10.
                    std::size_t at = syntax.size() + 1 + second.size() + 1;
                    rest = std::u16string_view(constraint).substr(at);
                }
                // The second value is added even when the constraint has no second field; it is
                // then an empty string.
                std::vector<std::string> values{Narrow(SyntaxLetterToSQLTypeText(syntax)), Narrow(second)};
                if (!rest.empty()) {
                    for (std::u16string_view item : qx::text::Split(rest, u'+')) {
                        // The first empty item ends the list, and items behind it are dropped.
                        if (item.empty()) break;
                        values.push_back(Narrow(item));
                    }
                }
                out->attrs.emplace_back(a->GetName(), std::move(values));
            }
        } else {
            tracer(2, 0, "retrieving schema for this object NOT supported");
            out->attrs.clear();
            return kUnwillingToPerform;
        }
    }
    // The DN repeats the caller's spelling of the class, although the lookup ignores ASCII case.
    out->dn = "objectclass=" + std::string(class_name) + ",cn=schema";
    return 0;
}
