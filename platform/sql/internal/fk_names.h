// Names of foreign keys as the directory's callers match them. SQLite reports
// neither which key a change broke nor its name, so both are found from the
// schema after the failure.
//
// A key's name is its declared name (CONSTRAINT x ... REFERENCES / FOREIGN KEY)
// or else its role: the parent table's name, then "001", "002", ... for the
// further keys of the same table to that parent, in declaration order.
//
// Thread-safety: uses the caller's connection only.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/sql/internal/sql_engine.h"

namespace qx::sql {

// The name of the key with pragma id "id" of "table", or empty when unknown.
std::string ForeignKeyName(sqlite3* db, const std::string& table, int id);

// After a change of the parent "table" was refused because rows still refer to
// it: the child table, its column and the key's name of the first key whose
// children name the changed row (keys from "binds" when they select a row,
// else any referring row). False when none is found.
bool ReferringForeignKey(sqlite3* db, const std::string& table, const std::vector<Bind>& binds,
                         std::string* child, std::string* column, std::string* name);

}  // namespace qx::sql
