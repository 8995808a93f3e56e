// The requested-attribute list, the extended lists of side-table groups and
// the naming keys of a table-mapped search.
#include "directory/objectclass/generic/oc_attr_list.h"

#include <string>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/backend/oc_services.h"
#include "directory/backend/schemamap/schema_map.h"
#include "directory/objectclass/attributes/be_sql_err.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_crypt_seam.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/protocol/backends/bei_entry.h"
#include "platform/cltcache/cltcache.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {
// Collects what a table-mapped search selects, joins and sorts by, and turns each result row back
// into attribute values. Attributes enter through AddRequestedAttribs or AddAttribColumn, both of
// which end in AddColumnEntry, while JoinTable adds the link between tables to the join condition.
// The order of tables, and of columns within a table, fixes the column numbers of a row, so
// FillEntry, RowIndexOf and BuildRDN all count in that order. An extended list keeps its key apart
// instead of joining it, and reads its group for one key value at a time, from the client cache or
// the database. The lists must be complete before the search runs, because a column added later
// shifts the numbers after it.
constexpr long kBeClientCache = 60670;
// Reported when CacheSearch catches an exception; the code above is for a cache answer that is
// neither a hit nor a plain "no match".
constexpr long kBeExceptionThrown = 60671;
}  // namespace

// AddTable stops at this same limit, so its push_back does not have to move the vector's elements.
CQXBeOcHelperAttrList::CQXBeOcHelperAttrList() {
    tables_.reserve(kOcSearchMaxTables);
}

CQXBeOcHelperAttrList::~CQXBeOcHelperAttrList() = default;

// Sets these three members only. Tables, join condition and sort order from earlier calls stay, so
// this does not reset a used list.
void CQXBeOcHelperAttrList::Init(CQXBeOcDB* handler, bool distinct, bool cache) {
    handler_ = handler;
    distinct_ = distinct;
    cache_ = cache;
}

// Copies pointers to the tables, not their columns, which keeps a copy cheap. The handler and the
// readability log are left out: this list goes on asking its own handler.
void CQXBeOcHelperAttrList::CopyShapeFrom(const CQXBeOcHelperAttrList& other) {
    tables_ = other.tables_;  // shared until this list changes one (AddColumnEntry)
    cache_ = other.cache_;
    join_ = other.join_;
    order_ = other.order_;
    distinct_ = other.distinct_;
    // Both records must travel with the join text. Without joined_, the next JoinTable for a table
    // already linked would append its conditions a second time.
    registered_ = other.registered_;
    joined_ = other.joined_;
    outer_ = other.outer_;
}

// An empty condition counts as none, since GetOuterJoins then gives null for the table.
void CQXBeOcHelperAttrList::SetOuterJoin(std::u16string_view table, std::u16string condition) {
    outer_[std::u16string(table)] = std::move(condition);
}

// Entry i belongs to table i of GetTableNames: with tables A and B and a condition set for B only,
// the result is null, then B's text. The pointers lead into outer_, so they hold only until that
// condition is replaced or the list is destroyed.
std::vector<const char16_t*> CQXBeOcHelperAttrList::GetOuterJoins() const {
    std::vector<const char16_t*> on;
    for (const auto& t : tables_) {
        auto it = outer_.find(t->name);
        on.push_back(it != outer_.end() && !it->second.empty() ? it->second.c_str() : nullptr);
    }
    return on;
}

int CQXBeOcHelperAttrList::FindTable(std::u16string_view name) const {
    for (std::size_t i = 0; i < tables_.size(); ++i)
        if (tables_[i]->name == name) return static_cast<int>(i);
    return -1;
}

// The name is looked up before the limit is tested, so a table already present still gets its
// place when the list is full.
int CQXBeOcHelperAttrList::AddTable(std::u16string_view name) {
    int place = FindTable(name);
    if (place >= 0) return place;
    if (static_cast<int>(tables_.size()) >= kOcSearchMaxTables) return -1;
    auto table = std::make_shared<Table>();
    table->name = std::u16string(name);
    tables_.push_back(std::move(table));
    return static_cast<int>(tables_.size()) - 1;
}

