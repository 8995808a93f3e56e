// The subtree search of a table-mapped class: access, requested columns per
// table (the class's main table first, further tables joined by their
// descriptor's key), the filter's condition, sorting, the client cache or the
// database as row source, and one entry per row with its DN, its columns and
// the values of its side-table attributes.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_attr_list.h"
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

// A hook's code as the search's result: LDAP codes stand, back-end codes are translated.
int HookResult(long code) {
    return code >= 0 && code < 0x100 ? static_cast<int>(code) : CQXBeOcDefault::MapResultCode(code);
}

// The requested-column lists of recent plain searches, per worker thread.
// Building the list is a good part of a search, and a worker meets the same
// few requests again and again. A kept list is taken only for the same
// schema map load, class record, handler type, attribute names (exactly) and
// list flags, and only when the handler's readability hook answers every
// attribute it was asked about as it did when the list was built (it depends
// on the bound user). Only requests whose groups all lie in the main and
// joined tables are kept: an API or side-table group leaves state beyond the
// list (computed attributes, extended lists), and a name the class does not
// know leaves a trace line. Nothing is shared between threads.
struct RequestedShape {
    std::uint64_t generation = 0;
    const tSchemaMapClass* cls = nullptr;
    const std::type_info* handler = nullptr;
    bool all = false;  // no names: every attribute of the class
    std::vector<std::string> names;
    bool distinct = false;
    bool cache = false;
    CQXBeOcHelperAttrList::ReadabilityLog readable;
    std::unique_ptr<CQXBeOcHelperAttrList> list;
};

constexpr std::size_t kRequestedShapesPerThread = 8;

struct RequestedShapes {
    std::array<RequestedShape, kRequestedShapesPerThread> shapes;
    std::size_t next = 0;  // the slot the next kept list takes, round robin
};

thread_local RequestedShapes t_requested;

bool SameNames(const RequestedShape& s, char** attrs) {
    if (s.all != (attrs == nullptr)) return false;
    if (attrs == nullptr) return true;
    std::size_t i = 0;
    for (; attrs[i] != nullptr; ++i)
        if (i >= s.names.size() || s.names[i] != attrs[i]) return false;
    return i == s.names.size();
}
}  // namespace

bool CQXBeOcDB::UseRequestedShape(char** attrs, CQXBeOcHelperAttrList& list) {
    const std::uint64_t generation = SchemaMapGeneration();
    for (const RequestedShape& s : t_requested.shapes) {
        if (!s.list || s.generation != generation || s.cls != class_ || *s.handler != typeid(*this) ||
            s.distinct != list.IsDistinct() || s.cache != list.UsesCache() || !SameNames(s, attrs))
            continue;
        bool same = true;
        for (const auto& [attr, readable] : s.readable)
            if (IsAttribReadable_v(attr) != readable) {
                same = false;
                break;
            }
        if (!same) continue;  // kept for another kind of user
        list.CopyShapeFrom(*s.list);
        return true;
    }
    return false;
}

void CQXBeOcDB::KeepRequestedShape(char** attrs, bool distinct, bool cache, const CQXBeOcHelperAttrList& list,
                                   CQXBeOcHelperAttrList::ReadabilityLog readable) {
    if (class_ == nullptr) return;
    RequestedShape made;
    made.all = attrs == nullptr;
    for (char** a = attrs; a && *a; ++a) {
        if (class_->FindAttribute(*a) == nullptr) return;  // its warning is traced on every search
        made.names.emplace_back(*a);
    }
    made.generation = SchemaMapGeneration();
    made.cls = class_;
    made.handler = &typeid(*this);
    made.distinct = distinct;
    made.cache = cache;
    made.readable = std::move(readable);
    made.list = std::make_unique<CQXBeOcHelperAttrList>();
    made.list->CopyShapeFrom(list);
    RequestedShape& slot = t_requested.shapes[t_requested.next];
    slot = std::move(made);
    t_requested.next = (t_requested.next + 1) % kRequestedShapesPerThread;
}

void SetOcSendEntry(OcSendEntryFn fn) {
    g_send = fn ? fn : &DefaultSend;
}

int OcSendEntry(clLdapRequest* request, clBeiEntry& entry) {
    return g_send(request, entry);
}

bool CQXBeOcDB::ResolveDescriptorKey(CQXldapAttributeCursor& cursor, const tSchemaMapAttr** key, bool* side) {
    const tSchemaMapAttr* first = cursor.Current();
    OcDescriptor d = first ? SplitDescriptor(first) : OcDescriptor{};
    *side = d.IsSideTable();
    *key = nullptr;
    if (d.key_attribute.empty()) return !*side;
    return HasAttribW(d.key_attribute.c_str(), key);
}

