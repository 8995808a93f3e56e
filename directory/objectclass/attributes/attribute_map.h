// CQXBeAttribute and CQXBeAttributeMap: the attributes of one directory entry,
// each bound to its schema-map record and holding its values as wide texts,
// found by LDAP name (exact, case-sensitive) or by SQL column and table.
//
// Thread-safety: a map belongs to one operation on one thread.
// Ownership: the map owns its attributes; records point into the schema map,
// which must stay loaded. Only Erase removes an attribute: pointers to that
// one attribute die with it, every other pointer stays valid.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "directory/backend/schemamap/schema_map.h"
#include "platform/sql/qxsql.h"

// Catalogue codes of binding failures.
inline constexpr long kBeNotFound = 60600;  // QXldap_BE_eNotFound

class CQXBeAttribute {
  public:
    CQXBeAttribute() = default;

    const std::vector<std::u16string>& GetValues() const { return values_; }
    // REQUIRES: "i" < GetValueCount().
    const std::u16string& GetValueAt(std::size_t i) const { return values_.at(i); }
    // The first value; the empty text for an attribute without values.
    const std::u16string& GetValue() const;
    void GetValueA(std::string& out) const;
    // The first value read the way _wtoi/_wtol read: 0 when no digits lead.
    int GetIntValue() const;
    long GetLongValue() const;
    // True when the first value is not empty and reads as a non-zero number.
    bool GetBoolValue() const;
    // The first non-empty value, or none.
    const std::u16string* GetFirstNonEmptyValue() const;
    int CountNonEmptyValues() const;
    int GetValueCount() const { return static_cast<int>(values_.size()); }
    // True when the first value is empty (or there is none).
    bool IsEmpty() const { return GetValue().empty(); }

    const tSchemaMapAttr* GetSchemaAttrib() const { return record_; }
    // The schema record's name; empty when unbound.
    const char* GetName() const;

    void AddValue(std::u16string_view value) { values_.emplace_back(value); }
    void SetValue(std::u16string_view value) {
        values_.clear();
        values_.emplace_back(value);
    }
    // Replaces the values by "values" (each up to its first NUL, narrow text
    // widened); no values leaves one empty value.
    void SetValuesFromLdap(const std::vector<std::string>& values);
    // Binds to the record FindAttribute finds for "name" in "cls". Returns 0, or
    // 60600 with a trace when the class lacks it (the former record stays).
    long SetAttrProperties(const char* name, const tSchemaMapClass* cls);

  private:
    const tSchemaMapAttr* record_ = nullptr;
    std::vector<std::u16string> values_;
};

class CQXBeAttributeMap {
  public:
    using Map = std::map<std::string, CQXBeAttribute>;

    CQXBeAttributeMap() = default;
    CQXBeAttributeMap(const CQXBeAttributeMap&) = delete;
    CQXBeAttributeMap& operator=(const CQXBeAttributeMap&) = delete;

    CQXBeAttribute* GetAttribute(std::string_view name);
    const CQXBeAttribute* GetAttribute(std::string_view name) const;
    // The attribute added for column "column" of table "table" (exact), or none.
    CQXBeAttribute* FindByColumn(std::u16string_view column, std::u16string_view table) const;
    void SetObjectClass(const tSchemaMapClass* cls) { class_ = cls; }
    const tSchemaMapClass* GetObjectClass() const { return class_; }

    // A request attribute: its type and values. Returns the schema record, or
    // none when the class lacks it (the new entry then stays, unbound, without values).
    const tSchemaMapAttr* AddAttribute(const std::string& type, const std::vector<std::string>& ldap_values,
                                       const tSchemaMapClass* cls);
    // By name; a given "value" replaces all values, none keeps them.
    const tSchemaMapAttr* AddAttribute(const char* name, const char16_t* value,
                                       const tSchemaMapClass* cls = nullptr);
    // A copy of "attr" under its schema name, replacing an entry of that name.
    const tSchemaMapAttr* AddAttribute(const CQXBeAttribute& attr);
    // Removes "name" (exact) and its place in the column index; another
    // attribute of the map on the same column then answers FindByColumn.
    // False when the map has no such attribute.
    bool Erase(std::string_view name);

    // AddAttribute by name without value for each; false at the first failure.
    bool AddAttributes(const char* const* names, const tSchemaMapClass* cls = nullptr);
    bool AddAttributes(const std::vector<const tSchemaMapAttr*>& records,
                       const tSchemaMapClass* cls = nullptr);

    // Each sets each attribute's value from the source; at the first attribute
    // missing from this map traces and returns 60600 (those before keep their
    // new values); 0 when all were set.
    long UpdateValues(const char* const* names, const CQXSQLResultStr& row);
    long UpdateValues(const char* const* names, const CQXSQLStmt::CAttrValueList& values);
    long UpdateValues(const std::vector<const tSchemaMapAttr*>& records, const CQXBeAttributeMap& other);
    long UpdateValues(const std::vector<const tSchemaMapAttr*>& records,
                      const CQXSQLStmt::CAttrValueList& values);
    long UpdateValues(std::u16string_view table, const CQXSQLStmt::CAttrValueList& values);

    // Pushes each attribute's column (with its first value). Returns 0, or
    // 60600 with a trace at the first missing attribute.
    long PopulateAttrList(const char* const* names, CQXSQLStmt::CAttrList& list) const;
    long PopulateAttrValueList(const char* const* names, CQXSQLStmt::CAttrValueList& list) const;

    const Map& Attributes() const { return attrs_; }
    std::size_t Size() const { return attrs_.size(); }
    Map::const_iterator begin() const { return attrs_.begin(); }
    Map::const_iterator end() const { return attrs_.end(); }

  private:
    void Index(CQXBeAttribute* attr);

    Map attrs_;
    std::map<std::u16string, CQXBeAttribute*> by_column_;
    const tSchemaMapClass* class_ = nullptr;
};

// The record's attribute name.
std::string SchemaAttribName(const tSchemaMapAttr* attr);

// Hexadecimal text: two upper-case digits per byte, high nibble first, and a
// terminating NUL. REQUIRES: "out" has room for 2 * count + 1.
void HexEncode(const std::uint8_t* bytes, char* out, std::size_t count);
// Decodes "count" characters two by two (0-9, A-F, a-f). True on success; false
// at the first non-digit, for an empty text or a single digit. An odd count of
// three or more puts the last digit in the high nibble of one more byte.
// REQUIRES: "out" has room for (count + 1) / 2 bytes.
bool HexDecode(const char* text, std::uint8_t* out, std::size_t count);
// The wide forms are HexEncodeW and HexDecodeW of directory/backend/oc_services.h.
