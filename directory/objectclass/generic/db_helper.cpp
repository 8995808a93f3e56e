// CQXBeOcHelperDB: conditions and key lists from attributes, the two user
// lookups, the writes that keep the client cache in step, table values and
// the edit of multi-valued attributes stored as side-table rows.
#include <cstring>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/validation/sql_error.h"
#include "platform/cltcache/cltcache.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Turns attribute values into SQL conditions and column lists, runs inserts, updates and deletes
// on the caller's statement, and repeats a successful write in the client cache when the cache
// holds that table. The SQL goes first and a refused write returns before the cache is reached, so
// the cache never takes a change the database turned down. Tables whose cached copy changed or was
// reloaded are marked in the caller's touched map. The multi-value edits build on this: the paired
// form checks that its attributes match, then hands over to the standard form, which deletes the
// old rows and inserts one per value.
constexpr long kBeNotFoundCode = 60600;
constexpr long kBePairedViolation = 60640;
constexpr long kBeOtherAttribNotFound = 60644;
constexpr long kBeGenericMultivalue = 60645;
constexpr long kBeClientCache = 60670;
constexpr int kLdapNoSuchObject = 32;
constexpr int kMultiValueIsolation = 3;
// Two cache results are treated apart from other failures: 3 skips the reload in CacheFailed, and
// 4 counts as success in SQLDelete when the cache removed no row.
constexpr unsigned kCacheNotLoaded = 3;
constexpr unsigned kCacheNoRow = 4;

// Null when there is no backend cache or it has no client cache. CacheTableOf tests this first, so
// the write methods can use the pointer without a test once CacheTableOf has answered true.
Cldapcltcache* ClientCache() {
    CQXBeCache* cache = GetBeCache();
    return cache ? cache->GetClientCache() : nullptr;
}

// The validator, when there is one, turns the SQL error into the result code, so its own mapping
// wins; without one the general mapping is used with no further context.
long MapWith(CQXBeOcValBaseClass* validator, const CQXSQLErr& err) {
    if (validator) return validator->HandleSQLError(err);
    return MapSQLErrorToLdap(err, nullptr, nullptr);
}

// A cache change failed: recorded, and the table reloaded unless it was never loaded.
void CacheFailed(CQXBeOcValBaseClass* validator, Cldapcltcache* cache, int number, const char16_t* table,
                 unsigned rc, CQXSQLStmt* stmt, OcTouchedTables& touched) {
    // The failure is recorded but not returned: the SQL change has already been made, and the
    // write methods still answer 0 after a cache failure.
    if (validator && validator->ErrorRecord())
        validator->ErrorRecord()->SetError(kBeClientCache, 1, qx::text::ToUtf8(table).c_str(), "", "");
    if (rc != kCacheNotLoaded) {
        cache->Refresh(number, stmt);
        // The reload saw this transaction's uncommitted change: a roll-back must reload it again.
        touched[number] = true;
    }
}

}  // namespace

// Builds "(col=value and col=value)" from the attributes that name an entry of the class. On a
// non-zero result "out" may hold a half-built text, starting with the open bracket, and must not
// be used.
long CQXBeOcHelperDB::ClassAttribCondition(const CQXBeAttributeMap& map, std::u16string& out) const {
    out.assign(1, u'(');
    bool first = true;
    for (const tSchemaMapAttr* attr : OcNamingAttributes(schema_map_, class_)) {
        const CQXBeAttribute* a = map.GetAttribute(attr->GetName());
        // Every naming attribute has to be present: a condition with one of them left out could
        // match rows of other entries.
        if (a == nullptr) return kBeNotFoundCode;
        std::u16string column = AttribColumn(attr), value;
        // The SQL type is chosen by column name: UserID is formatted as binary, any other column
        // as quoted text. With fixid "7" on column FixID the result is (FixID='7').
        bool binary = column == u"UserID";
        // Values come from the client, so they enter the text through the formatter, which doubles
        // quotes; pasting them in directly would let a value end its own literal.
        long rc = FormatSQLValueW(a->GetValue(), binary ? kSqlTypeBinary : kSqlTypeVarChar, true, value);
        if (rc != 0) return rc;
        if (!first) out += u" and ";
        out += column;
        out += u'=';
        out += value;
        first = false;
    }
    out += u")";
    return 0;
}