long CQXBeOcDB::ParseRequestedAttrs(char** attrs, CQXBeOcHelperAttrList& list,
                                    CQXBeOcHelperExAttrListSet* set, CQXldpErrorStr*) {
    requested_attrs_ = attrs;
    // A fresh list of a plain request may come from this thread's memo.
    const bool fresh = set != nullptr && set->Count() == 0 && list.GetTableCount() == 0 &&
                       list.GetJoinCondition().empty() && list.GetOrderBy() == nullptr;
    if (fresh && UseRequestedShape(attrs, list)) return 0;
    const bool distinct = list.IsDistinct(), cache = list.UsesCache();  // as the list was made
    CQXBeOcHelperAttrList::ReadabilityLog readable;
    if (fresh) list.RecordReadability(&readable);
    struct StopRecording {
        CQXBeOcHelperAttrList& list;
        ~StopRecording() { list.RecordReadability(nullptr); }
    } stop{list};
    // Only groups of the main and joined tables leave nothing but the list behind.
    bool plain = fresh;
    CQXldapAttrTableList groups;
    GetAttribList(attrs, groups);
    for (const auto& group : groups.Groups()) {
        if (group.empty() || AttribTableRef(group.front()) == 0) continue;
        if (IsApiAttrib(group.front())) {
            plain = false;
            CQXldapAttributeCursor cursor(group, true);
            if (InitComputedAttribs_v(cursor) != 0) return 1;
            continue;
        }
        // Attributes of one side table that differ in key or fixed condition
        // are separate groups: each is read with a search of its own.
        std::vector<CQXldapAttrTableList::Group> parts;
        if (!IsSideTableAttrib(group.front())) {
            parts.push_back(group);
        } else {
            plain = false;
            std::vector<std::u16string> keys;
            for (const tSchemaMapAttr* a : group) {
                OcDescriptor d = SplitDescriptor(a);
                std::u16string k = d.syntax + u':' + d.key_attribute + u':' + d.key_column + u':' + d.tables +
                                   u':' + d.fixed;
                std::size_t i = 0;
                while (i < keys.size() && keys[i] != k) ++i;
                if (i == keys.size()) {
                    keys.push_back(k);
                    parts.emplace_back();
                }
                parts[i].push_back(a);
            }
        }
        for (const auto& part : parts) {
            CQXldapAttributeCursor cursor(part, true);
            const tSchemaMapAttr* key = nullptr;
            bool side = false;
            if (!ResolveDescriptorKey(cursor, &key, &side)) return 1;
            if (!side) {
                if (long rc = list.AddRequestedAttribs(cursor, key, true); rc != 0) return rc;
                continue;
            }
            plain = false;
            if (set == nullptr) return 1;
            if (set->Add(cursor, key) == nullptr) continue;
            if (list.AddAttribColumn(key, false, true, true, nullptr) == CQXBeOcHelperAttrList::kFailed)
                return 1;
        }
    }
    if (plain) KeepRequestedShape(attrs, distinct, cache, list, std::move(readable));
    return 0;
}

bool CQXBeOcDB::AddSortKey(CQXBeOcHelperAttrList& list, const char* name, bool descending,
                           const char16_t* table, const char16_t* column) {
    const tSchemaMapAttr* a = nullptr;
    if (name == nullptr || !HasAttrib(name, &a)) return false;
    // Only a table the search reads can order it.
    std::u16string t, c;
    CQXBeOcHelperAttrList::SplitColumnRef(a, t, c);
    if (list.FindTable(table ? std::u16string_view(table) : std::u16string_view(t)) < 0) return false;
    return list.AddSortKey(a, table, column, descending) >= 0;
}

long CQXBeOcDB::ApplySortControl_v(CQXBeOcHelperAttrList* list, CQXldpCtrlSortReq* sort) {
    if (sort == nullptr) return 0;
    CQXldpSortKeyList* keys = sort->GetKeys();
    bool stopped = list == nullptr || keys == nullptr || keys->Count() == 0;
    for (int i = 0; !stopped && i < keys->Count(); ++i) {
        const LDAPSortKey* k = keys->Get(i);
        if (k == nullptr || k->sk_attrtype == nullptr ||
            !AddSortKey(*list, k->sk_attrtype, k->sk_reverseorder == 1, nullptr, nullptr))
            stopped = true;
    }
    return stopped && sort->IsCritical() ? kLdapCriticalExtension : 0;
}

