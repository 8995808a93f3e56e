// What a table-mapped search reads, in three objects on the search's stack:
//   CQXBeOcHelperAttrList       the selected columns per SQL table (at most
//                               kOcSearchMaxTables), the join condition, the
//                               ORDER BY text, and each row turned into values;
//   CQXBeOcHelperExAttrList     one side-table attribute group, read with a
//                               search of its own per entry (client cache or
//                               database), its rows the values of one attribute;
//   CQXBeOcHelperExAttrListSet  the extended lists of a search, owned;
//   CQXBeOcHelperKeys           the naming columns and each row's RDN text.
// They read the attribute descriptor and call back into the handler's hooks.
//
// Thread-safety: one search on one thread. Ownership: the handler, the schema
// records and the attribute cursors are borrowed; table and column names are
// copies; the set owns its lists.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directory/backend/schemamap/attr_list.h"
#include "directory/backend/schemamap/schema_map.h"
#include "platform/sql/qxsql.h"

class CQXBeOcDB;
class CQXBeSQLErr;
class CQXldpErrorStr;
class clBeiEntry;
struct OcDescriptor;

class CQXBeOcHelperAttrList {
  public:
    struct ColumnEntry {
        bool returned = false;
        const tSchemaMapAttr* attr = nullptr;
    };
    // A column's place: its table's place and its place in that table's list.
    struct Position {
        int table = -1;
        int column = -1;
    };
    // Results of AddColumnEntry besides a place.
    static constexpr int kFailed = -1;
    static constexpr int kNotReadable = -2;

    CQXBeOcHelperAttrList();
    virtual ~CQXBeOcHelperAttrList();
    CQXBeOcHelperAttrList(const CQXBeOcHelperAttrList&) = delete;
    CQXBeOcHelperAttrList& operator=(const CQXBeOcHelperAttrList&) = delete;

    // "handler" (borrowed) answers the readability and post-processing hooks.
    void Init(CQXBeOcDB* handler, bool distinct, bool cache);

    int GetTableCount() const { return static_cast<int>(tables_.size()); }
    // The place of "name" (exact comparison), or -1.
    int FindTable(std::u16string_view name) const;
    // The place of "name", added when new; -1 when every place is taken.
    int AddTable(std::u16string_view name);
    // 0, or 1 when the table cannot be added or is registered under another index.
    long RegisterTable(std::u16string_view name, int index);

    // REQUIRES for the per-table calls: 0 <= table < GetTableCount().
    int GetColumnCount(int table) const;
    // The column's place (any case), or -1.
    int FindColumn(std::u16string_view column, int table) const;
    bool HasAttribInTable(const tSchemaMapAttr* attr, int table) const;
    const ColumnEntry* GetColumnEntry(int column, int table) const;
    // "table"."column" of a column name holding a '.', else the record's table and column.
    static void SplitColumnRef(const tSchemaMapAttr* attr, std::u16string& table, std::u16string& column);

    // Selects "column" of "table" for "attr" (may be null). "returned": the
    // client gets it (the handler's IsAttribReadable_v must allow it);
    // "check_existing": reuse the column when already selected; "join": join
    // the attribute's table. Returns the column place, kFailed or kNotReadable.
    int AddColumnEntry(const tSchemaMapAttr* attr, std::u16string_view table, std::u16string_view column,
                       bool returned, bool check_existing, bool join, Position* pos);
    int AddAttribColumn(const tSchemaMapAttr* attr, bool returned, bool check_existing, bool join,
                        Position* pos);
    // A column that is only selected, never returned.
    int AddColumn(std::u16string_view table, std::u16string_view column);
    // Appends "table.column" (default: the attribute's) to the ORDER BY; with
    // distinct rows the column is also selected and its place returned, else 0.
    // Negative on failure.
    int AddSortKey(const tSchemaMapAttr* attr, const char16_t* table, const char16_t* column,
                   bool descending);
    // Selects the readable attributes of the cursor's group, then joins the
    // group (AddRequestedAttrib). 0, or 1 on failure.
    long AddRequestedAttribs(CQXldapAttributeCursor& cursor, const tSchemaMapAttr* key, bool returned);
    // Joins "attr"'s table by its descriptor. 0 or 1.
    long AddAttribTable(const tSchemaMapAttr* attr);
    // Joins schema table "index" once: registers it and its further tables,
    // adds its key and fixed conditions, and switches to distinct rows for a
    // side table. "key" defaults to the descriptor's key attribute. 0 or 1.
    long JoinTable(int index, std::u16string_view table, const OcDescriptor& descriptor,
                   const tSchemaMapAttr* key);

    std::vector<const char16_t*> GetTableNames() const;
    std::vector<const CQXSQLStmt::CAttrList*> GetColumnLists() const;
    const std::u16string& GetJoinCondition() const { return join_; }
    // Joins "table" (a table of the list, never its only one) with LEFT JOIN
    // on "condition": the entry's row comes also when that table has no match,
    // its columns then absent. Set again, the condition replaces the last one.
    void SetOuterJoin(std::u16string_view table, std::u16string condition);
    // Per table in place order: its left join's condition, or null.
    std::vector<const char16_t*> GetOuterJoins() const;
    // None when empty.
    const char16_t* GetOrderBy() const { return order_.empty() ? nullptr : order_.c_str(); }
    bool IsDistinct() const { return distinct_; }
    bool UsesCache() const { return cache_; }

