// The subtree search of a table-mapped class: access, requested columns per
// table (the class's main table first, further tables joined by their
// descriptor's key), the filter's condition, sorting, the client cache or the
// database as row source, and one entry per row with its DN, its columns and
// the values of its side-table attributes.
#include <cstring>
#include <string>
#include <vector>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_crypt_seam.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/controls/ldap_control_sort.h"
#include "directory/validation/sql_error.h"
#include "platform/cltcache/cltcache.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr int kLdapInsufficientAccess = 50;
constexpr int kLdapCriticalExtension = 12;
constexpr long kBeSearchAccDenied = 60654;
constexpr long kBeClientCache = 60670;
constexpr long kBeExceptionThrown = 60671;

int DefaultSend(clLdapRequest* request, clBeiEntry& entry) {
    return request ? request->SendEntry(entry) : -1;
}
OcSendEntryFn g_send = &DefaultSend;

struct Column {
    const tSchemaMapAttr* attr;
    bool returned;
};

struct TableCols {
    std::u16string name;
    CQXSQLStmt::CAttrList list;
    std::vector<Column> cols;
};

// A side-table attribute: its values are rows of its own table, found per entry.
struct SideList {
    const tSchemaMapAttr* attr;
    const tSchemaMapAttr* key;  // selected in the main query, not returned
    std::u16string table, column, key_column, fixed;
    int key_type;
};

class Plan {
  public:
    // Place of "table", adding it; -1 past the limit.
    int Table(const std::u16string& table) {
        for (std::size_t i = 0; i < tables.size(); ++i)
            if (tables[i].name == table) return static_cast<int>(i);
        if (static_cast<int>(tables.size()) >= kOcSearchMaxTables) return -1;
        tables.push_back({table, {}, {}});
        return static_cast<int>(tables.size()) - 1;
    }
    // Selects "attr"'s column (once); "returned" when the client gets it.
    bool Add(const tSchemaMapAttr* attr, bool returned) {
        int t = Table(AttribTable(attr));
        if (t < 0) return false;
        TableCols& tc = tables[t];
        for (Column& c : tc.cols) {
            if (c.attr == attr) {
                c.returned = c.returned || returned;
                return true;
            }
        }
        tc.list.Pushback(AttribColumn(attr).c_str());
        tc.cols.push_back({attr, returned});
        return true;
    }
    // Index of "attr"'s column in the joined row, or -1.
    int IndexOf(const tSchemaMapAttr* attr) const {
        int i = 0;
        for (const TableCols& t : tables)
            for (const Column& c : t.cols) {
                if (c.attr == attr) return i;
                ++i;
            }
        return -1;
    }
    std::vector<TableCols> tables;
    std::vector<SideList> sides;
    std::u16string join;
    std::u16string order;
    bool distinct = false;
};

}  // namespace

void SetOcSendEntry(OcSendEntryFn fn) {
    g_send = fn ? fn : &DefaultSend;
}

int OcSendEntry(clLdapRequest* request, clBeiEntry& entry) {
    return g_send(request, entry);
}

