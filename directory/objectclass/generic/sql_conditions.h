// Condition texts of the table-mapped handlers and the DN texts they build.
// Values enter a condition only through FormatSQLValue (the SQL library's
// FormatValue); the builders paste operands as given, so callers pass
// formatted values, column names or column references.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "directory/backend/oc_services.h"

// OUT: "out" = the literal of narrow "text" for column type "type" (quoted
// when "quote"). Returns 0 or FormatValue's code (out then empty).
long FormatSQLValue(const char* text, int type, bool quote, std::u16string& out);
long FormatSQLValueW(std::u16string_view text, int type, bool quote, std::u16string& out);

// Appends "conjunction" when "where" is not empty, then "(" condition ")".
void AppendCondition(std::u16string& where, std::u16string_view conjunction, std::u16string_view condition);
// Condition [table "."] column op value, appended with AppendCondition.
void AppendColumnCondition(std::u16string& where, std::u16string_view conjunction, const char16_t* table,
                           std::u16string_view column, std::u16string_view op, std::u16string_view value);
void AndCondition(std::u16string& where, std::u16string_view condition);
void AndColumnCondition(std::u16string& where, std::u16string_view column, std::u16string_view op,
                        std::u16string_view value);
void AndColumnCondition(std::u16string& where, const char16_t* table, std::u16string_view column,
                        std::u16string_view op, std::u16string_view value);
void OrCondition(std::u16string& where, std::u16string_view condition);
void OrColumnCondition(std::u16string& where, const char16_t* table, std::u16string_view column,
                       std::u16string_view op, std::u16string_view value);
// AndJoinCondition and the formatting AndColumnCondition are those of the back end.

// The escape character of LIKE patterns the handlers build ("... ESCAPE '\'").
inline constexpr char16_t kLikeEscape = u'\\';
// "text" with '%', '_' and the escape character escaped, so that a substring
// component matches itself literally.
std::u16string EscapeLikeText(std::u16string_view text);

// An attribute value as an RDN value (RFC 4514): ',' '+' '=' '\' '"' '<' '>'
// ';' and NUL escaped with '\', a leading '#' or blank and a trailing blank too.
std::string EscapeDnValue(std::string_view value);
// The reverse: "\c" gives c, "\hh" the byte hh. Returns false for a dangling
// '\' or a bad hex pair (out then holds what was read).
bool UnescapeDnValue(std::string_view value, std::string& out);
