// Attribute descriptors and the names of a record's table and column.
#include "directory/objectclass/generic/attr_descriptor.h"

#include "directory/objectclass/attributes/oc_values.h"
#include "platform/text/text.h"

std::vector<std::u16string> OcDescriptor::FurtherTables() const {
    std::vector<std::u16string> out;
    std::u16string rest = tables, head;
    while (!rest.empty()) {
        SplitFieldW(rest, u'+', head);
        if (!head.empty()) out.push_back(head);
    }
    return out;
}

OcDescriptor SplitDescriptorText(std::u16string_view text) {
    OcDescriptor d;
    std::u16string rest(text);
    std::u16string* fields[] = {&d.syntax, &d.key_attribute, &d.key_column, &d.tables, &d.fixed};
    for (std::u16string* f : fields) {
        if (rest.empty()) break;
        SplitFieldW(rest, u':', *f);
    }
    return d;
}

OcDescriptor SplitDescriptor(const tSchemaMapAttr* attr) {
    if (attr == nullptr || attr->GetConstraintRef() == 0) return {};
    OcDescriptor d = SplitDescriptorText(SchemaMapConstraintText(attr->GetConstraintRef()));
    // An attribute name never begins with a digit: "I:4:" is a column's syntax and length.
    if (!d.key_attribute.empty() && d.key_attribute[0] >= u'0' && d.key_attribute[0] <= u'9') return {};
    return d;
}

std::u16string AttribTable(const tSchemaMapAttr* attr) {
    std::u16string out;
    if (AttribTableRef(attr) != 0) SchemaTableName(AttribTableRef(attr), out);
    return out;
}

std::u16string AttribColumn(const tSchemaMapAttr* attr) {
    std::u16string out;
    if (attr) SchemaColumnName(attr->GetColumnRef(), out);
    return out;
}

bool IsApiAttrib(const tSchemaMapAttr* attr) {
    const std::uint16_t ref = AttribTableRef(attr);
    return ref != 0 && SchemaTableNameEquals(ref, u"API");
}

bool IsSQLLiteral(std::u16string_view text) {
    return !text.empty() && (text[0] == u'\'' || (text[0] >= u'0' && text[0] <= u'9'));
}

std::u16string LiteralText(std::u16string_view literal) {
    if (literal.size() < 2 || literal.front() != u'\'' || literal.back() != u'\'')
        return std::u16string(literal);
    std::u16string out;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        out += literal[i];
        if (literal[i] == u'\'' && i + 2 < literal.size() && literal[i + 1] == u'\'') ++i;
    }
    return out;
}

std::vector<const tSchemaMapAttr*> OcNamingAttributes(const CQXldapSchemaMap* map,
                                                      const tSchemaMapClass* cls) {
    std::vector<const tSchemaMapAttr*> out;
    if (map == nullptr || cls == nullptr) return out;
    std::vector<std::string> keys;
    map->GetNamingKeys(cls, keys);
    if (!keys.empty()) {
        std::string rest = keys.front();
        std::size_t pos = 0;
        while (pos <= rest.size()) {
            std::size_t blank = rest.find(' ', pos);
            std::string type = rest.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
            const tSchemaMapAttr* rec = nullptr;
            if (!type.empty() && cls->FindAttribute(type.c_str(), &rec)) out.push_back(rec);
            if (blank == std::string::npos) break;
            pos = blank + 1;
        }
        if (!out.empty()) return out;
    }
    return map->GetClassAttributes(cls);
}

bool IsSideTableText(std::u16string_view text) {
    const std::size_t colon = text.find(u':');
    if (colon == 0 || text.empty()) return false;
    if (colon == std::u16string_view::npos) return true;
    const std::u16string_view key = text.substr(colon + 1);
    return key.empty() || key[0] < u'0' || key[0] > u'9';
}

bool IsSideTableAttrib(const tSchemaMapAttr* attr) {
    if (attr == nullptr || attr->GetConstraintRef() == 0) return false;
    return IsSideTableText(SchemaMapConstraintView(attr->GetConstraintRef()));
}
