// The class tree every object-class handler is built from: five classes joined
// by virtual inheritance so that a handler holds one of each shared base.
//   CQXBeOcInterface   the operations the back end calls (abstract)
//   CQXBeOcHelper      schema map and class record, attribute lookups
//   CQXBeOcDefault     operation base: enabled flags, limits, access checks, result maps
//   CQXBeOcHelperDB    the SQL connection and the extra-keys hook
//   CQXBeOcDB          the table-mapped handler's data and its 27 hooks
// The slot order of each class's virtual functions is the order declared here.
//
// Thread-safety: a handler serves one operation on one thread; it only reads
// the shared schema map. Ownership: the schema map, class record, connection,
// error record and bound context are borrowed; the statement and validator of
// an operation are owned and deleted with the handler.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "directory/backend/oc_factory.h"
#include "directory/backend/schemamap/attr_list.h"
#include "directory/backend/schemamap/schema_map.h"
#include "directory/objectclass/attributes/attribute_map.h"
#include "directory/objectclass/attributes/be_sql_err.h"
#include "directory/validation/val_base.h"
#include "platform/sql/qxsql.h"

class clLdapRequest;
class clBeiFilter;
class clBeiEntry;
class CQXldpControlList;
class CQXldpCtrlVlvReq;
class CQXldpCtrlSortReq;
class CQXldpErrorStr;
class CQXbeCtxt;
class CQXMmfsRecordCopy;
class CQXBeOcHelperAttrList;
class CQXBeOcHelperExAttrListSet;
namespace qx::notify {
class CQXAdmJourNotify;
}
class CQXSQLResultStr;

// LDAP result codes the operation base answers.
inline constexpr int kOcLdapSuccess = 0;
inline constexpr int kOcLdapOperationsError = 1;
inline constexpr int kOcLdapTimeLimitExceeded = 3;
inline constexpr int kOcLdapSizeLimitExceeded = 4;
inline constexpr int kOcLdapUnavailableCriticalExtension = 12;
inline constexpr int kOcLdapNoSuchObject = 32;
inline constexpr int kOcLdapUnwillingToPerform = 53;

// Object-class indexes the framework itself names.
inline constexpr int iOCID_App = 1;
inline constexpr int iOCID_AppProfile = 2;
inline constexpr int iOCID_UserSearch = 22;
inline constexpr int iOCID_User = 23;
inline constexpr int iOCID_UserTemplate = 25;
inline constexpr int iOCID_COS = 26;
inline constexpr int iOCID_CustomPrompt = 28;
inline constexpr int iOCID_RegSearchOnly = 55;
inline constexpr int iOCID_NetwDelivProfile = 66;
inline constexpr int iOCID_NetwLocation = 67;
inline constexpr int iOCID_MyQVPersonalDL = 105;
inline constexpr int iOCID_DirSyncControlTask = 117;
inline constexpr int iOCID_AbGABEntry = 124;
inline constexpr int iOCID_NetwGABsrv = 125;
inline constexpr int iOCID_RNTarget = 128;
inline constexpr int kOcFactoryMaxIndex = 128;

class CQXBeOcHelper {
  public:
    virtual ~CQXBeOcHelper() = default;
    void Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map) {
        class_ = cls;
        schema_map_ = map;
    }
    const tSchemaMapClass* GetClass() const { return class_; }
    CQXldapSchemaMap* GetSchemaMap() const { return schema_map_; }

    // True when the class (or a superior) has "name" (any case); sets *out then.
    bool HasAttrib(const char* name, const tSchemaMapAttr** out = nullptr) const;
    bool HasAttribW(const char16_t* name, const tSchemaMapAttr** out = nullptr) const;
    static bool FindAttrib(const tSchemaMapClass* cls, const char* name, const tSchemaMapAttr** out);
    // The attribute's column name; false with "out" unchanged when the class lacks it.
    bool GetColumnName(const char* name, std::u16string& out) const;
    bool GetColumnNameA(const char* name, std::u16string& out) const { return GetColumnName(name, out); }
    // With "names": the records of the names the class has, in array order;
    // without: every attribute of the class and its superiors. Returns 0.
    int GetAttribList(const char* const* names, CQXldapAttrTableList& list) const;

  protected:
    CQXldapSchemaMap* schema_map_ = nullptr;
    const tSchemaMapClass* class_ = nullptr;
};

