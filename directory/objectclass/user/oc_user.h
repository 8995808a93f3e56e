// CQXBeOcUser: the handler of mailbox users (class 23) and of their read-only
// view (class 22), on QXMBoxUser and its side tables. It keeps the framework's
// generic operations and shapes them through hooks:
// - searches return only real users of the class (never the reserved entry,
//   never a type-8192 special mailbox), a remote user's mailbox number as its
//   network address, and the storage figures of the user's mailbox folder;
// - the password attributes are read and written only by the server's own
//   administrative contexts (an administrator without a mailbox).
// Add, modify and delete answer 53 until their rules are built: the class
// then refuses them rather than run the generic operations without its rules.
//
// Thread-safety: one handler per operation on one thread. Ownership: as every
// handler; the ESN access codes are the handler's own, read once per request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "directory/objectclass/oc_tree.h"

// The built-in rows (compared without regard to case).
inline constexpr char16_t kUserReservedId[] = u"B4D59D58C67847C1B98634F6C81500D9";
inline constexpr char16_t kUserSuperAdminId[] = u"20E2B463F919CF11ABFD0020AF3DFD34";

inline constexpr long kUserMissingMailbox = 60738;  // QXldap_BE_USER_eMissingMailbox

class CQXBeOcUser : public virtual CQXBeOcDB {
  public:
    CQXBeOcUser() = default;
    ~CQXBeOcUser() override = default;

    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;

    bool CheckAttribAccess(int op, const tSchemaMapAttr* attr, const tSchemaMapClass* cls,
                           CQXbeCtxt* ctx) override;

    bool IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) override;
    long PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                  CQXSQLResultStr& row) override;
    bool IsAttribReadable_v(const tSchemaMapAttr* attr) override;
    long InitNonSQLAttribs_v() override;
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    long ApplySortControl_v(CQXBeOcHelperAttrList* list, CQXldpCtrlSortReq* sort) override;
    long InitComputedAttribs_v(CQXldapAttributeCursor& cursor) override;
    long AddComputedAttribs_v(CQXSQLResultStr& row, clBeiEntry& entry, CQXldpErrorStr* err) override;

    // The server's own administrative contexts: administrator, mailbox id 0.
    static bool IsAdminWithoutMailbox(CQXbeCtxt* ctx);
    // One of the 24 stored password attributes.
    static bool IsPasswordAttrib(const char* name);

    // What the search hooks noted (tests read them).
    bool WantsStorageUsed() const { return want_storage_; }
    bool WantsResourcesUsed() const { return want_resources_; }
    bool WantsTotalMessages() const { return want_messages_; }
    bool SortsByOldestRemoteUser() const { return sort_oldest_; }
    const tSchemaMapAttr* MailboxNumberAttrib() const { return mailbox_attr_; }

  private:
    // Reads every location's first ESN access code once. 0, or the statement's code.
    long LoadEsnAccessCodes();

    std::int32_t user_type_ = 0;
    bool existing_entry_ = false;
    bool esn_loaded_ = false;
    const tSchemaMapAttr* mailbox_attr_ = nullptr;
    bool sort_oldest_ = false;
    bool want_storage_ = false;
    bool want_resources_ = false;
    bool want_messages_ = false;
    std::map<std::u16string, std::u16string> esn_codes_;  // location id -> access code
};

// Registers the class with the factory. Returns the rows served.
int RegisterOcUserClasses();