// Resolves attribute names to columns in the order given and stops at the first unknown name. Its
// zero-based index goes to "failed": {"fixid", "nosuch"} gives 1. Columns found before it stay in
// the list, so a caller should drop the list on false.
bool CQXBeOcHelperDB::AddColumns(const std::vector<std::string>& names, CQXSQLStmt::CAttrList& list,
                                 int* failed) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::u16string column;
        if (!GetColumnName(names[i].c_str(), column)) {
            if (failed) *failed = static_cast<int>(i);
            return false;
        }
        list.Pushback(column.c_str());
    }
    return true;
}

// Works like AddColumns but pairs each column with its RDN value, converted from UTF-8. The values
// go in unquoted, because this is a value list for the statement and not condition text.
bool CQXBeOcHelperDB::AddEntryValues(const RdnPairList& pairs, CQXSQLStmt::CAttrValueList& list,
                                     int* failed) const {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        std::u16string column;
        if (!GetColumnName(pairs[i].first.c_str(), column)) {
            if (failed) *failed = static_cast<int>(i);
            return false;
        }
        list.Pushback(column.c_str(), qx::text::FromUtf8(pairs[i].second).c_str());
    }
    return true;
}

// Looks a user up by UserID and must find exactly one row. Answers 0 when found, 32 when the value
// cannot be formatted or the search fails, and 1 when a column cannot be read or a second row
// matches. The four number pointers are written through without a test and must not be null; "err"
// may be.
long CQXBeOcHelperDB::GetFid(const char16_t* user_id, CQXSQLStmt* stmt, CQXldpErrorStr* err,
                             std::int32_t* admin, std::int32_t* mailbox, std::int32_t* customer,
                             std::int32_t* user_type, std::u16string& folder, std::u16string& spoken_name) {
    CQXSQLStmt::CAttrList cols;
    // The order of these names fixes the indexes 0 to 5 used in the reads below; change both
    // together.
    for (const char16_t* c :
         {u"IsAdministrator", u"MailboxID", u"CustID", u"UserType", u"szFolderName", u"SpokenNamePath"})
        cols.Pushback(c);
    std::u16string where = u"UserID=";
    // FormatValue adds to the text already in "where", so the column name and '=' must be there
    // first. A null user id is treated as an empty one.
    long rc = CQXSQLStmt::FormatValue(kSqlTypeBinary, user_id ? user_id : u"", true, true, where);
    CQXSQLResultObM row;
    CQXSQLErr sql_err;
    // A value that could not be formatted never reaches the database; its code falls through to
    // the same "not found" answer as a failed search.
    if (rc == 0) rc = stmt->Search(u"QXMboxUser", cols, where.c_str(), row, &sql_err);
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcHelperDB::GetFid: Failed to find the user\n");
        if (err) err->SetError(rc, 1, "", "", "");
        return kLdapNoSuchObject;
    }
    // All six reads run while this table is being built, before any code is checked. After a
    // result of 1 some outputs may therefore already hold new values.
    struct Read {
        long code;
        const char* trace;
    } reads[] = {
        {row.GetInt32(0, *admin), "CQXBeOcHelperDB::GetFid: Failed to read IsAdministrator\n"},
        {row.GetInt32(1, *mailbox), "CQXBeOcHelperDB::GetFid: Failed to read MailboxId\n"},
        {row.GetInt32(2, *customer), "CQXBeOcHelperDB::GetFid: Failed to read CustID\n"},
        {row.GetUserType(3, *user_type), "CQXBeOcHelperDB::GetFid: Failed to read UserType\n"},
        {row.GetFIDStr(4, folder), "CQXBeOcHelperDB::GetFid: Failed to read FolderFID\n"},
        {row.GetFIDStr(5, spoken_name), "CQXBeOcHelperDB::GetFid: Failed to read SpokenNameFID\n"},
    };
    for (const Read& r : reads) {
        // An unset file id reads as empty; any other failure is a bad row.
        if (r.code != 0 && r.code != QXldap_SQL_eNullData) {
            tracer(2, 0, "%s", r.trace);
            return 1;
        }
    }
    // NextRow answers 0 when there is another row, so 0 is the bad case here: the user id is
    // ambiguous and the values already read cannot be relied on.
    if (row.NextRow() == 0) {
        tracer(2, 0, "CQXBeOcHelperDB::GetFid: match more than one user.\n");
        return 1;
    }
    return 0;
}

