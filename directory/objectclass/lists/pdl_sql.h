// Small helpers of the web client's personal-list search: its trace prefix,
// narrow text for traces and the literals of its bound values.
#pragma once

#include <string>
#include <string_view>

#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace qx::pdl {

inline constexpr char kTag[] = "MyQVPersonalDL: ";

inline std::string Narrow(std::u16string_view text) {
    return qx::text::ToUtf8(text);
}

// Appends "value" as a literal of column type "type" (the statement library
// binds it). False, with "cond" unchanged, for a value the type cannot hold.
inline bool AppendLiteral(int type, std::u16string_view value, std::u16string& cond) {
    std::u16string literal;
    if (CQXSQLStmt::FormatValue(type, value, false, true, literal) != 0) return false;
    cond += literal;
    return true;
}

}  // namespace qx::pdl
