// The values an add or a modify may hand a table-mapped class: each must reach
// its column whole. SQLite keeps a text of any length and the handlers pass
// values on as NUL-ended texts, so a value holding a NUL would be stored cut
// and one longer than its column stored whole, where the database the schema
// was written for refuses it. Both are refused here, before any handler runs,
// so that no class writes a row, a file or a journal record for them.
//
// Thread-safety: pure functions over the read-only schema map and the
// connection's table descriptions (read once per connection).
#pragma once

#include <cstddef>
#include <initializer_list>

#include "directory/backend/schemamap/schema_map.h"

class CQXSQL;
class CQXldpErrorStr;
class clBeiEntry;

// The most UTF-16 units a value of "attr" may hold; 0 for no limit. The
// column's declared size (VARCHAR(n), CHAR(n)) and the constraint text's
// length of a character syntax ("C:64:") both bound it; the smaller counts.
// An attribute stored in no SQL column, or in one of another type, has none,
// and so has one whose value names a recording to copy from.
std::size_t StorableLength(const tSchemaMapAttr* attr, CQXSQL* connection);

// Checks every value of the entries (none may be null) for class "cls".
// Classes that are not stored in SQL tables pass. Returns 0, or 21 (invalid
// syntax) after one user entry per refused value in "errors": 60606 naming
// the attribute for a value holding a NUL, 60636 for a value longer than its
// column; the first text gives the value's position when the attribute has
// more than one.
int CheckStorableValues(const tSchemaMapClass* cls, CQXSQL* connection,
                        std::initializer_list<const clBeiEntry*> entries, CQXldpErrorStr& errors);