// The same lookup by mailbox number, with the same 0, 32 and 1 results. It differs in recording a
// failed search at level 0 instead of 1, and in accepting no null column: both values must be
// readable.
long CQXBeOcHelperDB::GetUserType(const char16_t* mailbox, CQXSQLStmt* stmt, CQXldpErrorStr* err,
                                  std::int32_t* customer, std::int32_t* user_type) {
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"CustID");
    cols.Pushback(u"UserType");
    std::u16string where = u"MailboxID=";
    long rc = CQXSQLStmt::FormatValue(kSqlTypeInteger, mailbox ? mailbox : u"", true, true, where);
    CQXSQLResultObM row;
    CQXSQLErr sql_err;
    if (rc == 0) rc = stmt->Search(u"QXMboxUser", cols, where.c_str(), row, &sql_err);
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcHelperDB::GetUserType: Failed to find the user\n");
        if (err) err->SetError(rc, 0, "", "", "");
        return kLdapNoSuchObject;
    }
    // Each read is checked before the next one starts, so when CustID fails "user_type" is left as
    // it was.
    if (row.GetInt32(0, *customer) != 0) {
        tracer(2, 0, "CQXBeOcHelperDB::GetUserType: Failed to read CustID\n");
        return 1;
    }
    if (row.GetUserType(1, *user_type) != 0) {
        tracer(2, 0, "CQXBeOcHelperDB::GetUserType: Failed to read UserType\n");
        return 1;
    }
    if (row.NextRow() == 0) {
        tracer(2, 0, "CQXBeOcHelperDB::GetUserType: match more than one user.\n");
        return 1;
    }
    return 0;
}

// Finds the cache's number for a table by exact, case-sensitive name: "QXHolidays" is found,
// "qxholidays" is not. "number" is left alone on false. Without a client cache the answer is false
// for every table, which makes the write methods skip their cache step.
bool CQXBeOcHelperDB::CacheTableOf(std::u16string_view table, int* number) {
    if (ClientCache() == nullptr) return false;
    for (int i = 0; i < kCltCacheTableCount; ++i) {
        if (table == CltCacheTableName(i)) {
            if (number) *number = i;
            return true;
        }
    }
    return false;
}

// Inserts one row, then adds the same values to the cached table if there is one. The result tells
// of the SQL alone: a mapped code when it failed, 0 otherwise, even when the cache could not
// follow.
long CQXBeOcHelperDB::SQLInsert(CQXSQLStmt* stmt, CQXBeOcValBaseClass* validator, const char16_t* table,
                                const CQXSQLStmt::CAttrValueList& values, OcTouchedTables& touched,
                                CQXBeSQLErr* err) {
    // An empty list is no error: nothing is written and the table is not marked as touched.
    if (values.Count() == 0) return 0;
    CQXBeSQLErr own;
    // A caller may pass its own error object, prepared with an attribute name and value position.
    // It must be the one handed to both Insert and the mapping, or the position would be lost from
    // the error record.
    CQXBeSQLErr* e = err ? err : &own;
    long rc = stmt->Insert(table, values, e);
    if (rc != 0) {
        tracer(0x10000, 0, "CQXBeOcDB SQLinsert failed. Error: %d\n", static_cast<int>(rc));
        return MapWith(validator, *e);
    }
    int number = 0;
    if (!CacheTableOf(table, &number)) return 0;
    Cldapcltcache* cache = ClientCache();
    unsigned c = cache->Add(number, values);
    if (c == 0) {
        // Marked on success as well: the change is still uncommitted, so a roll-back would leave
        // the cached copy ahead of the database.
        touched[number] = true;
    } else {
        tracer(0x10000, 0, "CQXBeOcDB SQLinsert failed to update cache. Error: %d\n", static_cast<int>(c));
        CacheFailed(validator, cache, number, table, c, stmt, touched);
    }
    return 0;
}

