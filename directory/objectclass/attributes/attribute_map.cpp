// Attribute records and the attribute map of one operation.
#include "directory/objectclass/attributes/attribute_map.h"

#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Attributes live in a map by name, and a second map by column and table points into it; this
// works because std::map never moves its nodes. Adding an attribute binds it to a schema record,
// stores its values and then indexes it, and lookups by column rely on that last step. The
// UpdateValues and Populate methods carry values between these attributes and SQL rows or lists,
// using the bound record to get from attribute name to column. Two hexadecimal helpers at the end
// stand apart from the maps.
const std::u16string kEmpty;

// Column first, then table, the same order FindByColumn uses; the two must change together. Column
// NAME in table USERS gives "NAMEUSERS", while tableIndex 0 gives just "NAME", which is found by
// passing an empty table.
std::u16string ColumnKey(const tSchemaMapAttr* rec) {
    std::u16string key;
    if (rec == nullptr) return key;
    const char16_t* column = SchemaMapColumnName(rec->GetColumnRef());
    if (column) key += column;
    if (rec->tableIndex != 0) {
        const char16_t* table = SchemaMapTableName(rec->GetTableRef());
        if (table) key += table;
    }
    return key;
}

std::u16string ColumnOf(const tSchemaMapAttr* rec) {
    const char16_t* column = rec ? SchemaMapColumnName(rec->GetColumnRef()) : nullptr;
    return column ? std::u16string(column) : std::u16string();
}

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The reference points into values_ or at the shared kEmpty, so it must not be kept across a
// change of the values.
const std::u16string& CQXBeAttribute::GetValue() const {
    return values_.empty() ? kEmpty : values_.front();
}

void CQXBeAttribute::GetValueA(std::string& out) const {
    out = qx::text::ToUtf8(GetValue());
}

