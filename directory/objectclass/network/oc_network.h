// Password-bearing classes: the network delivery profile (66) and the e-mail
// accounts (30). Passwords are stored only encrypted, each with its key id
// and version. The delivery profile gives its SMTP password back in plain
// text to readers that may read it and never gives the ICL password back; an
// e-mail account gives its account password back as hex text of its UTF-16
// bytes and the other two in plain text, and an ordinary user reads and
// changes only the accounts of its own mailbox.
//
// Thread-safety: one handler per operation on one thread. Ownership: as every handler.
#pragma once

#include "directory/objectclass/oc_tree.h"

inline constexpr long kNetEncryptFailed = 60720;  // QXldap_BE_EMailAcct_ePassEncryptFailed
inline constexpr long kNetDecryptFailed = 60721;  // QXldap_BE_EMailAcct_ePassDecryptFailed

class CQXBeOcNetwDelivProfile : public virtual CQXBeOcDB {
  public:
    bool IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) override;
    long PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                  CQXSQLResultStr& row) override;
    long ModifyMultiValues_v() override;
    long InitNonSQLAttribs_v() override;
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
};

class CQXBeOcEMailAccount : public virtual CQXBeOcDB {
  public:
    void InitBackupAttribs_v(int op) override;
    bool IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) override;
    long PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                  CQXSQLResultStr& row) override;
    bool IsAttribReadable_v(const tSchemaMapAttr* attr) override;
    long InitNonSQLAttribs_v() override;
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsAfterSQLadd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
    long ExtraOpsAfterSQLmodify_v() override;
    long ExtraOpsBeforeSQLdelete_v() override;
    long ExtraOpsAfterSQLdelete_v() override;

    // OUT: *owner, whether the entry's account belongs to "mailbox". 0, 60600 or 60610.
    long IsOwner(std::uint32_t mailbox, bool* owner);
    long EncryptPasswords();
    void UpdateUserTimestamp();
};

// A network server (68) with its connection row (source server 2); the
// connection (69) on its own; a special user (98) with its application ids.
class CQXBeOcNetwSrv : public virtual CQXBeOcDB {
  public:
    void InitBackupAttribs_v(int op) override;
    bool IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) override;
    long PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                  CQXSQLResultStr& row) override;
    long InitNonSQLAttribs_v() override;
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsAfterSQLadd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
    long ExtraOpsAfterSQLmodify_v() override;

    long EncryptSmtpPassword();
    long CollectConnectionValues(CQXSQLStmt::CAttrValueList& values);
    void AddConnectionKey(CQXSQLStmt::CAttrValueList& values);
};

class CQXBeOcNetwSrvConnection : public virtual CQXBeOcDB {
  public:
    bool IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) override;
    long PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                  CQXSQLResultStr& row) override;
    long InitNonSQLAttribs_v() override;
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
};

class CQXBeOcQVMSpecialUser : public virtual CQXBeOcDB {
  public:
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    void InitBackupAttribs_v(int op) override;
    long ModifyMultiValues_v() override;
    long InitNonSQLAttribs_v() override;
    long ExtraOpsAfterSQLadd_v() override;
    long ExtraOpsAfterSQLmodify_v() override;
    long ExtraOpsAfterSQLdelete_v() override;
    void UpdateUserTimestamp();
};

// A dialing translation (94) keeps its exchange codes as side rows.
class CQXBeOcDialTranslation : public virtual CQXBeOcDB {
  public:
    long ModifyMultiValues_v() override;
};

// An e-mail server (31) stamps "emailsrvlasttimemodified" on every add and on
// a modify that changes one of its backed-up settings; an add of id "-1" is
// given the next free id.
class CQXBeOcEMailServer : public virtual CQXBeOcDB {
  public:
    void InitBackupAttribs_v(int op) override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
    // Puts the current time into the request; a failure is only traced.
    void SetModifiedTime();
};

// An application profile (2) stores its update password encrypted and gives it
// back decrypted; a profile without one gives the directory's default update
// password (app_profile_settings.h). Neither value is ever traced.
class CQXBeOcAppProfile : public virtual CQXBeOcDB {
  public:
    bool IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) override;
    // Only "updatepsswd" adds a value. Returns 0, or 60721 (nothing added) when
    // the stored password or the default setting cannot be read.
    long PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                  CQXSQLResultStr& row) override;
    long InitNonSQLAttribs_v() override;
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    // Encrypts the request's "updatepsswd" with its key id and version. 0 or 60720.
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
};

// Registers the classes of this folder with the factory. Returns the rows served.
int RegisterOcNetworkClasses();