// Changes the rows matching "keys" to "values", first in the database and then in the cache. The
// number of rows changed is not passed back to the caller.
long CQXBeOcHelperDB::SQLModify(CQXSQLStmt* stmt, CQXBeOcValBaseClass* validator, const char16_t* table,
                                const CQXSQLStmt::CAttrValueList& values,
                                const CQXSQLStmt::CAttrValueList& keys, OcTouchedTables& touched) {
    CQXBeSQLErr err;
    long rows = 0;
    // Modify takes the keys before the values, while the cache's Update below takes the values
    // first. Both are the same type, so the compiler would not notice a swap.
    long rc = stmt->Modify(table, keys, values, rows, &err);
    if (rc != 0) {
        tracer(0x10000, 0, "CQXBeOcDB SQLmodify failed. Error: %d\n", static_cast<int>(rc));
        return MapWith(validator, err);
    }
    int number = 0;
    if (!CacheTableOf(table, &number)) return 0;
    Cldapcltcache* cache = ClientCache();
    unsigned c = cache->Update(number, values, keys);
    if (c == 0) {
        touched[number] = true;
    } else {
        tracer(0x10000, 0, "CQXBeOcDB SQLmodify failed to update cache. Error: %d\n", static_cast<int>(c));
        CacheFailed(validator, cache, number, table, c, stmt, touched);
    }
    return 0;
}

// Deletes the rows matching "keys" in the database and then in the cache. Deleting what is not
// there succeeds, so an edit can clear old rows without first asking whether any exist.
long CQXBeOcHelperDB::SQLDelete(CQXSQLStmt* stmt, CQXBeOcValBaseClass* validator, const char16_t* table,
                                const CQXSQLStmt::CAttrValueList& keys, OcTouchedTables& touched,
                                long* rows) {
    CQXBeSQLErr err;
    long deleted = 0;
    long rc = stmt->Delete(table, keys, deleted, &err);
    // Set before the result is checked, so the caller gets a count on each path; it is 0 when
    // nothing matched.
    if (rows) *rows = deleted;
    // "Not found" goes on to the cache step instead of returning, so a row left over in the cache
    // alone is removed too.
    if (rc != 0 && rc != QXldap_SQL_eNotFound) {
        tracer(2, 0, "CQXBeOcDB SQLdelete failed. Error: %d\n", static_cast<int>(rc));
        return MapWith(validator, err);
    }
    int number = 0;
    if (!CacheTableOf(table, &number)) return 0;
    Cldapcltcache* cache = ClientCache();
    long cache_rows = 0;
    unsigned c = cache->Delete(number, keys, cache_rows);
    // No matching row in the cache is as good as a delete, since the row is gone either way.
    // Treating it as a failure would record an error and reload the table for nothing.
    if (c == 0 || (c == kCacheNoRow && cache_rows == 0)) {
        touched[number] = true;
    } else {
        tracer(2, 0, "CQXBeOcDB SQLdelete failed to update cache. Error: %d\n", static_cast<int>(c));
        CacheFailed(validator, cache, number, table, c, stmt, touched);
    }
    return 0;
}

// Collects column values per table, creating a table's list on first use. The map owns the lists
// and keeps the tables in name order, while columns stay in the order they were added.
long CQXBeOcHelperDB::AddTableValue(OcTableValues& values, std::u16string_view table,
                                    std::u16string_view column, std::u16string_view value) {
    auto& list = values[std::u16string(table)];
    if (!list) list = std::make_unique<CQXSQLStmt::CAttrValueList>();
    // A column set twice keeps the later value: a row names each column once.
    list->Set(std::u16string(column).c_str(), std::u16string(value).c_str());
    return 0;
}

void CQXBeOcHelperDB::ClearTableValues(OcTableValues& values) {
    values.clear();
}

// Checks that two attributes whose values form common rows are both present with equal counts.
// Neither present gives 60600, which callers read as "nothing to do"; one alone, or counts such as
// 2 and 1, gives 60640 with both names in the record. The out pointers are set before the checks,
// so they are filled even on failure.
long CQXBeOcHelperDB::CheckPairedMultiValue(CQXldpErrorStr* err, const CQXBeAttributeMap& request,
                                            const char* first, const char* second, const CQXBeAttribute** a1,
                                            const CQXBeAttribute** a2) {
    *a1 = request.GetAttribute(first);
    *a2 = request.GetAttribute(second);
    if (!*a1 && !*a2) return kBeNotFoundCode;
    if (!*a1 || !*a2) {
        const char* present = *a1 ? first : second;
        const char* missing = *a1 ? second : first;
        tracer(2, 0, "When %s is specified, %s must be paired with it\n", present, missing);
        if (err) err->SetError(kBePairedViolation, 0, first, second, "");
        return kBePairedViolation;
    }
    if ((*a1)->GetValueCount() != (*a2)->GetValueCount()) {
        tracer(2, 0, "Invalid number of values in paired multivalue '%s' '%s'\n", first, second);
        if (err) err->SetError(kBePairedViolation, 0, first, second, "");
        return kBePairedViolation;
    }
    return 0;
}