// One table name may belong to one schema index only. Registering a name under 5 twice gives 0
// both times; registering it under 7 after that gives 1, as emplace keeps the first index. The
// table stays in the list even then.
long CQXBeOcHelperAttrList::RegisterTable(std::u16string_view name, int index) {
    if (AddTable(name) < 0) return 1;
    auto [it, added] = registered_.emplace(std::u16string(name), index);
    return !added && it->second != index ? 1 : 0;
}

// A place out of range makes at() throw. That includes negative ones, which the cast turns into
// very large numbers.
int CQXBeOcHelperAttrList::GetColumnCount(int table) const {
    return static_cast<int>(tables_.at(static_cast<std::size_t>(table))->entries.size());
}

int CQXBeOcHelperAttrList::FindColumn(std::u16string_view column, int table) const {
    return tables_.at(static_cast<std::size_t>(table))->columns.Find(column);
}

// Compares record addresses, not names, so it finds only the same schema record.
bool CQXBeOcHelperAttrList::HasAttribInTable(const tSchemaMapAttr* attr, int table) const {
    for (const ColumnEntry& e : tables_.at(static_cast<std::size_t>(table))->entries)
        if (e.attr == attr) return true;
    return false;
}

// A bad column gives null, but a bad table place throws. The pointer is good only until the next
// AddColumnEntry, which may grow the entries or swap in a copy of the table.
const CQXBeOcHelperAttrList::ColumnEntry* CQXBeOcHelperAttrList::GetColumnEntry(int column, int table) const {
    const auto& entries = tables_.at(static_cast<std::size_t>(table))->entries;
    return column >= 0 && static_cast<std::size_t>(column) < entries.size()
               ? &entries[static_cast<std::size_t>(column)]
               : nullptr;
}

namespace {

// The table and column of "attr" ("table.column" or the record's own table) as
// views of the schema map's texts, valid while the map is.
void SplitColumnRefView(const tSchemaMapAttr* attr, std::u16string_view& table, std::u16string_view& column) {
    const char16_t* col = attr ? SchemaMapColumnName(attr->GetColumnRef()) : nullptr;
    std::u16string_view name = col ? col : u"";
    // The first dot decides: "A.b" gives table A and column b, whatever the record's own table is.
    std::size_t dot = name.find(u'.');
    if (dot != std::u16string_view::npos) {
        table = name.substr(0, dot);
        column = name.substr(dot + 1);
        return;
    }
    const char16_t* own = AttribTableRef(attr) != 0 ? SchemaMapTableName(AttribTableRef(attr)) : nullptr;
    table = own ? own : u"";
    column = name;
}

}  // namespace

void CQXBeOcHelperAttrList::SplitColumnRef(const tSchemaMapAttr* attr, std::u16string& table,
                                           std::u16string& column) {
    std::u16string_view t, c;
    SplitColumnRefView(attr, t, c);
    table.assign(t);
    column.assign(c);
}

