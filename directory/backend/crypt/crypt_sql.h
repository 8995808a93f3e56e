// Small helpers of the password-encryption module over the SQL classes:
// condition texts from printf formats, and typed reads of a result's columns.
// Private to this folder.
//
// Thread-safety: pure functions over the caller's objects.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sql/qxsql.h"

namespace qx::crypt {

// The wide condition text of a printf format (numbers and fixed names only).
std::u16string Cond(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Column "i" as bytes; none for NULL.
std::optional<std::vector<std::uint8_t>> ColumnBytes(CQXSQLResultObM& r, int i);
// Column "i" as an integer; "fallback" for NULL or a non-number.
long long ColumnInt(const CQXSQLResultObM& r, int i, long long fallback);

// A column list from names.
CQXSQLStmt::CAttrList Columns(std::initializer_list<const char16_t*> names);

}  // namespace qx::crypt