class CQXBeOcDefault : public virtual CQXBeOcInterface, public virtual CQXBeOcHelper {
  public:
    // Operation base's own table: slot 0, then slot 1.
    virtual void ThrottleRow(clLdapRequest* request);
    virtual bool CheckAttribAccess(int op, const tSchemaMapAttr* attr, const tSchemaMapClass* cls,
                                   CQXbeCtxt* ctx);

    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    long OperationInit(int op) override;
    // Each traces "<Op>: Function not implemented\n" and answers 53.
    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;
    int Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string* matched, CQXldpErrorStr* err,
            int internal) override;
    int Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add_entry,
               clBeiEntry* delete_entry, clBeiEntry* replace_entry, CQXldpErrorStr* err,
               int internal) override;
    int Delete(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err,
               int internal) override;

    void EnableAdd(bool on) { add_enabled_ = on; }
    void EnableDelete(bool on) { delete_enabled_ = on; }
    void EnableModify(bool on) { modify_enabled_ = on; }
    bool IsAddEnabled() const { return add_enabled_; }
    bool IsDeleteEnabled() const { return delete_enabled_; }
    bool IsModifyEnabled() const { return modify_enabled_; }
    bool IsSearchEnabled() const { return search_enabled_; }

    // Returns 12 when "vlv" is present and critical, else 0.
    static int CheckControl(const CQXldpCtrlVlvReq* vlv, const CQXldpCtrlSortReq* sort,
                            CQXldpControlList* response_controls);
    // Stores the limits (-1: none), zeroes the count, deadline = "op_time" + time limit.
    void SetLimits(clLdapRequest* request, int size_limit, int time_limit);
    void SetLimitsAt(std::time_t op_time, int size_limit, int time_limit);
    // After each sent entry: counts it, throttles; returns 4, 3 or 0.
    int CheckLimits(clLdapRequest* request);
    int EntriesReturned() const { return returned_; }

    // LDAP result of a back-end code; 1 with a warning trace for codes not named.
    static int MapResultCode(long code);
    // LDAP result of a validator's or hook's code for operation "op".
    static int MapValidationCode(int op, long code);
    static bool CheckObjectClassAccess(int op, const tSchemaMapClass* cls, CQXbeCtxt* ctx);

  protected:
    bool add_enabled_ = true;
    bool delete_enabled_ = true;
    bool modify_enabled_ = true;
    bool search_enabled_ = true;
    CQXldpErrorStr* error_ = nullptr;
    std::uint32_t internal_ = 0;
    std::int32_t size_limit_ = -1;
    std::int32_t time_limit_ = -1;
    std::int32_t returned_ = 0;
    std::int32_t deadline_ = 0;
};

// True when "attr"'s values are rows of a table of their own (generic/attr_descriptor.cpp).
bool IsSideTableAttrib(const tSchemaMapAttr* attr);

// The per-table value lists of an add or modify, ordered by table name.
using OcTableValues = std::map<std::u16string, std::unique_ptr<CQXSQLStmt::CAttrValueList>>;
// Client-cache tables an operation changed (table number -> changed), refreshed after a roll-back.
using OcTouchedTables = std::map<int, bool>;

class CQXBeOcHelperDB : public virtual CQXBeOcHelper {
  public:
    // Adds extra key columns of a modify or delete; the default adds none. Returns 0.
    virtual long GetExtraKeys_v(CQXSQLStmt::CAttrValueList& keys);
    CQXSQL* GetConnection() const { return connection_; }

    // The SQL half of a table-mapped handler (generic/db_helper.cpp).
    // OUT: "out" = "(" column "=" value " and " ... ")" over the class's own
    // attributes, each value the first of "map" formatted for its column
    // ("UserID" as a binary literal). Returns 0, 60600 when "map" lacks one,
    // or the formatting's code.
    long ClassAttribCondition(const CQXBeAttributeMap& map, std::u16string& out) const;
    // Pushes each name's column. False with *failed = the first name the class lacks.
    bool AddColumns(const std::vector<std::string>& names, CQXSQLStmt::CAttrList& list, int* failed) const;
    // Pushes each pair's column with its value. False with *failed as above.
    bool AddEntryValues(const RdnPairList& pairs, CQXSQLStmt::CAttrValueList& list, int* failed) const;