// Works in three steps: ask whether the client may read the attribute, find or create the column,
// then join if asked. A column found again is reused, and its entry is only ever upgraded.
int CQXBeOcHelperAttrList::AddColumnEntry(const tSchemaMapAttr* attr, std::u16string_view table,
                                          std::u16string_view column, bool returned, bool check_existing,
                                          bool join, Position* pos) {
    // Asked before AddTable, so a refused attribute leaves no empty table behind;
    // CQXBeOcHelperExAttrListSet::Add relies on that when it tests the table count. Columns that
    // are only selected skip the question.
    if (returned && attr && handler_) {
        const bool readable = handler_->IsAttribReadable_v(attr);
        if (readable_log_) readable_log_->emplace_back(attr, readable);
        if (!readable) return kNotReadable;
    }
    int t = AddTable(table);
    if (t < 0) return kFailed;
    std::shared_ptr<const Table>& shared = tables_[static_cast<std::size_t>(t)];
    const Table& now = *shared;
    int c = check_existing ? now.columns.Find(column) : -1;
    // Two attributes on one column each keep an entry of their own: sharing it
    // would give the row's value to the last one only.
    if (c >= 0 && attr && now.entries[static_cast<std::size_t>(c)].attr &&
        now.entries[static_cast<std::size_t>(c)].attr != attr)
        c = -1;
    // True for a new column, for one that now has to be returned, and for one that gets its first
    // attribute. Anything else leaves the table untouched, so a shared one need not be copied. The
    // test for c < 0 must come first, as it guards the indexing after it.
    const bool changes = c < 0 || (returned && !now.entries[static_cast<std::size_t>(c)].returned) ||
                         (attr && now.entries[static_cast<std::size_t>(c)].attr != attr);
    if (changes) {
        // A table still shared with the list it was copied from is copied before it
        // changes. Lists and their copies belong to one thread, so the count is exact.
        if (shared.use_count() > 1) shared = std::make_shared<Table>(*shared);
        // Every table is made non-const (here and in AddTable) and is now this list's alone.
        Table& tab = const_cast<Table&>(*shared);
        if (c < 0) {
            // Both lists grow together, since entries[i] describes place i of columns. Adding to
            // just one would pair values with the wrong attributes.
            tab.entries.push_back({returned, attr});
            tab.columns.Pushback(column);
            c = tab.columns.Count() - 1;
        } else {
            ColumnEntry& e = tab.entries[static_cast<std::size_t>(c)];
            // Goes from false to true only: a later use as a sort or key column must not take the
            // value away from the client.
            e.returned = e.returned || returned;
            if (attr) e.attr = attr;
        }
    }
    // The join comes last, so on kFailed the column may already be in the list.
    if (join && attr && AddAttribTable(attr) != 0) return kFailed;
    if (pos) *pos = {t, c};
    return c;
}

int CQXBeOcHelperAttrList::AddAttribColumn(const tSchemaMapAttr* attr, bool returned, bool check_existing,
                                           bool join, Position* pos) {
    std::u16string_view table, column;
    SplitColumnRefView(attr, table, column);
    return AddColumnEntry(attr, table, column, returned, check_existing, join, pos);
}

// With no attribute there is no readability question, and a column already selected is reused
// whatever attribute it carries.
int CQXBeOcHelperAttrList::AddColumn(std::u16string_view table, std::u16string_view column) {
    return AddColumnEntry(nullptr, table, column, false, true, false, nullptr);
}

int CQXBeOcHelperAttrList::AddSortKey(const tSchemaMapAttr* attr, const char16_t* table,
                                      const char16_t* column, bool descending) {
    std::u16string t, c;
    SplitColumnRef(attr, t, c);
    if (table) t = table;
    if (column) c = column;
    if (!order_.empty()) order_ += u',';
    order_ += t + u"." + c;
    if (descending) order_ += u" DESC";
    // Databases commonly require the sort columns of a SELECT DISTINCT to be among the selected
    // ones. The flag is read as it stands now, so a join that turns it on counts only if it ran
    // before this call.
    if (!distinct_) return 0;
    return AddColumnEntry(attr, t, c, false, true, false, nullptr);
}

// Selects first and joins afterwards, so that a group with nothing readable costs no join. An
// unreadable attribute is skipped and is not an error; only kFailed ends the call with 1.
long CQXBeOcHelperAttrList::AddRequestedAttribs(CQXldapAttributeCursor& cursor, const tSchemaMapAttr* key,
                                                bool returned) {
    cursor.First();
    int added = 0;
    do {
        const tSchemaMapAttr* a = cursor.Current();
        if (a == nullptr) break;
        int rc = AddAttribColumn(a, returned, true, false, nullptr);
        if (rc == kFailed) return 1;
        if (rc >= 0) ++added;
    } while (cursor.Next() == 0);
    // Back to the first attribute, because AddRequestedAttrib takes the group's table and
    // descriptor from the cursor's current one.
    cursor.First();
    if (added == 0) return 0;
    return AddRequestedAttrib(cursor, key, returned);
}

long CQXBeOcHelperAttrList::AddRequestedAttrib(CQXldapAttributeCursor& cursor, const tSchemaMapAttr* key,
                                               bool) {
    const tSchemaMapAttr* a = cursor.Current();
    if (a == nullptr) return 1;
    return JoinTable(AttribTableRef(a), AttribTable(a), SplitDescriptor(a), key);
}

// Passes no key, which makes JoinTable look up the one named in the descriptor.
long CQXBeOcHelperAttrList::AddAttribTable(const tSchemaMapAttr* attr) {
    return JoinTable(AttribTableRef(attr), AttribTable(attr), SplitDescriptor(attr), nullptr);
}

