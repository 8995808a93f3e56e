// Small services that the back end and the object-class framework share:
// hexadecimal text of bytes, splitting at ":" and "+", and the building of SQL
// condition texts, whose values always go in as FormatValue literals.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes two upper-case hexadecimal digits per byte of "bytes" (high nibble
// first) and a terminating zero into "out". REQUIRES: room for 2 * count + 1.
void HexEncodeW(const std::uint8_t* bytes, char16_t* out, std::size_t count);
// Decodes "count" characters two by two into "out" (0-9, A-F, a-f). Returns 1,
// or 0 at the first pair with a character that is no hexadecimal digit. With an
// odd count of three or more the last digit becomes the high nibble of one more
// byte; an empty text or a single digit gives 0. REQUIRES: room for (count + 1) / 2 bytes.
int HexDecodeW(const char16_t* text, std::uint8_t* out, std::size_t count);

// "field" becomes the text before the first ":" ("+") and "text" keeps what
// follows it; without the separator "field" becomes all of "text", which empties.
void SplitAtColon(std::u16string& text, std::u16string& field);
void SplitAtPlus(std::u16string& text, std::u16string& field);

// Appends " AND " (unless "condition" is empty) and "(table.column OP value)",
// the value as the literal of CQXSQLStmt::FormatValue for "sql_type". "op" is
// one of =, <>, <, >, <=, >=, LIKE. Returns 0; 54755 for another operator or a
// table or column that is not a plain name, FormatValue's code for a value that
// does not fit its type. On error "condition" is unchanged.
long AndColumnCondition(std::u16string& condition, std::u16string_view table, std::u16string_view column,
                        std::u16string_view op, int sql_type, std::u16string_view value);
// Appends " AND " (unless empty) and "(t1.c1=t2.c2)", "c2" being "c1" when none.
// Returns 0, or 54755 for a name that is not plain (condition unchanged).
long AndJoinCondition(std::u16string& condition, std::u16string_view table1, std::u16string_view column1,
                      std::u16string_view table2, const char16_t* column2);