int CQXBeOcDB::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
                      clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
                      CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
                      int* sent) {
    if (!IsSearchEnabled())
        return CQXBeOcDefault::Search(request, ctx, size_limit, time_limit, attrs, filter, request_controls,
                                      vlv, sort, response_controls, err, sent);
    if (sent) *sent = 0;
    int step = 0;
    try {
        ctx_ = ctx;
        error_ = err;
        step = 1;
        if (!CheckObjectClassAccess(kOcOpSearch, class_, ctx)) {
            if (err) err->SetUserErrorCode(kBeSearchAccDenied);
            return kLdapInsufficientAccess;
        }
        SetLimits(request, size_limit, time_limit);
        if (int rc = CheckControl(vlv, sort, response_controls); rc != 0) return rc;

        // Columns: naming attributes first (the DN), then the requested ones.
        step = 2;
        Plan plan;
        plan.distinct = distinct_rows_;
        const auto& naming = OcNamingAttributes(schema_map_, class_);
        for (const tSchemaMapAttr* n : naming)
            if (!plan.Add(n, false)) return kOcLdapOperationsError;
        requested_attrs_ = attrs;
        CQXldapAttrTableList groups;
        GetAttribList(attrs, groups);
        const std::u16string main_table = plan.tables.empty() ? std::u16string() : plan.tables[0].name;
        std::vector<const tSchemaMapAttr*> wanted;
        for (const auto& group : groups.Groups())
            for (const tSchemaMapAttr* a : group) wanted.push_back(a);
        for (const tSchemaMapAttr* a : wanted) {
            if (AttribTableRef(a) == 0 || IsApiAttrib(a) || !IsAttribReadable_v(a)) continue;
            OcDescriptor d = SplitDescriptor(a);
            const tSchemaMapAttr* key = nullptr;
            if (!d.key_attribute.empty() && !HasAttribW(d.key_attribute.c_str(), &key))
                return kOcLdapOperationsError;
            if (d.IsSideTable()) {
                if (key == nullptr) return kOcLdapOperationsError;
                if (!plan.Add(key, false)) return kOcLdapOperationsError;
                int key_type = 0;
                SyntaxLetterToSQLType(d.syntax, key_type);
                plan.sides.push_back({a, key, AttribTable(a), AttribColumn(a),
                                      d.key_column.empty() ? AttribColumn(key) : d.key_column, d.fixed,
                                      key_type});
                continue;
            }
            std::u16string table = AttribTable(a);
            if (table != main_table) {
                // A further table joins through its key attribute; one without is not reachable.
                if (key == nullptr) continue;
                bool joined = false;
                for (const TableCols& t : plan.tables) joined = joined || t.name == table;
                if (!joined) {
                    std::u16string key_col = d.key_column.empty() ? AttribColumn(key) : d.key_column;
                    AndJoinCondition(plan.join, AttribTable(key), AttribColumn(key), table, key_col.c_str());
                    if (!plan.Add(key, false)) return kOcLdapOperationsError;
                }
            }
            if (!plan.Add(a, true)) return kOcLdapOperationsError;
        }

        step = 3;
        std::u16string where;
        if (long rc = BuildWhere(filter, where); rc != 0) return static_cast<int>(rc);
        if (!plan.join.empty()) AndCondition(where, plan.join);
        if (long rc = AddSearchCondition_v(where); rc != 0) return MapResultCode(rc);

        // Sort keys become the ORDER BY; a key the class cannot sort on fails a critical control.
        step = 4;
        if (sort) {
            CQXldpSortKeyList* keys = sort->GetKeys();
            bool stopped = keys == nullptr || keys->Count() == 0;
            for (int i = 0; !stopped && i < keys->Count(); ++i) {
                const LDAPSortKey* k = keys->Get(i);
                const tSchemaMapAttr* a = nullptr;
                if (k == nullptr || k->sk_attrtype == nullptr || !HasAttrib(k->sk_attrtype, &a) ||
                    (plan.IndexOf(a) < 0 && AttribTable(a) != main_table)) {
                    stopped = true;
                    break;
                }
                if (!plan.order.empty()) plan.order += u',';
                plan.order += AttribTable(a) + u"." + AttribColumn(a);
                if (k->sk_reverseorder == 1) plan.order += u" DESC";
            }
            if (stopped && sort->IsCritical()) return kLdapCriticalExtension;
        }

        // Row source: the client cache for one cached table, unsorted, when the request allows it.
        step = 5;
        CQXSQLResultStr rows;
        long rc = QXldap_SQL_eNoData;
        bool from_cache = false;
        int number = 0;
        if (plan.tables.size() == 1 && request && request->GetSearchFlag() && plan.order.empty() &&
            CacheTableOf(plan.tables[0].name, &number)) {
            CQXLdapCacheResult cached;
            unsigned c = GetBeCache()->GetClientCache()->Search(number, qx::text::ToUtf8(where).c_str(),
                                                                plan.tables[0].list, cached);
            if (c == 0) {
                rows.BecomeProxyOf(cached);
                rc = 0;
                from_cache = true;
                tracer(2, 0, "CQXBeOcDB Search served by the client cache.\n");
            } else if (c == kCltCacheNoMatch) {
                tracer(2, 0, "CQXBeOcDB Search found no matching rows in cache.\n");
                return 0;
            } else {
                tracer(2, 0, "CQXBeOcDB Search error checking cache. Error: %d\n", static_cast<int>(c));
                if (err) err->SetApiErrorS(kBeClientCache, qx::text::ToUtf8(plan.tables[0].name), "", "");
            }
        }
        if (!from_cache) {
            std::vector<const char16_t*> names;
            std::vector<const CQXSQLStmt::CAttrList*> lists;
            for (const TableCols& t : plan.tables) {
                names.push_back(t.name.c_str());
                lists.push_back(&t.list);
            }
            rc = stmt_->Search(static_cast<int>(names.size()), names.data(), lists.data(), where.c_str(),
                               plan.distinct, plan.order.empty() ? nullptr : plan.order.c_str(), rows,
                               &sql_err_);
        }

        // One entry per row, sent as soon as it is complete.
        step = 6;
        const std::string base = request && request->GetBackendBase() ? request->GetBackendBase() : "";
        CQXSQLStmt side_stmt(connection_, true, 0);
        long loop = 0;
        for (; rc == 0 && loop == 0; rc = rows.NextRow()) {
            std::string dn;
            for (const tSchemaMapAttr* n : naming) {
                std::string v;
                rows.GetDataStrA(plan.IndexOf(n), v);
                dn += std::string(n->GetName()) + "=" + EscapeDnValue(v) + ",";
            }
            dn += base;
            clBeiEntry entry;
            entry.Create(request ? request->AddRefAllocContext() : nullptr);
            entry.ptAddDn(dn.c_str());
            int col = 0;
            for (const TableCols& t : plan.tables) {
                for (const Column& c : t.cols) {
                    if (c.returned) {
                        if (IsPostProcessedAttrib_v(c.attr)) {
                            std::u16string v;
                            rows.GetDataStr(col, v);
                            if (PostProcessAttribValue_v(c.attr, v) != 0)
                                loop = kOcLdapOperationsError;
                            else if (!v.empty())
                                entry.ptAppendWideById(c.attr, v.c_str());
                        } else {
                            std::string v;
                            if (rows.GetDataStrA(col, v) == 0) entry.ptAppendById(c.attr, v.c_str());
                        }
                    }
                    ++col;
                }
            }
            for (const SideList& s : plan.sides) {
                if (loop != 0) break;
                std::u16string key_value, literal;
                rows.GetDataStr(plan.IndexOf(s.key), key_value);
                if (FormatSQLValueW(key_value, s.key_type ? s.key_type : kSqlTypeVarChar, true, literal) != 0)
                    continue;
                std::u16string cond;
                AndColumnCondition(cond, s.key_column, u"=", literal);
                if (!s.fixed.empty()) AndCondition(cond, s.fixed);
                CQXSQLStmt::CAttrList cols;
                cols.Pushback(s.column.c_str());
                CQXSQLResultStr values;
                long v = side_stmt.Search(s.table.c_str(), cols, cond.c_str(), values, &sql_err_);
                for (; v == 0; v = values.NextRow()) {
                    std::string text;
                    if (values.GetDataStrA(0, text) == 0) entry.ptAddById(s.attr, text.c_str());
                }
                if (v != QXldap_SQL_eNoData) loop = kOcLdapOperationsError;
            }
            if (loop == 0) {
                long computed = AddComputedAttribs_v();
                if (computed != 0) loop = MapResultCode(computed);
            }
            if (loop == 0) {
                OcSendEntry(request, entry);
                if (sent) ++*sent;
            }
            entry.Release();
            if (request) request->ReleaseAllocContext();
            if (loop != 0) break;
            if (int limit = CheckLimits(request); limit != 0) return limit;
        }
        if (loop != 0) return static_cast<int>(loop);
        if (rc == QXldap_SQL_eNoData) return 0;
        long code = MapSQLErrorToLdap(sql_err_, err, nullptr);
        return MapResultCode(code);
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcDB::Search Exception\n");
        std::string where = "qxbeocdb_search(" + std::to_string(step) + ")";
        if (err) err->SetUserError(kBeExceptionThrown, where.c_str(), "", "");
        OcGuardException("CQXBeOcDB::Search", "qxbeocdb_search", step);
        return kOcLdapOperationsError;
    }
}
