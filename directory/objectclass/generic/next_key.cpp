// The next free key of a table.
#include "directory/objectclass/generic/next_key.h"

#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_tree.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr long kSqlNoRow = 54754;

}  // namespace

long OcNextFreeKey(CQXSQLStmt* stmt, const char16_t* table, const char16_t* column, std::u16string& next) {
    next.clear();
    std::u16string cond;
    AndColumnCondition(cond, table, column, u">", u"0");
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(column);
    CQXSQLResultStr rows;
    long rc = stmt->Search(table, columns, cond.c_str(), rows, nullptr);
    if (rc != 0 && rc != kSqlNoRow) return rc;
    long long highest = 0;
    for (long more = rc; more == 0; more = rows.NextRow()) {
        std::u16string v;
        if (rows.GetDataStr(0, v) != 0) continue;
        if (auto n = qx::text::ParseInt(v); n && *n > highest) highest = *n;
    }
    next = qx::text::FormatInt(highest + 1);
    return 0;
}

long OcAssignNewKey(CQXBeOcDB& handler, const char* attr, const char16_t* table, const char16_t* column) {
    const CQXBeAttribute* id = handler.RequestAttribs().GetAttribute(attr);
    if (id == nullptr || id->GetValue() != kOcNewKeyValue) return 0;
    std::u16string next;
    if (long rc = OcNextFreeKey(handler.Statement(), table, column, next); rc != 0) {
        tracer(0x10000, 0, "OcAssignNewKey: Search in %s failed: %ld", qx::text::ToUtf8(table).c_str(), rc);
        return rc;
    }
    tracer(2, 0, "OcAssignNewKey: %s = %s", attr, qx::text::ToUtf8(next).c_str());
    return handler.SetAttribValue(attr, next);
}
