// The attribute descriptor of a schema record (its constraint text): up to five
// ':'-separated fields: key syntax letter (non-empty marks a side-table
// attribute), key attribute, key column, further tables ('+'-separated) and a
// fixed column condition "column=value". Also the record's table and column names.
//
// Thread-safety: pure functions over the read-only schema map.
#pragma once

#include <string>
#include <vector>

#include "directory/backend/schemamap/schema_map.h"

struct OcDescriptor {
    std::u16string syntax;         // field 1
    std::u16string key_attribute;  // field 2
    std::u16string key_column;     // field 3
    std::u16string tables;         // field 4
    std::u16string fixed;          // field 5
    bool IsSideTable() const { return !syntax.empty(); }
    // Field 4 split at '+'.
    std::vector<std::u16string> FurtherTables() const;
};

// The descriptor of "attr" (all fields empty when it has none). A text whose
// second field is a number is a column's syntax and length ("I:4:"), not a
// descriptor: it reads as none.
OcDescriptor SplitDescriptor(const tSchemaMapAttr* attr);
OcDescriptor SplitDescriptorText(std::u16string_view text);
// What SplitDescriptor's IsSideTable answers for a constraint text, read in
// place: a first field (the syntax) that is not empty and a second one that is
// no column length.
bool IsSideTableText(std::u16string_view text);
// The record's table name (empty for none) and column name.
std::u16string AttribTable(const tSchemaMapAttr* attr);
std::u16string AttribColumn(const tSchemaMapAttr* attr);
// True when the record's table is "API": computed by the handler, stored nowhere.
bool IsApiAttrib(const tSchemaMapAttr* attr);
// True when "text" begins with a single quote or a digit.
bool IsSQLLiteral(std::u16string_view text);
// The value an SQL literal stands for: quotes removed and doubled quotes undone.
std::u16string LiteralText(std::u16string_view literal);

class CQXldapSchemaMap;
// The attributes that name an entry of "cls": those of its first naming key
// when the map gives it one, else the class's own attributes.
std::vector<const tSchemaMapAttr*> OcNamingAttributes(const CQXldapSchemaMap* map,
                                                      const tSchemaMapClass* cls);