// Runs once per schema index: it settles the key, registers the tables, links them and then adds
// the fixed condition. After a failure some tables may already be registered, but the index is not
// yet marked as joined.
long CQXBeOcHelperAttrList::JoinTable(int index, std::u16string_view table, const OcDescriptor& d,
                                      const tSchemaMapAttr* key) {
    if (joined_.count(index) != 0) return 0;
    // A side table in the join repeats the entry's row once per value.
    distinct_ = distinct_ || d.IsSideTable();
    // A key passed in wins over the descriptor's. Otherwise the handler must know the named
    // attribute, so a list without a handler fails here.
    if (!d.key_attribute.empty() && key == nullptr &&
        (handler_ == nullptr || !handler_->HasAttribW(d.key_attribute.c_str(), &key)))
        return 1;
    if (RegisterTable(table, index) != 0) return 1;
    // Further tables are registered under the same index, so one that another index already holds
    // makes the join fail.
    for (const std::u16string& further : d.FurtherTables())
        if (RegisterTable(further, index) != 0) return 1;
    // The key links the table to the entry's row; a key in the table itself links nothing.
    if (key != nullptr && AttribTable(key) != table) {
        // Without a column name in the descriptor, both tables are taken to use the key's own
        // name: a key in A.id then links to id in the joined table.
        std::u16string key_col = d.key_column.empty() ? AttribColumn(key) : d.key_column;
        if (AndJoinCondition(join_, AttribTable(key), AttribColumn(key), table, key_col.c_str()) != 0)
            return 1;
    }
    if (!d.fixed.empty()) AndCondition(join_, d.fixed);
    // Marked only after every step has worked, so the early return at the top never skips a join
    // that failed.
    joined_.insert(index);
    return 0;
}

// The pointers lead into the tables, so take them when the list is complete and use them before it
// changes.
std::vector<const char16_t*> CQXBeOcHelperAttrList::GetTableNames() const {
    std::vector<const char16_t*> names;
    for (const auto& t : tables_) names.push_back(t->name.c_str());
    return names;
}

// In the same order as GetTableNames; a search passes both arrays and pairs them by place.
std::vector<const CQXSQLStmt::CAttrList*> CQXBeOcHelperAttrList::GetColumnLists() const {
    std::vector<const CQXSQLStmt::CAttrList*> lists;
    for (const auto& t : tables_) lists.push_back(&t->columns);
    return lists;
}

// The size test also guards tables_[0] on an empty list.
bool CQXBeOcHelperAttrList::CanUseClientCache(int* number) const {
    return cache_ && tables_.size() == 1 && CQXBeOcHelperDB::CacheTableOf(tables_[0]->name, number);
}

// Adds up the columns of the tables before the wanted one. If A has 3 columns and the column has
// place 1 in B, the result is 3 + 1 = 4. A column missing from the named table gives -1 at once.
int CQXBeOcHelperAttrList::RowIndexOf(std::u16string_view table, std::u16string_view column) const {
    int base = 0;
    for (const auto& t : tables_) {
        if (t->name == table) {
            int c = t->columns.Find(column);
            return c < 0 ? -1 : base + c;
        }
        base += t->columns.Count();
    }
    return -1;
}

int CQXBeOcHelperAttrList::RowIndexOf(const tSchemaMapAttr* attr) const {
    std::u16string_view table, column;
    SplitColumnRefView(attr, table, column);
    return RowIndexOf(table, column);
}

// Walks the columns in the order in which the row holds them. On a failed hook, the values added
// so far stay in the entry.
long CQXBeOcHelperAttrList::FillEntry(CQXSQLResultStr& row, clBeiEntry& entry) {
    int number = 0;
    for (const auto& t : tables_) {
        for (const ColumnEntry& e : t->entries) {
            if (e.returned && e.attr) {
                if (handler_ && handler_->IsPostProcessedAttrib_v(e.attr)) {
                    // The hook gets the row but not the column number, so the number must be set
                    // just before it.
                    handler_->SetPostProcessColumn(number);
                    if (handler_->PostProcessAttribValue_v(entry, e.attr, row) != 0) return 1;
                } else {
                    std::string v;
                    // A value that can't be read adds nothing to the entry and does not fail the
                    // row.
                    if (row.GetDataStrA(number, v) == 0) AddValueToEntry(entry, e.attr, v.c_str());
                }
            }
            // Counts the columns that are not returned too. With a key column at 0 and a returned
            // one at 1, skipping the key would read the wrong value.
            ++number;
        }
    }
    return 0;
}