    // The readability hook's answers while the list is built, in order
    // (attribute, answer), appended to "log"; none stops recording.
    using ReadabilityLog = std::vector<std::pair<const tSchemaMapAttr*, bool>>;
    void RecordReadability(ReadabilityLog* log) { readable_log_ = log; }
    // This list becomes a copy of "other"'s tables, columns, join, order and
    // flags; its handler stays its own. REQUIRES: both lists on this thread.
    void CopyShapeFrom(const CQXBeOcHelperAttrList& other);
    void SetOrderBy(std::u16string order) { order_ = std::move(order); }

    // True with *number when the cache flag is set, the list holds one table
    // and the client cache keeps it.
    bool CanUseClientCache(int* number) const;
    // The number of "table"."column" in a row (tables in place order), or -1.
    int RowIndexOf(std::u16string_view table, std::u16string_view column) const;
    int RowIndexOf(const tSchemaMapAttr* attr) const;
    // Adds the row's returned columns to "entry" (post-processed ones through
    // the handler's hooks). 0, or 1 when a hook failed.
    long FillEntry(CQXSQLResultStr& row, clBeiEntry& entry);

    virtual long AddRequestedAttrib(CQXldapAttributeCursor& cursor, const tSchemaMapAttr* key, bool returned);
    virtual void AddValueToEntry(clBeiEntry& entry, const tSchemaMapAttr* attr, const char* value);

  protected:
    struct Table {
        std::u16string name;
        std::vector<ColumnEntry> entries;
        CQXSQLStmt::CAttrList columns;  // place i belongs to entries[i]
    };
    bool cache_ = true;
    std::u16string join_;
    std::u16string order_;
    // Shared with the lists this one was copied from or to (CopyShapeFrom):
    // only AddColumnEntry changes a table, copying it first while it is shared.
    // Not for use across threads.
    std::vector<std::shared_ptr<const Table>> tables_;
    CQXBeOcDB* handler_ = nullptr;
    bool distinct_ = false;
    std::map<std::u16string, int> registered_;
    std::set<int> joined_;
    std::map<std::u16string, std::u16string, std::less<>> outer_;  // table -> its left join's condition
    ReadabilityLog* readable_log_ = nullptr;
};

class CQXBeOcHelperExAttrList : public virtual CQXBeOcHelperAttrList {
  public:
    long AddRequestedAttrib(CQXldapAttributeCursor& cursor, const tSchemaMapAttr* key,
                            bool returned) override;
    // The first row makes the attribute, later rows add values to it.
    void AddValueToEntry(clBeiEntry& entry, const tSchemaMapAttr* attr, const char* value) override;

    const tSchemaMapAttr* GetKeyAttrib() const { return key_attr_; }
    // Appends "(key column = value)" and the fixed condition with " AND ". 0 or a formatting code.
    long BuildKeyCondition(std::u16string_view key_value, std::u16string& condition) const;
    // Every row of "result" into "entry"; true on failure.
    bool FillFromResult(CQXSQLResultStr& result, clBeiEntry& entry);
    // The group's rows for "key_value" from the database. 0 (also for no
    // row) or 1 with the database's error left in "sql_err".
    long Search(std::u16string_view key_value, CQXSQLStmt& stmt, clBeiEntry& entry, CQXldpErrorStr* err,
                CQXBeSQLErr* sql_err);
    // True when the client cache served the group (*out: 0 or 1 on a fill
    // failure); false when the caller must search the database (a cache
    // failure leaves 60670 in "err").
    bool CacheSearch(std::u16string_view key_value, clBeiEntry& entry, long* out, CQXldpErrorStr* err);
    void SetSearchOrder(std::u16string order) { ex_order_ = std::move(order); }

  private:
    std::u16string ex_order_;
    int key_type_ = 0;
    std::u16string key_column_;
    std::u16string fixed_;
    bool first_row_ = false;
    const tSchemaMapAttr* key_attr_ = nullptr;
};

class CQXBeOcHelperExAttrListSet {
  public:
    using Lists = std::vector<std::unique_ptr<CQXBeOcHelperExAttrList>>;
    virtual ~CQXBeOcHelperExAttrListSet() = default;
    void Init(CQXBeOcDB* handler, bool cache) {
        handler_ = handler;
        cache_ = cache;
    }
    // The list of the cursor's group keyed by "key", or none when the group
    // yields no readable column (the list is then dropped).
    CQXBeOcHelperExAttrList* Add(CQXldapAttributeCursor& cursor, const tSchemaMapAttr* key);
    const Lists& GetLists() const { return lists_; }
    int Count() const { return static_cast<int>(lists_.size()); }

  private:
    Lists lists_;
    CQXBeOcDB* handler_ = nullptr;
    bool cache_ = true;
};

class CQXBeOcHelperKeys {
  public:
    virtual ~CQXBeOcHelperKeys() = default;
    // Selects the naming columns of "cls" in "list" (borrowed), not returned,
    // joined. 0, or 1 when one cannot be placed.
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXBeOcHelperAttrList* list);
    // Appends name "=" value "," per naming attribute (values RFC 4514 escaped). 0.
    long BuildRDN(CQXSQLResultStr& row, std::string& out) const;
    int GetKeyCount() const { return static_cast<int>(keys_.size()); }
    // REQUIRES: 0 <= i < GetKeyCount().
    const CQXBeOcHelperAttrList::Position& GetKeyEntry(int i) const {
        return keys_.at(static_cast<std::size_t>(i));
    }
    const char* GetKeyName(const CQXBeOcHelperAttrList::Position& pos) const;

  private:
    const tSchemaMapClass* class_ = nullptr;
    CQXBeOcHelperAttrList* list_ = nullptr;
    std::vector<CQXBeOcHelperAttrList::Position> keys_;
};
