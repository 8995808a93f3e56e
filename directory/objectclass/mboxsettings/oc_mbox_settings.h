// The classes beside the users that every mailbox relies on: user templates
// (25) and shared list headers (78), both rows of the mailbox-user table told
// apart from users by their user type; classes of service (26) with their
// hidden row -1; the outcalling profile (73) over three tables joined by
// customer; security profiles (77) with their multi-valued settings; and the
// restriction/permission lists (76), whose own row counts their codes.
//
// Thread-safety: one handler per operation on one thread. Ownership: as every
// handler; the list header's recording copy is its own.
#pragma once

#include <cstdint>

#include "directory/objectclass/generic/mmfs_record_copy.h"
#include "directory/objectclass/oc_tree.h"

// User types of templates; a search of templates returns no other row.
inline constexpr std::int32_t kTemplateUserTypes[] = {1, 2, 4, 4096};
bool IsTemplateUserType(long user_type);
// User type of a shared list header.
inline constexpr std::int32_t kSDLHeaderUserType = 256;

class CQXBeOcUserTemplate : public virtual CQXBeOcDB {
  public:
    // Deletes skip the class record's deletable flag: a template can always be deleted.
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
    long ExtraOpsBeforeSQLdelete_v() override;

    // 0 for 1, 2, 4 and 4096; else 60690 with an entry 60606 naming "entrytype".
    long CheckEntryType(long entry_type);
    // Reads the customer and user type of the entry's row into the members.
    // Returns 0; 60600 without "templateid"; 32 when no row or a row that is no template.
    long ReadTemplateRow();

    std::int32_t template_customer_ = 0;  // set by the delete hook
    std::int32_t template_user_type_ = 0;
};

class CQXBeOcCOS : public virtual CQXBeOcDB {
  public:
    // Searches never see class -1 and deletes never remove it.
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    long ExtraOpsBeforeSQLdelete_v() override;
};

// Add and delete switched off (53): modify and search only.
class CQXBeOcOutcalling : public virtual CQXBeOcDB {
  public:
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    // Joins the fax-delivery and prefix tables on the customer when the search reads them.
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
};

class CQXBeOcSDLheader : public virtual CQXBeOcDB {
  public:
    long ModifyMultiValues_v() override;
    long InitNonSQLAttribs_v() override;
    bool IsNonSQLAttrib_v(const tSchemaMapAttr* attr) override;
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    // Members come back in the order they were given.
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    long ExtraOpsBeforeSQLadd_v() override;
    void UndoAdd_v() override;
    // 32 when the entry's row is no list header of a customer.
    long ExtraOpsBeforeSQLmodify_v() override;
    void UndoModify_v() override;
    long ExtraOpsBeforeSQLdelete_v() override;

    CQXMmfsRecordCopy spoken_name_copy_;
};

// Add and delete switched off (53). A modify whose monitor pairs do not match
// is refused with 60640 before any row is written.
class CQXBeOcSecurityProf : public virtual CQXBeOcDB {
  public:
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    long ModifyMultiValues_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
};

class CQXBeOcRestrictionPermission : public virtual CQXBeOcDB {
  public:
    long ModifyMultiValues_v() override;
    long InitNonSQLAttribs_v() override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;

    // Both counts, permitted first. Returns the first non-zero result or 0.
    long SetCodeCounts(bool is_add);
    // Writes the number of non-empty values of "code" into "count"'s column
    // when the request carries "code" ("0" on an add without it). Returns 0, or
    // 60611 when the class lacks "count".
    long SetCodeCount(const char* code, const char* count, bool is_add);
};

// Registers the six classes with the factory. Returns the rows served.
int RegisterOcMboxSettingsClasses();