    // The user row of "user_id" (hex) in "QXMboxUser". Returns 0 for exactly
    // one row, 32 (SQL code at level 1 in "err") for none, 1 for a bad read or a second row.
    long GetFid(const char16_t* user_id, CQXSQLStmt* stmt, CQXldpErrorStr* err, std::int32_t* admin,
                std::int32_t* mailbox, std::int32_t* customer, std::int32_t* user_type,
                std::u16string& folder, std::u16string& spoken_name);
    // Customer and user type of mailbox "mailbox". Returns as GetFid (level 0 for none).
    long GetUserType(const char16_t* mailbox, CQXSQLStmt* stmt, CQXldpErrorStr* err, std::int32_t* customer,
                     std::int32_t* user_type);

    // The writes. Each maps a failure through "validator" (HandleSQLError)
    // and returns it; after a database success it applies the same change to
    // the client cache when "table" is cached, marking it in "touched". A
    // cache failure never fails the write: it leaves 60670 and a refreshed table.
    long SQLInsert(CQXSQLStmt* stmt, CQXBeOcValBaseClass* validator, const char16_t* table,
                   const CQXSQLStmt::CAttrValueList& values, OcTouchedTables& touched,
                   CQXBeSQLErr* err = nullptr);
    long SQLModify(CQXSQLStmt* stmt, CQXBeOcValBaseClass* validator, const char16_t* table,
                   const CQXSQLStmt::CAttrValueList& values, const CQXSQLStmt::CAttrValueList& keys,
                   OcTouchedTables& touched);
    // No row matched is success; OUT: *rows deleted (may be none).
    long SQLDelete(CQXSQLStmt* stmt, CQXBeOcValBaseClass* validator, const char16_t* table,
                   const CQXSQLStmt::CAttrValueList& keys, OcTouchedTables& touched, long* rows = nullptr);
    // True with *number when a client cache runs and "table" is one of its five (exact name).
    static bool CacheTableOf(std::u16string_view table, int* number);

    static long AddTableValue(OcTableValues& values, std::u16string_view table, std::u16string_view column,
                              std::u16string_view value);
    static void ClearTableValues(OcTableValues& values);

    // Rewrites the side-table rows of multi-valued "attr" (paired attributes'
    // values go into the same rows). Returns 0 or the first failure.
    long ModifyStandardMultiValue(CQXSQLStmt* stmt, CQXBeOcValBaseClass* validator, CQXldpErrorStr* err,
                                  OcTouchedTables& touched, const CQXBeAttributeMap& entry,
                                  const CQXBeAttributeMap& request, const CQXBeAttribute* attr,
                                  const CQXBeAttribute* paired, const CQXBeAttribute* paired2,
                                  bool delete_old, bool insert_new);
    // 60600 when neither name is in "request", 60640 when only one is or their
    // counts differ, else 0 with both attributes.
    static long CheckPairedMultiValue(CQXldpErrorStr* err, const CQXBeAttributeMap& request,
                                      const char* first, const char* second, const CQXBeAttribute** a1,
                                      const CQXBeAttribute** a2);
    long ModifyPairedMultiValue(CQXSQLStmt* stmt, CQXBeOcValBaseClass* validator, CQXldpErrorStr* err,
                                OcTouchedTables& touched, const CQXBeAttributeMap& entry,
                                const CQXBeAttributeMap& request, const char* first, const char* second,
                                const char* third, bool delete_old, bool insert_new);

    static void SetErrorById(CQXldpErrorStr* err, long code, const tSchemaMapAttr* attr, const char* text1,
                             const char* text2);
    static void SetErrorS(CQXldpErrorStr* err, long code, const std::string& attr, const std::string& text1);
    static void SetAppErrorS(CQXldpErrorStr* err, long code, const std::string& attr,
                             const std::string& text1, const std::string& text2);

  protected:
    CQXSQL* connection_ = nullptr;
};

class CQXBeOcDB : public virtual CQXBeOcDefault, public virtual CQXBeOcHelperDB {
  public:
    CQXBeOcDB() = default;
    ~CQXBeOcDB() override;