// With 5000000000 as the value the result is 2147483647, where keeping the low 32 bits would give
// 705032704.
int CQXBeAttribute::GetIntValue() const {
    long long v = qx::text::AtoI(GetValue());
    // _wtoi gives the low 32 bits of what it read; saturate instead of wrapping.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

long CQXBeAttribute::GetLongValue() const {
    // A Windows long is 32 bits; values keep that range.
    return GetIntValue();
}

// Tests the wide number rather than GetIntValue: "0" and "abc" are false, "-1" is true.
bool CQXBeAttribute::GetBoolValue() const {
    return !GetValue().empty() && qx::text::AtoI(GetValue()) != 0;
}

// Differs from GetValue when the first value is empty: for the values "" and "x" this finds "x",
// while GetValue gives "". The pointer dies when the values change.
const std::u16string* CQXBeAttribute::GetFirstNonEmptyValue() const {
    for (const auto& v : values_)
        if (!v.empty()) return &v;
    return nullptr;
}

int CQXBeAttribute::CountNonEmptyValues() const {
    int n = 0;
    for (const auto& v : values_) n += v.empty() ? 0 : 1;
    return n;
}

const char* CQXBeAttribute::GetName() const {
    return record_ ? record_->GetName() : "";
}

void CQXBeAttribute::SetValuesFromLdap(const std::vector<std::string>& values) {
    values_.clear();
    for (const auto& v : values) {
        // Going through c_str() drops the stored length on purpose: a value of "ab", NUL, "cd"
        // becomes "ab".
        std::string_view text(v.c_str());  // up to the first NUL
        values_.push_back(qx::text::FromUtf8(text));
    }
    // Keeps GetValueAt(0) valid after a request attribute that came without values.
    if (values_.empty()) values_.emplace_back();
}

long CQXBeAttribute::SetAttrProperties(const char* name, const tSchemaMapClass* cls) {
    const tSchemaMapAttr* rec = nullptr;
    // A null class counts as not found. record_ is assigned only after the lookup succeeds, so a
    // failure cannot unbind the attribute.
    if (cls == nullptr || cls->FindAttribute(name, &rec) == nullptr) {
        tracer(2, 0, "SetAttrProperties failed to find attribute '%s' (check spelling)\n", name);
        return kBeNotFound;
    }
    record_ = rec;
    return 0;
}

// A lookup never creates an entry, unlike the operator[] used by AddAttribute.
CQXBeAttribute* CQXBeAttributeMap::GetAttribute(std::string_view name) {
    auto it = attrs_.find(std::string(name));
    return it == attrs_.end() ? nullptr : &it->second;
}

const CQXBeAttribute* CQXBeAttributeMap::GetAttribute(std::string_view name) const {
    auto it = attrs_.find(std::string(name));
    return it == attrs_.end() ? nullptr : &it->second;
}

CQXBeAttribute* CQXBeAttributeMap::FindByColumn(std::u16string_view column, std::u16string_view table) const {
    std::u16string key(column);
    key += table;
    auto it = by_column_.find(key);
    return it == by_column_.end() ? nullptr : it->second;
}

void CQXBeAttributeMap::Index(CQXBeAttribute* attr) {
    if (attr->GetSchemaAttrib() == nullptr) return;
    // When several attributes share a column, the one indexed last answers FindByColumn; Erase
    // allows for this.
    by_column_[ColumnKey(attr->GetSchemaAttrib())] = attr;
}

bool CQXBeAttributeMap::Erase(std::string_view name) {
    auto it = attrs_.find(std::string(name));
    if (it == attrs_.end()) return false;
    CQXBeAttribute* gone = &it->second;
    // The key must be built before the erase, since the attribute and its link to the record go
    // with the map node.
    std::u16string key = ColumnKey(gone->GetSchemaAttrib());
    auto at = by_column_.find(key);
    // The column entry may belong to another attribute that was indexed later; it is then left
    // alone and no replacement is needed.
    const bool indexed = at != by_column_.end() && at->second == gone;
    if (indexed) by_column_.erase(at);
    attrs_.erase(it);
    if (!indexed) return true;
    // Each match overwrites the one before, so the last in name order takes over: with a, b and c
    // on one column and b indexed, erasing b leaves c.
    for (auto& [other_name, other] : attrs_)
        if (other.GetSchemaAttrib() != nullptr && ColumnKey(other.GetSchemaAttrib()) == key) Index(&other);
    return true;
}

const tSchemaMapAttr* CQXBeAttributeMap::AddAttribute(const std::string& type,
                                                      const std::vector<std::string>& ldap_values,
                                                      const tSchemaMapClass* cls) {
    // The entry is created before binding is tried, so a type the class lacks still counts in
    // Size(). A type added twice reuses its entry, and the later values replace the earlier ones.
    CQXBeAttribute& attr = attrs_[type];
    if (attr.SetAttrProperties(type.c_str(), cls ? cls : class_) != 0) return nullptr;
    attr.SetValuesFromLdap(ldap_values);
    Index(&attr);
    return attr.GetSchemaAttrib();
}

const tSchemaMapAttr* CQXBeAttributeMap::AddAttribute(const char* name, const char16_t* value,
                                                      const tSchemaMapClass* cls) {
    CQXBeAttribute& attr = attrs_[name];
    if (attr.SetAttrProperties(name, cls ? cls : class_) != 0) return nullptr;
    // A new entry added without a value has a value count of 0 until something sets it, though
    // GetValue already reads as empty.
    if (value) attr.SetValue(value);
    Index(&attr);
    return attr.GetSchemaAttrib();
}

const tSchemaMapAttr* CQXBeAttributeMap::AddAttribute(const CQXBeAttribute& attr) {
    // The key is the schema name of the bound record, which may differ from the name the attribute
    // had in its source map.
    CQXBeAttribute& slot = attrs_[attr.GetName()];
    slot = attr;
    // The index must point at the copy owned by this map, not at the caller's attribute.
    Index(&slot);
    return slot.GetSchemaAttrib();
}

bool CQXBeAttributeMap::AddAttributes(const char* const* names, const tSchemaMapClass* cls) {
    for (; names && *names; ++names)
        if (AddAttribute(*names, nullptr, cls) == nullptr) return false;
    return true;
}

// Only the names of the records are used: each is looked up again in cls, or in the map's own
// class when cls is null, and bound to what is found there.
bool CQXBeAttributeMap::AddAttributes(const std::vector<const tSchemaMapAttr*>& records,
                                      const tSchemaMapClass* cls) {
    for (const tSchemaMapAttr* rec : records)
        if (AddAttribute(rec->GetName(), nullptr, cls) == nullptr) return false;
    return true;
}

namespace {

long MissingW(const char* name) {
    tracer(2, 0, "CQXBeAttributeMap::UpdateValues failed to find attribute '%s'\n", name);
    return kBeNotFound;
}

}  // namespace

long CQXBeAttributeMap::UpdateValues(const char* const* names, const CQXSQLResultStr& row) {
    for (; names && *names; ++names) {
        CQXBeAttribute* attr = GetAttribute(*names);
        if (attr == nullptr) return MissingW(*names);
        const tSchemaMapAttr* rec = attr->GetSchemaAttrib();
        // Declared inside the loop because the result of GetDataStr is ignored: a fresh text keeps
        // one column's value from carrying over to the next attribute.
        std::u16string value;
        const char16_t* table = rec && rec->tableIndex ? SchemaMapTableName(rec->GetTableRef()) : u"";
        std::u16string column = ColumnOf(rec);
        (void)row.GetDataStr(table ? table : u"", column.c_str(), value);
        attr->SetValue(value);
    }
    return 0;
}

long CQXBeAttributeMap::UpdateValues(const char* const* names, const CQXSQLStmt::CAttrValueList& values) {
    for (; names && *names; ++names) {
        CQXBeAttribute* attr = GetAttribute(*names);
        if (attr == nullptr) return MissingW(*names);
        // The match is by column name alone, without the table. A column absent from the list
        // clears the attribute instead of leaving its old value.
        const char16_t* v = values.Value(ColumnOf(attr->GetSchemaAttrib()).c_str());
        attr->SetValue(v ? v : u"");
    }
    return 0;
}

long CQXBeAttributeMap::UpdateValues(const std::vector<const tSchemaMapAttr*>& records,
                                     const CQXBeAttributeMap& other) {
    for (const tSchemaMapAttr* rec : records) {
        CQXBeAttribute* attr = GetAttribute(rec->GetName());
        const CQXBeAttribute* from = other.GetAttribute(rec->GetName());
        if (attr == nullptr || from == nullptr) return MissingW(rec->GetName());
        // Only the first value is carried over: a source holding "a" and "b" leaves this attribute
        // with "a" alone.
        attr->SetValue(from->GetValue());
    }
    return 0;
}

long CQXBeAttributeMap::UpdateValues(const std::vector<const tSchemaMapAttr*>& records,
                                     const CQXSQLStmt::CAttrValueList& values) {
    for (const tSchemaMapAttr* rec : records) {
        CQXBeAttribute* attr = GetAttribute(rec->GetName());
        if (attr == nullptr) return MissingW(rec->GetName());
        // The column comes from the record passed in, not from the one the attribute is bound to.
        const char16_t* v = values.Value(ColumnOf(rec).c_str());
        attr->SetValue(v ? v : u"");
    }
    return 0;
}

// Here the list drives the loop, so every column in it needs an attribute indexed under this
// table; attributes with tableIndex 0 are found only when table is empty.
long CQXBeAttributeMap::UpdateValues(std::u16string_view table, const CQXSQLStmt::CAttrValueList& values) {
    for (int i = 0; i < values.Count(); ++i) {
        const auto& item = values.At(i);
        CQXBeAttribute* attr = FindByColumn(item.name, table);
        if (attr == nullptr) {
            tracer(2, 0, "CQXBeAttributeMap::UpdateValues failed to find attribute '%s', table '%s'\n",
                   qx::text::ToUtf8(item.name).c_str(), qx::text::ToUtf8(table).c_str());
            return kBeNotFound;
        }
        attr->SetValue(item.text);
    }
    return 0;
}

// Columns are pushed in the order of names. On failure those already pushed stay in the list, so
// the caller should not use it.
long CQXBeAttributeMap::PopulateAttrList(const char* const* names, CQXSQLStmt::CAttrList& list) const {
    for (; names && *names; ++names) {
        const CQXBeAttribute* attr = GetAttribute(*names);
        if (attr == nullptr) {
            tracer(2, 0, "CQXBeAttributeMap::PopulateAttrList failed to find attribute '%s'\n", *names);
            return kBeNotFound;
        }
        list.Pushback(ColumnOf(attr->GetSchemaAttrib()).c_str());
    }
    return 0;
}

long CQXBeAttributeMap::PopulateAttrValueList(const char* const* names,
                                              CQXSQLStmt::CAttrValueList& list) const {
    for (; names && *names; ++names) {
        const CQXBeAttribute* attr = GetAttribute(*names);
        if (attr == nullptr) {
            tracer(2, 0, "CQXBeAttributeMap::PopulateAttrValueList failed to find attribute '%s'\n", *names);
            return kBeNotFound;
        }
        // Further values of a multi-valued attribute are not pushed, and an attribute without
        // values contributes an empty text.
        list.Pushback(ColumnOf(attr->GetSchemaAttrib()).c_str(), attr->GetValue().c_str());
    }
    return 0;
}

std::string SchemaAttribName(const tSchemaMapAttr* attr) {
    return attr ? std::string(attr->GetName()) : std::string();
}

void HexEncode(const std::uint8_t* bytes, char* out, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        // The byte 0x3F becomes '3' then 'F'. With count 0 only the terminator is written.
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * count] = '\0';
}

// The count is in characters, and no terminator is looked for. On a bad digit the bytes decoded
// before it have already been written to out.
bool HexDecode(const char* text, std::uint8_t* out, std::size_t count) {
    if (count < 2) return false;
    std::size_t i = 0;
    for (; i + 1 < count; i += 2) {
        int hi = Nibble(text[i]), lo = Nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // Reached with one character left over: "ABC" gives 0xAB from the loop and 0xC0 here.
    if (i < count) {
        int hi = Nibble(text[i]);
        if (hi < 0) return false;
        out[i / 2] = static_cast<std::uint8_t>(hi << 4);
    }
    return true;
}