// Runs the checks for two or three attributes before any SQL, so a mismatch leaves the old rows in
// place.
long CQXBeOcHelperDB::ModifyPairedMultiValue(CQXSQLStmt* stmt, CQXBeOcValBaseClass* validator,
                                             CQXldpErrorStr* err, OcTouchedTables& touched,
                                             const CQXBeAttributeMap& entry, const CQXBeAttributeMap& request,
                                             const char* first, const char* second, const char* third,
                                             bool delete_old, bool insert_new) {
    const CQXBeAttribute *a1 = nullptr, *a2 = nullptr, *a3 = nullptr, *b2 = nullptr;
    long rc = CheckPairedMultiValue(err, request, first, second, &a1, &a2);
    if (rc == kBeNotFoundCode) return 0;
    if (rc != 0) return rc;
    // The third attribute is checked against the second, which makes all three counts equal. "b2"
    // just receives the second attribute again, already held in "a2".
    if (third) {
        rc = CheckPairedMultiValue(err, request, second, third, &b2, &a3);
        if (rc == kBeNotFoundCode) return 0;
        if (rc != 0) return rc;
    }
    // Values are matched by position: value i of each attribute ends up in the same row.
    return ModifyStandardMultiValue(stmt, validator, err, touched, entry, request, a1, a2, a3, delete_old,
                                    insert_new);
}