void CQXBeOcHelperAttrList::AddValueToEntry(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                            const char* value) {
    entry.ptAppendById(attr, value);
}

// Reached through the base class's AddRequestedAttribs, after the columns are selected. It stores
// the key's type, column and fixed condition instead of joining, as the key value is known only
// per entry.
long CQXBeOcHelperExAttrList::AddRequestedAttrib(CQXldapAttributeCursor& cursor, const tSchemaMapAttr* key,
                                                 bool) {
    if (key_attr_ != nullptr) return 1;  // one attribute group per list
    key_attr_ = key;
    const tSchemaMapAttr* a = cursor.Current();
    if (a == nullptr) return 1;
    OcDescriptor d = SplitDescriptor(a);
    SyntaxLetterToSQLType(d.syntax, key_type_);
    key_column_ = d.key_column;
    fixed_ = d.fixed;
    for (const std::u16string& further : d.FurtherTables())
        if (AddTable(further) < 0) return 1;
    return 0;
}

// first_row_ is driven by FillFromResult, so the row loop there decides which of the two calls is
// made.
void CQXBeOcHelperExAttrList::AddValueToEntry(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                              const char* value) {
    if (first_row_)
        entry.ptAppendById(attr, value);
    else
        entry.ptAddById(attr, value);
}

// The value becomes a literal of the key's SQL type before it enters the text, with varchar as the
// fallback when no type was set. If formatting fails, the condition is left as it was.
long CQXBeOcHelperExAttrList::BuildKeyCondition(std::u16string_view key_value,
                                                std::u16string& condition) const {
    std::u16string literal;
    if (long rc = FormatSQLValueW(key_value, key_type_ ? key_type_ : kSqlTypeVarChar, true, literal); rc != 0)
        return rc;
    // With no key column in the descriptor, the key attribute's own column name is used.
    std::u16string column = key_column_.empty() && key_attr_ ? AttribColumn(key_attr_) : key_column_;
    AndColumnCondition(condition, column, u"=", literal);
    if (!fixed_.empty()) AndCondition(condition, fixed_);
    return 0;
}

// The result must already stand on its first row, as the fill comes before NextRow. For two rows
// the course is fill, NextRow 0, fill, NextRow "no data", which returns false for success.
bool CQXBeOcHelperExAttrList::FillFromResult(CQXSQLResultStr& result, clBeiEntry& entry) {
    first_row_ = true;
    long rc = 0;
    for (;;) {  // ends at the last row (54754) or a failed fill
        if (FillEntry(result, entry) != 0) {
            rc = 1;
            break;
        }
        rc = result.NextRow();
        first_row_ = false;
        if (rc != 0) break;
    }
    first_row_ = false;
    // "No data" is the normal end; a failed fill (1) or any other database code counts as a
    // failure.
    return rc != QXldap_SQL_eNoData;
}

// Finding no row is a success that leaves the entry without these values. Note the turn in
// meaning: FillFromResult gives true on failure, which becomes 1 here.
long CQXBeOcHelperExAttrList::Search(std::u16string_view key_value, CQXSQLStmt& stmt, clBeiEntry& entry,
                                     CQXldpErrorStr*, CQXBeSQLErr* sql_err) {
    std::u16string cond;
    if (BuildKeyCondition(key_value, cond) != 0) return 1;
    auto names = GetTableNames();
    auto lists = GetColumnLists();
    CQXSQLResultStr result;
    long rc = stmt.Search(static_cast<int>(names.size()), names.data(), lists.data(), cond.c_str(), false,
                          ex_order_.empty() ? nullptr : ex_order_.c_str(), result, sql_err);
    if (rc == 0) return FillFromResult(result, entry) ? 1 : 0;
    return rc == QXldap_SQL_eNoData ? 0 : 1;
}

