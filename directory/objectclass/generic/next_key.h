// The next free value of a table's numeric key, for adds that name their entry
// with the id "-1" and leave the choice to the directory.
//
// Thread-safety: none of its own; run it on the add's own statement, whose
// write transaction keeps the key chosen until the insert.
#pragma once

#include <string>

class CQXBeOcDB;
class CQXSQLStmt;

// The id "-1" that asks for a new key.
inline constexpr char16_t kOcNewKeyValue[] = u"-1";

// OUT: "next" = one above the highest positive "column" of "table" ("1" for
// none). Returns 0 or the search's code ("next" then empty).
long OcNextFreeKey(CQXSQLStmt* stmt, const char16_t* table, const char16_t* column, std::u16string& next);

// When the request of "handler"'s add gives "attr" as "-1", replaces it (request
// and table values) by OcNextFreeKey of "table"."column", on the add's own
// statement. Returns 0 (also when nothing is asked) or the search's code.
long OcAssignNewKey(CQXBeOcDB& handler, const char* attr, const char16_t* table, const char16_t* column);