// Replaces the side-table rows of one attribute: the descriptor gives the key and an optional
// fixed column, the old rows are deleted by these, and each value becomes a new row. Either half
// can be switched off. Rows go in one at a time, so after an error the earlier ones are still in
// the transaction and the caller must roll back.
long CQXBeOcHelperDB::ModifyStandardMultiValue(CQXSQLStmt* stmt, CQXBeOcValBaseClass* validator,
                                               CQXldpErrorStr* err, OcTouchedTables& touched,
                                               const CQXBeAttributeMap& entry,
                                               const CQXBeAttributeMap& request, const CQXBeAttribute* attr,
                                               const CQXBeAttribute* paired, const CQXBeAttribute* paired2,
                                               bool delete_old, bool insert_new) {
    const tSchemaMapAttr* rec = attr->GetSchemaAttrib();
    std::u16string table = AttribTable(rec), column = AttribColumn(rec);
    OcDescriptor d = SplitDescriptor(rec);
    // Field 5: [table.]column=value, the value ending at a further '='.
    std::u16string fixed_rest = d.fixed, fixed_column, fixed_value;
    // For "T.Kind='V'" the first split gives "T.Kind" and the second "'V'"; the table prefix is
    // then cut, since value lists take bare column names, leaving "Kind".
    SplitFieldW(fixed_rest, u'=', fixed_column);
    SplitFieldW(fixed_rest, u'=', fixed_value);
    if (auto dot = fixed_column.find(u'.'); dot != std::u16string::npos) fixed_column.erase(0, dot + 1);
    // The fixed column is used only when its value is a literal. It keeps attributes that share a
    // table apart: with Kind='V' a delete leaves the rows of Kind='T' alone.
    bool with_fixed = !fixed_column.empty() && IsSQLLiteral(fixed_value);

    std::string key_name = qx::text::ToUtf8(d.key_attribute);
    std::u16string key_column = d.key_column;
    // A descriptor may leave field 3 empty; the key column is then that of the key attribute,
    // which the class must have.
    if (key_column.empty()) {
        const tSchemaMapAttr* key_rec = nullptr;
        if (!HasAttrib(key_name.c_str(), &key_rec)) {
            tracer(2, 0, "ModifyStandardMultiValue failed to find key attrib '%s' (check spelling).\n",
                   key_name.c_str());
            if (err) err->SetError(kBeOtherAttribNotFound, 0, attr->GetName(), key_name.c_str(), "");
            return kBeOtherAttribNotFound;
        }
        key_column = AttribColumn(key_rec);
    }
    // The key is read from the stored entry when there is one, and from the request otherwise, as
    // when the entry is still being created.
    const CQXBeAttributeMap& source = entry.Size() > 0 ? entry : request;
    const CQXBeAttribute* key_attr = source.GetAttribute(key_name);
    std::u16string key_value = key_attr ? key_attr->GetValue() : std::u16string();

    auto push_fixed = [&](CQXSQLStmt::CAttrValueList& list) {
        // The quotes are removed because lists carry plain values: 'V' is stored as V. Delete and
        // insert share this step, so both address the same rows.
        if (with_fixed) list.Pushback(fixed_column.c_str(), LiteralText(fixed_value).c_str());
    };
    if (delete_old) {
        CQXSQLStmt::CAttrValueList keys;
        keys.Pushback(key_column.c_str(), key_value.c_str());
        push_fixed(keys);
        int former = stmt->GetIsolationLevel();
        if (former != kMultiValueIsolation) stmt->SetIsolationLevel(kMultiValueIsolation);
        long rc = SQLDelete(stmt, validator, table.c_str(), keys, touched);
        if (rc != 0) return rc;
        if (former != kMultiValueIsolation) stmt->SetIsolationLevel(former);
    }
    // An attribute with no values, or whose first value is empty, means "clear": the delete above
    // has done the work and no blank row is written.
    if (!insert_new || attr->GetValueCount() == 0 || attr->GetValue().empty()) return 0;
    for (int i = 0; i < attr->GetValueCount(); ++i) {
        CQXSQLStmt::CAttrValueList row;
        row.Pushback(column.c_str(), attr->GetValueAt(i).c_str());
        for (const CQXBeAttribute* p : {paired, paired2}) {
            if (p == nullptr) continue;
            row.Pushback(AttribColumn(p->GetSchemaAttrib()).c_str(),
                         i < p->GetValueCount() ? p->GetValueAt(i).c_str() : u"");
        }
        push_fixed(row);
        row.Pushback(key_column.c_str(), key_value.c_str());
        // Runs on the finished row just before it is written; a non-zero answer stops the whole
        // edit, not just this value.
        long rc = GetExtraKeys_v(row);
        if (rc != 0) {
            tracer(2, 0, "Multivalue edit error: %d\n", static_cast<int>(rc));
            if (err) err->SetError(kBeGenericMultivalue, 0, attr->GetName(), "", "");
            return rc;
        }
        // The validator is asked before each insert and again after it, with the zero-based index.
        if (validator && (rc = validator->ValidateExtra(i, attr, paired)) != 0) return rc;
        CQXBeSQLErr position;
        // Error records count values from 1, so a refusal of the second value, i = 1, is reported
        // as "2".
        position.SetOverride(attr->GetName(), i + 1);
        if ((rc = SQLInsert(stmt, validator, table.c_str(), row, touched, &position)) != 0) return rc;
        if (validator && (rc = validator->ValidateExtraAfter(i, attr, paired)) != 0) return rc;
    }
    return 0;
}

// Null arguments become empty strings here, so callers can leave out the attribute or either text.
void CQXBeOcHelperDB::SetErrorById(CQXldpErrorStr* err, long code, const tSchemaMapAttr* attr,
                                   const char* text1, const char* text2) {
    if (err) err->SetError(code, 0, attr ? attr->GetName() : "", text1 ? text1 : "", text2 ? text2 : "");
}

void CQXBeOcHelperDB::SetErrorS(CQXldpErrorStr* err, long code, const std::string& attr,
                                const std::string& text1) {
    if (err) err->SetError(code, 0, attr.c_str(), text1.c_str(), "");
}

// Records at level 1, where SetErrorS and SetErrorById use level 0; the three are otherwise alike
// and do nothing without a record.
void CQXBeOcHelperDB::SetAppErrorS(CQXldpErrorStr* err, long code, const std::string& attr,
                                   const std::string& text1, const std::string& text2) {
    if (err) err->SetError(code, 1, attr.c_str(), text1.c_str(), text2.c_str());
}