// A return of true means that the answer is final, even if *out is 1. False means that the caller
// has to ask the database.
bool CQXBeOcHelperExAttrList::CacheSearch(std::u16string_view key_value, clBeiEntry& entry, long* out,
                                          CQXldpErrorStr* err) {
    int number = 0;
    if (!CanUseClientCache(&number)) return false;
    try {
        // A key that can't be formatted leaves no error text. The caller's Search then builds the
        // same condition and returns 1.
        std::u16string cond;
        if (BuildKeyCondition(key_value, cond) != 0) return false;
        CQXLdapCacheResult cached;
        unsigned c = GetBeCache()->GetClientCache()->Search(number, qx::text::ToUtf8(cond).c_str(),
                                                            tables_[0]->columns, cached);
        if (c == kCltCacheOk) {
            CQXSQLResultStr rows;
            // The rows are read out of the cached result, which is declared outside this block and
            // so outlives them.
            rows.BecomeProxyOf(cached);
            if (out) *out = FillFromResult(rows, entry) ? 1 : 0;
            return true;
        }
        // The cache's "no match" is taken as the answer, with no values and no database search.
        if (c == kCltCacheNoMatch) {
            if (out) *out = 0;
            return true;
        }
        tracer(2, 0, "CQXBeOcHelperExAttrList Search error checking cache. Error: %d\n", static_cast<int>(c));
        if (err) err->SetApiErrorS(kBeClientCache, qx::text::ToUtf8(tables_[0]->name), "", "");
        return false;
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcHelperExAttrList::Cache Search Exception\n");
        if (err) err->SetUserError(kBeExceptionThrown, "qxbeochelperexattrlist(1.Cache)", "", "");
        OcGuardException("CQXBeOcHelperExAttrList::CacheSearch", "qxbeochelperexattrlist", 1);
        return false;
    }
}

// A null return covers a failed list as well as one without readable columns. The pointer returned
// stays good while more lists are added, since the vector moves only the owning pointers and not
// the lists.
CQXBeOcHelperExAttrList* CQXBeOcHelperExAttrListSet::Add(CQXldapAttributeCursor& cursor,
                                                         const tSchemaMapAttr* key) {
    auto list = std::make_unique<CQXBeOcHelperExAttrList>();
    list->Init(handler_, false, cache_);
    if (list->AddRequestedAttribs(cursor, key, true) != 0 || list->GetTableCount() < 1) return nullptr;
    lists_.push_back(std::move(list));
    return lists_.back().get();
}

// Keeps each key as table and column place, not as a row number, which would change when an
// earlier table gains a column. A null list still clears the old keys before the call fails.
long CQXBeOcHelperKeys::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXBeOcHelperAttrList* list) {
    class_ = cls;
    list_ = list;
    keys_.clear();
    if (list == nullptr) return 1;
    for (const tSchemaMapAttr* n : OcNamingAttributes(map, cls)) {
        CQXBeOcHelperAttrList::Position pos;
        if (list->AddAttribColumn(n, false, true, true, &pos) < 0) return 1;
        keys_.push_back(pos);
    }
    return 0;
}

// Gives an empty text, not null, when there is no list, no such column or no attribute on it.
const char* CQXBeOcHelperKeys::GetKeyName(const CQXBeOcHelperAttrList::Position& pos) const {
    const CQXBeOcHelperAttrList::ColumnEntry* e =
        list_ ? list_->GetColumnEntry(pos.column, pos.table) : nullptr;
    return e && e->attr ? e->attr->GetName() : "";
}

long CQXBeOcHelperKeys::BuildRDN(CQXSQLResultStr& row, std::string& out) const {
    for (const CQXBeOcHelperAttrList::Position& pos : keys_) {
        int number = 0;
        // Worked out per row from the current counts: with 2 columns in table 0, a key at table 1,
        // column 0 is number 2.
        for (int t = 0; t < pos.table; ++t) number += list_->GetColumnCount(t);
        std::string v;
        row.GetDataStrA(number + pos.column, v);
        out += GetKeyName(pos);
        out += '=';
        // A comma inside a value would otherwise end the RDN early. Each key also leaves a comma
        // behind it, as in "cn=jsmith,", ready for the parent's name to follow.
        out += EscapeDnValue(v);
        out += ',';
    }
    return 0;
}
