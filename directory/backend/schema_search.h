// The content of the schema entries that a base search of "cn=schema" answers:
// the list of object classes, or one class's attributes with their column
// descriptions (SQL kind) or constraint fields (registry and conference kinds).
// The search operation turns the result into an entry of the request.
//
// Thread-safety: reads the schema map and the database; any worker thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directory/backend/schemamap/schema_map.h"
#include "platform/sql/qxsql.h"

struct SchemaEntry {
    std::string dn;
    // Attributes in order; a name may stand twice (each attribute is started anew).
    std::vector<std::pair<std::string, std::vector<std::string>>> attrs;
};

// The decimal text of the SQL type of a one-letter syntax field: A 1, B -2,
// C 1, X 1, I 4, S 5; any other field 0.
std::u16string SyntaxLetterToSQLTypeText(std::u16string_view syntax);

// Builds the schema entry for relative DN "rdn" (it must be exactly
// "cn=schema") and class "class_name" ("*": every class). Returns 0 with
// "out"; 32 for another DN, an unknown class or a table the database does not
// describe; 53 for a class of a storage kind without a schema.
int BuildSchemaEntry(CQXSQL* sql, const CQXldapSchemaMap& map, std::string_view rdn,
                     std::string_view class_name, SchemaEntry* out);
