/*
 * Turns printf formats into the wide condition texts that CQXCrypt's searches use and reads result
 * columns so that NULL stays apart from a value.
 */
#include "directory/backend/crypt/crypt_sql.h"

#include <cstdio>

#include "platform/text/text.h"

namespace qx::crypt {

std::u16string Cond(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the length the whole text would have had, not what it wrote; a
    // 600-character result is therefore clamped to the 511 characters in "buf".
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return {};
    return qx::text::FromUtf8(
        std::string_view(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1)));
}

std::optional<std::vector<std::uint8_t>> ColumnBytes(CQXSQLResultObM& r, int i) {
    std::size_t len = 0;
    // A null pointer means none, while a non-null pointer with length 0 gives an empty vector;
    // callers test the two separately.
    const void* p = r.GetRawData(i, &len);
    if (!p) return std::nullopt;
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::vector<std::uint8_t>(b, b + len);
}

long long ColumnInt(const CQXSQLResultObM& r, int i, long long fallback) {
    long long v = 0;
    return r.GetInteger(i, v) == 0 ? v : fallback;
}

CQXSQLStmt::CAttrList Columns(std::initializer_list<const char16_t*> names) {
    CQXSQLStmt::CAttrList list;
    for (const char16_t* n : names) list.Pushback(n);
    return list;
}

}  // namespace qx::crypt
