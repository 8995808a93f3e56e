// Small shared services of handlers, attribute lists and validators: schema
// name pools, splitting descriptor texts, syntax letters, flag attributes and
// the two time stamps written into rows.
//
// Thread-safety: pure functions over the read-only schema map; the clock seam
// is set by tests before any thread uses it.
#pragma once

#include <cstdint>
#include <string>

#include "directory/backend/oc_services.h"
#include "directory/backend/schemamap/schema_map.h"
#include "directory/objectclass/attributes/attribute_map.h"

// OUT: the name from the schema map's column-name or table-name pool.
void SchemaColumnName(std::uint16_t column_ref, std::u16string& out);
void SchemaTableName(std::uint16_t table_ref, std::u16string& out);
// The attribute's table-name reference for SchemaTableName; 0 for none.
std::uint16_t AttribTableRef(const tSchemaMapAttr* attr);

// "head" := text of "source" before the first "sep", "source" := text after it;
// without "sep" head := all of "source", which empties.
void SplitFieldW(std::u16string& source, char16_t sep, std::u16string& head);

// ODBC type of a one-letter key syntax: A, C, X 1; B -2; I 4; S 5; else 0.
void SyntaxLetterToSQLType(std::u16string_view letter, int& out);
void SyntaxLetterToSQLTypeText(std::u16string_view letter, std::u16string& out);

// True when the map holds "name" and its first value is exactly "1".
bool IsAttribTrue(const char* name, const CQXBeAttributeMap& map);
bool IsValueOne(const CQXBeAttribute* attr);

// The clock of the time stamps: 100 ns units since 1601-01-01 UTC.
using FileTimeClock = std::uint64_t (*)();
// Replaces the clock (tests); none restores the system clock.
void SetFileTimeClock(FileTimeClock clock);
// Seconds since 1970 as decimal text. REQUIRES: room for 12 units. Returns "out".
char16_t* TimeNowText(char16_t* out);
std::uint64_t TimeNowMs();
// Milliseconds since 1601 as 16 upper-case hex digits, least significant byte
// first. REQUIRES: room for 17 units. Returns "out".
char16_t* TimeNowHexText(char16_t* out);