    // The hook table, in slot order. A hook returning a code answers 0 to go
    // on; any other code ends the operation with it (turned into an LDAP result).
    virtual void InitCachedAttribs_v(int op);
    virtual void InitBackupAttribs_v(int op);
    virtual bool IsPostProcessedAttrib_v(const tSchemaMapAttr* attr);
    // Adds the post-processed value of "attr" from "row" (the column is
    // PostProcessColumn()) to "entry" itself.
    virtual long PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                          CQXSQLResultStr& row);
    virtual bool IsAttribReadable_v(const tSchemaMapAttr* attr);
    virtual long ModifyMultiValues_v();
    virtual long InitNonSQLAttribs_v();
    virtual bool IsNonSQLAttrib_v(const tSchemaMapAttr* attr);
    virtual long SetNotifyInfo_v(qx::notify::CQXAdmJourNotify* collector);
    // Appends the class's conditions to "where" (AndCondition).
    virtual long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where);
    virtual long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set);
    // Appends the SQL text of "filter" to "where"; "list" (may be null: then
    // no table is joined) gets the tables the filter's attributes need.
    virtual long filter_candidates(clBeiFilter* filter, CQXBeOcHelperAttrList* list, std::u16string& where,
                                   CQXldpErrorStr* err);
    virtual long ApplySortControl_v(CQXBeOcHelperAttrList* list, CQXldpCtrlSortReq* sort);
    // "cursor" walks a requested group of computed ("API") attributes.
    virtual long InitComputedAttribs_v(CQXldapAttributeCursor& cursor);
    virtual long AddComputedAttribs_v(CQXSQLResultStr& row, clBeiEntry& entry, CQXldpErrorStr* err);
    virtual bool SkipAttribOnAdd_v(const tSchemaMapAttr* attr);
    virtual long ExtraOpsBeforeSQLadd_v();
    virtual long ExtraOpsAfterSQLadd_v();
    virtual void UndoAdd_v();
    virtual bool SkipAttribOnModify_v(const tSchemaMapAttr* attr);
    virtual long ExtraOpsBeforeSQLmodify_v();
    virtual long ExtraOpsAfterSQLmodify_v();
    virtual void UndoModify_v();
    // The modification lists as the back end splits them (add, delete, replace).
    virtual long CheckModifyParams_v(RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del, clBeiEntry* replace);
    virtual void CommitGreetingChanges();
    virtual long ExtraOpsAfterSQLdelete_v();
    virtual long ExtraOpsBeforeSQLdelete_v();

    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    // Codes 1, 2 and 4 make the statement of one transaction, 8 a reading
    // statement; any other code leaves none (traced by the exception rule).
    long OperationInit(int op) override;

    // Attribute values of the operation (generic/oc_db_core.cpp). Names are
    // LDAP names; results are 0 or a back-end code.
    // The request attribute gets this one value, which joins its table's values. 60600: no such attribute.
    long SetAttribValue(const char* name, std::u16string_view value);
    void PushAttribToTable(const char* name);
    // As PushAttribToTable, only for a request that carries "existingentry".
    void PushAttribIfExistingEntry(const char* name);
    // 60605 (with its error entry) when the request lacks "name" or its first value is empty.
    long GetRequiredValue(const char* name, const CQXBeAttribute** out);
    long CheckRequiredValue(const char* name) { return GetRequiredValue(name, nullptr); }
    // OUT: the stored text of "name" in the row the naming attributes key
    // (request values when "request_keys", else the entry's); empty when no row.
    long GetStoredValue(std::u16string& out, const char* name, bool request_keys,
                        const tSchemaMapClass* cls = nullptr);
    long GetStoredValueByRecord(std::u16string& out, const tSchemaMapAttr* attr, bool request_keys,
                                const tSchemaMapClass* cls = nullptr);
    // Completes "target" with the values of "names" that neither it nor the entry holds.
    long FillJournalValues(const std::vector<std::string>& names, CQXBeAttributeMap& target,
                           bool request_keys);
    // Writes the request's "name" into its own table, keyed by "key_name"'s value.
    long UpdateLinkedValue(const char* name, const char* key_name, bool request_keys);
    long DeclareMultiValue(const char* name, bool delete_old, bool insert_new);
    long DeclareMultiValue(int* status, const char* name, bool delete_old, bool insert_new);
    long DeclarePairedMultiValue(const char* first, const char* second, bool delete_old, bool insert_new);
    long DeclarePairedMultiValue(int* status, const char* first, const char* second, bool delete_old,
                                 bool insert_new);
    long DeclareTripleMultiValue(const char* first, const char* second, const char* third, bool delete_old,
                                 bool insert_new);
    long DeclareTripleMultiValue(int* status, const char* first, const char* second, const char* third,
                                 bool delete_old, bool insert_new);
    long AddNonSQLAttrib(const char* name);
    long AddNonSQLAttribs(const char* const* names, int* count);
    bool IsNonSQLAttrib(const tSchemaMapAttr* attr) const { return non_sql_attrs_.count(attr) != 0; }
    // Copies the recording the request names into the entry's own file (record 2).
    long CopyGreetingFiles(const char* name, std::int16_t first, std::int16_t second,
                           CQXMmfsRecordCopy& copy);
    // Stores the request's password "pwd" encrypted with its key id and version.
    long EncryptionHelper(std::u16string& out, const char* pwd, const char* key_id, const char* version,
                          bool translated);
    // OUT: the plain password of "row"; an old encryption is rewritten in its
    // own transaction. "form" 100..105 tells how a version-1 row was stored.
    long DecryptionHelper(std::u16string& out, CQXSQLResultStr& row, const char* pwd, const char* key_id,
                          const char* version, int form, bool hex_output, const char16_t* table);
    long InitBackupAttribs(const char* const* names, const std::u16string& condition, const char16_t* table);
    // Reloads every touched client-cache table from the database (after a roll-back).
    void RefreshCachedTables();

    // The search's condition from "filter" through hook filter_candidates
    // (generic/oc_db_filter.cpp). Returns 0, 16 (no such attribute), 87 (an
    // item or attribute that cannot be searched), 1 (a column not described)
    // or a formatting code; errors go to "err" (the operation's record when null).
    long BuildWhere(clBeiFilter* filter, CQXBeOcHelperAttrList* list, std::u16string& where,
                    CQXldpErrorStr* err = nullptr);
    // OUT: "table.column" and the column's ODBC type of filter attribute
    // "name"; with "list" the attribute's table joins the search.
    long ResolveFilterAttrib(const char* name, std::u16string& column, int& type,
                             CQXBeOcHelperAttrList* list = nullptr, CQXldpErrorStr* err = nullptr);
    long GetColumnType(const tSchemaMapAttr* attr, int& type, CQXldpErrorStr* err = nullptr);

    // The search's preparation (generic/oc_db_search.cpp). Returns 0 or 1.
    long ParseRequestedAttrs(char** attrs, CQXBeOcHelperAttrList& list, CQXBeOcHelperExAttrListSet* set,
                             CQXldpErrorStr* err);
    // The thread's kept list for this request into the fresh "list"; false when none fits.
    bool UseRequestedShape(char** attrs, CQXBeOcHelperAttrList& list);
    // Keeps a copy of the plain request's "list", made with "distinct" and
    // "cache", with the readability answers it rests on.
    void KeepRequestedShape(char** attrs, bool distinct, bool cache, const CQXBeOcHelperAttrList& list,
                            std::vector<std::pair<const tSchemaMapAttr*, bool>> readable);
    // OUT: the key attribute field 2 names (none when empty) and whether the
    // group is a side table. False when the key cannot be resolved.
    bool ResolveDescriptorKey(CQXldapAttributeCursor& cursor, const tSchemaMapAttr** key, bool* side);
    // The values of every extended list for the entry of "row". 0 or 1.
    long AddComputedRowValues(CQXBeOcHelperExAttrListSet& set, CQXSQLResultStr& row, clBeiEntry& entry,
                              CQXldpErrorStr* err);
    // A sort key on "name" (table and column default to the attribute's); false when refused.
    bool AddSortKey(CQXBeOcHelperAttrList& list, const char* name, bool descending, const char16_t* table,
                    const char16_t* column);
    // The row column a PostProcessAttribValue_v call reads (set by the list before the call).
    int PostProcessColumn() const { return post_process_column_; }
    void SetPostProcessColumn(int column) { post_process_column_ = column; }

    // The subtree search of a table-mapped class (generic/oc_db_search.cpp):
    // sends every matching entry itself and returns the LDAP result.
    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;

    // Add, modify and delete (generic/oc_db_write.cpp): one transaction each,
    // committed or rolled back at the end; the change collector and the
    // post-commit actions run only after a commit.
    int Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string* matched_dn, CQXldpErrorStr* err,
            int internal) override;
    int Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
               clBeiEntry* replace, CQXldpErrorStr* err, int internal) override;
    int Delete(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err,
               int internal) override;
    // The key values from the target's RDN (values unescaped). Returns 0, or 32 with *failed.
    long BuildKeyFromDN(const RdnPairList& rdn, int* failed);
    // 60690 (with 60650 naming it) when the request names a naming attribute, else 0.
    long CheckRDNModified();
    // "existingentry" relaxes rules only for internal requests and administrators without a mailbox.
    bool MayUseExistingEntry(CQXbeCtxt* ctx) const;
    std::u16string MainTable() const;
    void GenerateEntryDN(clLdapRequest* request, std::string* dn);

    CQXBeAttributeMap& RequestAttribs() { return request_attrs_; }
    CQXBeAttributeMap& EntryAttribs() { return entry_attrs_; }
    CQXBeAttributeMap& BackupAttribs() { return backup_attrs_; }
    OcTableValues& TableValues() { return table_values_; }
    OcTouchedTables& TouchedTables() { return touched_tables_; }
    CQXSQLStmt* Statement() const { return stmt_.get(); }
    void SetErrorRecord(CQXldpErrorStr* err) { error_ = err; }
    // The caller of an operation that a test runs member by member.
    void SetCaller(CQXbeCtxt* ctx, std::uint32_t internal) {
        ctx_ = ctx;
        internal_ = internal;
    }

    void SetDeleteAnyway(bool on) { delete_anyway_ = on; }
    bool DeleteAnyway() const { return delete_anyway_; }
    void SetDistinctRows(bool on) { distinct_rows_ = on; }
    bool DistinctRows() const { return distinct_rows_; }

    // Work that must happen only when the operation's change is kept (events,
    // file removals, background updates): hooks register it during the
    // operation; it runs in order after the commit and is dropped on a
    // roll-back. An action returns 0 or a code; a failure is traced under
    // "name" and never changes the operation's result.
    using PostCommitAction = std::function<long()>;
    void AddPostCommitAction(const char* name, PostCommitAction action);
    // Runs and clears the list (after Transact(0)). Returns the number that failed.
    int RunPostCommitActions();
    // Clears the list without running it (after a roll-back).
    void DropPostCommitActions() { post_commit_.clear(); }
    std::size_t PostCommitCount() const { return post_commit_.size(); }

  protected:
    CQXBeAttributeMap request_attrs_;
    CQXBeAttributeMap entry_attrs_;
    CQXBeAttributeMap cached_attrs_;
    CQXBeAttributeMap backup_attrs_;
    OcTableValues table_values_;
    std::unique_ptr<CQXSQLStmt> stmt_;
    CQXSQLStmt::CAttrValueList key_values_;
    std::unique_ptr<CQXBeOcValBaseClass> validator_;
    bool delete_anyway_ = false;
    std::set<const tSchemaMapAttr*> non_sql_attrs_;
    CQXbeCtxt* ctx_ = nullptr;
    char** requested_attrs_ = nullptr;
    bool distinct_rows_ = false;
    OcTouchedTables touched_tables_;
    CQXBeSQLErr sql_err_;
    std::vector<std::pair<std::string, PostCommitAction>> post_commit_;
    int post_process_column_ = -1;
    std::unique_ptr<CQXSQLStmt> side_stmt_;  // the extended lists' reads, made once per search
    // The running search's list (on its stack); read by AddComputedRowValues only.
    const CQXBeOcHelperAttrList* search_list_ = nullptr;

  private:
    void CopyKeysToSideTables(const std::u16string& main_table);
    long SQLAddAll(const std::u16string& main_table);
    long SQLModifyAll();
    bool MakeValidator();
    int EndChange(int op, long result, qx::notify::CQXAdmJourNotify* collector,
                  const std::vector<std::string>* names);
};