long CQXBeOcDB::AddComputedRowValues(CQXBeOcHelperExAttrListSet& set, CQXSQLResultStr& row, clBeiEntry& entry,
                                     CQXldpErrorStr* err) {
    if (set.Count() == 0) return 0;
    if (!side_stmt_) side_stmt_ = std::make_unique<CQXSQLStmt>(connection_, true, 0);
    for (const auto& list : set.GetLists()) {
        const tSchemaMapAttr* key = list->GetKeyAttrib();
        if (key == nullptr) return 1;
        std::u16string table, column, value;
        CQXBeOcHelperAttrList::SplitColumnRef(key, table, column);
        // The key's place in the search's own list (a cache result names no tables).
        int at = search_list_ ? search_list_->RowIndexOf(key) : -1;
        if (at >= 0)
            row.GetDataStr(at, value);
        else
            row.GetDataStr(table.c_str(), column.c_str(), value);
        long rc = 0;
        if (!list->CacheSearch(value, entry, &rc, err))
            rc = list->Search(value, *side_stmt_, entry, err, &sql_err_);
        if (rc != 0) return rc;
    }
    return 0;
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
        const bool cache = request != nullptr && request->GetSearchFlag();
        CQXBeOcHelperAttrList list;
        list.Init(this, distinct_rows_, cache);
        CQXBeOcHelperExAttrListSet set;
        set.Init(this, cache);
        search_list_ = &list;
        struct Forget {
            const CQXBeOcHelperAttrList*& list;
            ~Forget() { list = nullptr; }
        } forget{search_list_};
        if (int rc = CheckControl(vlv, sort, response_controls); rc != 0) return rc;

        step = 2;
        if (long rc = ParseRequestedAttrs(attrs, list, &set, err); rc != 0) return HookResult(rc);
        step = 3;
        std::u16string where;
        if (long rc = BuildWhere(filter, &list, where, err); rc != 0) return HookResult(rc);
        CQXBeOcHelperKeys keys;
        if (keys.Init(class_, schema_map_, &list) != 0) return kOcLdapOperationsError;
        if (long rc = InitExtAttrLists_v(&list, &set); rc != 0) return HookResult(rc);
        if (!list.GetJoinCondition().empty()) AndCondition(where, list.GetJoinCondition());
        step = 4;
        if (long rc = AddSearchCondition_v(&list, where); rc != 0) return HookResult(rc);
        if (long rc = ApplySortControl_v(&list, sort); rc != 0) return HookResult(rc);

        // Row source: the client cache for one cached table, unsorted, when the request allows it.
        step = 5;
        CQXSQLResultStr rows;
        long rc = QXldap_SQL_eNoData;
        bool from_cache = false;
        int number = 0;
        if (sort == nullptr && list.GetOrderBy() == nullptr && list.CanUseClientCache(&number)) {
            step = 50;
            CQXLdapCacheResult cached;
            unsigned c = GetBeCache()->GetClientCache()->Search(number, qx::text::ToUtf8(where).c_str(),
                                                                *list.GetColumnLists()[0], cached);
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
                if (err) err->SetApiErrorS(kBeClientCache, qx::text::ToUtf8(list.GetTableNames()[0]), "", "");
            }
            step = 5;
        }
        if (!from_cache) {
            auto names = list.GetTableNames();
            auto lists = list.GetColumnLists();
            auto outer = list.GetOuterJoins();
            rc = stmt_->Search(static_cast<int>(names.size()), names.data(), lists.data(), outer.data(),
                               where.c_str(), list.IsDistinct(), list.GetOrderBy(), rows, &sql_err_);
        }

        // One entry per row, sent as soon as it is complete.
        step = 6;
        const std::string base = request && request->GetBackendBase() ? request->GetBackendBase() : "";
        long loop = 0;
        for (; rc == 0 && loop == 0; rc = rows.NextRow()) {
            std::string dn;
            keys.BuildRDN(rows, dn);
            dn += base;
            clBeiEntry entry;
            entry.Create(request ? request->AddRefAllocContext() : nullptr);
            entry.ptAddDn(dn.c_str());
            loop = list.FillEntry(rows, entry);
            if (loop == 0) loop = AddComputedRowValues(set, rows, entry, err);
            if (loop == 0) loop = AddComputedAttribs_v(rows, entry, err);
            if (loop == 0) {
                OcSendEntry(request, entry);
                if (sent) ++*sent;
            }
            entry.Release();
            if (request) request->ReleaseAllocContext();
            if (loop != 0) break;
            if (int limit = CheckLimits(request); limit != 0) return limit;
        }
        if (rc == QXldap_SQL_eNoData && loop == 0) return 0;
        long code = MapSQLErrorToLdap(sql_err_, err, nullptr);
        if (code == 0) code = loop;
        return HookResult(code);
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcDB::Search Exception\n");
        std::string where =
            step == 50 ? "qxbeocdb_search(5.Cache)" : "qxbeocdb_search(" + std::to_string(step) + ")";
        if (err) err->SetUserError(kBeExceptionThrown, where.c_str(), "", "");
        OcGuardException("CQXBeOcDB::Search", "qxbeocdb_search", step);
        return kOcLdapOperationsError;
    }
}
