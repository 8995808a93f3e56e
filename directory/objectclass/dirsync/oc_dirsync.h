// The table-mapped classes of directory synchronisation: the defaults (110,
// 115), the servers (111) and the jobs (114). A server's password is stored
// encrypted and given back as hex text of its UTF-16 bytes; the entry of the
// local server (id 0) describes this directory and sets the password of the
// built-in synchronisation user; a job keeps its filters as side rows, its
// own row having the filter id -1.
//
// Thread-safety: one handler per operation on one thread. Ownership: as every handler; the
// remembered password lives for one operation and is wiped with the handler.
#pragma once

#include <string>

#include "directory/backend/context/pwd_change.h"
#include "directory/objectclass/oc_tree.h"

// The built-in synchronisation user and its login.
inline constexpr char16_t kDirSyncUserId[] = u"B4D59D58C67847C1B98634F6C81500D9";
inline constexpr char kDirSyncUserMailbox[] = "010101";
inline constexpr char kDirSyncUserDnPrefix[] = "MLId=010101+2,";

inline constexpr long kDirSyncConfig = 60607;         // QXldap_BE_eConfig
inline constexpr long kDirSyncDelDenied = 60653;      // QXldap_BE_eDelEntryAccDenied
inline constexpr long kDirSyncEncryptFailed = 60720;  // QXldap_BE_EMailAcct_ePassEncryptFailed
inline constexpr long kDirSyncDecryptFailed = 60721;  // QXldap_BE_EMailAcct_ePassDecryptFailed

class CQXBeOcDirSyncDefault : public virtual CQXBeOcDB {
  public:
    long InitNonSQLAttribs_v() override;
};

class CQXBeOcDirSyncJob : public virtual CQXBeOcDB {
  public:
    long ModifyMultiValues_v() override;
    long GetExtraKeys_v(CQXSQLStmt::CAttrValueList& keys) override;
};

class CQXBeOcDirSyncServer : public virtual CQXBeOcDB {
  public:
    ~CQXBeOcDirSyncServer() override;
    bool IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) override;
    long PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                  CQXSQLResultStr& row) override;
    long InitNonSQLAttribs_v() override;
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
    long ExtraOpsBeforeSQLdelete_v() override;

    long EncryptPassword();
    long SetSyncUserPassword();

    std::u16string plain_password_;  // hex text of the current add or modify; never traced
};

// Registers the three classes with the factory. Returns the rows served.
int RegisterOcDirSyncClasses();
