// CQXBeOcUser: the handler of mailbox users (class 23) and of their read-only
// view (class 22), on QXMBoxUser and its side tables. It keeps the framework's
// generic operations and shapes them through hooks:
// - searches return only real users of the class (never the reserved entry,
//   never a type-8192 special mailbox), a remote user's mailbox number as its
//   network address, and the storage figures of the user's mailbox folder;
// - the password attributes are read and written only by the server's own
//   administrative contexts (an administrator without a mailbox), and through
//   the password rules;
// - an add takes a template's values (the request's win), a generated user id
//   and mailbox id, MWI, extension and call-back defaults and an initial
//   password; an add and a modify share the user-type, template and rights
//   checks; a modify keeps the stored flags of side-table DNs it lists anew;
// - a link to an external directory follows the committed add or modify.
// - an add places the mailbox on a volume and makes its folder, recordings and
//   spoken-name files (removed again when the add fails), copies recordings
//   of other mailboxes and the customer's first mailbox message;
// - a delete refuses the built-in entries, protected and logged-on users,
//   removes the side rows, commits, then removes the files and the link.
// The view serves searches only.
//
// Thread-safety: one handler per operation on one thread; the seams are set
// before requests run. Ownership: as every handler; what the handler read
// (ESN codes, the special-user answer) lives for one request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "directory/objectclass/attributes/attribute_map.h"
#include "directory/objectclass/generic/mmfs_record_copy.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/objectclass/user/user_files.h"
#include "directory/objectclass/user/volume_info.h"

// The built-in rows (compared without regard to case).
inline constexpr char16_t kUserReservedId[] = u"B4D59D58C67847C1B98634F6C81500D9";
inline constexpr char16_t kUserSuperAdminId[] = u"20E2B463F919CF11ABFD0020AF3DFD34";

inline constexpr long kUserMissingMailbox = 60738;     // QXldap_BE_USER_eMissingMailbox
inline constexpr long kUserNullValue = 60605;          // QXldap_BE_eNullValue
inline constexpr long kUserInvalidValue = 60606;       // QXldap_BE_eInvalidValue
inline constexpr long kUserDbError = 60610;            // QXldap_BE_eDBError
inline constexpr long kUserAddDenied = 60651;          // QXldap_BE_eAddEntryAccDenied
inline constexpr long kUserModDenied = 60652;          // QXldap_BE_eModEntryAccDenied
inline constexpr long kUserAttrDenied = 60655;         // QXldap_BE_eModAttrAccDenied
inline constexpr long kUserOutOfMemory = 60672;        // QXldap_BE_eOutOfMemory
inline constexpr long kUserConstraint = 60690;         // QXldap_BE_eValidationConstraint
inline constexpr long kUserNotFound = 60696;           // QXldap_BE_eValidationObjectNotFound
inline constexpr long kUserCreateSyncFailed = 60681;   // QXldap_BE_eCreateSyncFailed
inline constexpr long kUserLinkFailed = 60683;         // QXldap_BE_elnkFailed
inline constexpr long kUserSyncSourceFailed = 60684;   // QXldap_BE_GetSyncSourceFailed
inline constexpr long kUserSyncTargetFailed = 60685;   // QXldap_BE_GetSyncTargetFailed
inline constexpr long kUserDelDenied = 60653;          // QXldap_BE_eDelEntryAccDenied
inline constexpr long kUserLoggedOn = 60664;           // QXldap_BE_eCannotDelUserLoggedOn
inline constexpr long kUserCantDeleteMissing = 60737;  // QXldap_BE_USER_eCantDeleteDoesntExist
inline constexpr std::uint32_t kFirstMessageSystemTags = 0x1081;
// A mailbox reset to its initial state carries this initialisation time.
inline constexpr char16_t kUserInitializedTime[] = u"315526461";
inline constexpr unsigned long kUserEventComponent = 19102;
inline constexpr unsigned long kUserEventInitialized = 55238;

class CQXBeOcUser;

// The link of a user to an external directory, after its change committed.
// The in-process library leaves it out (none installed: no links).
class CQXUserDirSyncSeam {
  public:
    virtual ~CQXUserDirSyncSeam() = default;
    // Links or unlinks "user_id" as the request's two values ask; a failure
    // leaves its code in "err" and never fails the committed change.
    virtual long UpdateLink(const std::u16string& user_id, const std::u16string& external_key,
                            const std::u16string& profile_id, CQXSQL* connection, CQXldpErrorStr* err) = 0;
};
CQXUserDirSyncSeam* SetUserDirSyncSeam(CQXUserDirSyncSeam* seam);
CQXUserDirSyncSeam* UserDirSyncSeam();

// The built-in initial password of type-8192 mailboxes: "InitialPassword" of
// etc/users.conf (owner-only), else kUserInitialPasswordDefault. False with
// "*why" (never the value) when the file is there but refused.
inline constexpr char16_t kUserInitialPasswordDefault[] = u"390613";
bool LoadUserInitialPassword(std::u16string* out, std::string* why);
bool LoadUserInitialPasswordFrom(const std::string& path, std::u16string* out, std::string* why);

class CQXBeOcUser : public virtual CQXBeOcDB {
  public:
    CQXBeOcUser() = default;
    ~CQXBeOcUser() override;

    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;

    bool CheckAttribAccess(int op, const tSchemaMapAttr* attr, const tSchemaMapClass* cls,
                           CQXbeCtxt* ctx) override;
    long GetExtraKeys_v(CQXSQLStmt::CAttrValueList& keys) override;

    // Add and modify: the operation, then the link to an external directory
    // once the change has committed.
    int Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string* matched_dn, CQXldpErrorStr* err,
            int internal) override;
    int Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
               clBeiEntry* replace, CQXldpErrorStr* err, int internal) override;

    void InitCachedAttribs_v(int op) override;
    void InitBackupAttribs_v(int op) override;
    bool IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) override;
    long PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                  CQXSQLResultStr& row) override;
    bool IsAttribReadable_v(const tSchemaMapAttr* attr) override;
    long InitNonSQLAttribs_v() override;
    long SetNotifyInfo_v(qx::notify::CQXAdmJourNotify* collector) override;
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    long ApplySortControl_v(CQXBeOcHelperAttrList* list, CQXldpCtrlSortReq* sort) override;
    long InitComputedAttribs_v(CQXldapAttributeCursor& cursor) override;
    long AddComputedAttribs_v(CQXSQLResultStr& row, clBeiEntry& entry, CQXldpErrorStr* err) override;
    bool SkipAttribOnAdd_v(const tSchemaMapAttr* attr) override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsAfterSQLadd_v() override;
    void UndoAdd_v() override;
    bool SkipAttribOnModify_v(const tSchemaMapAttr* attr) override;
    long ExtraOpsBeforeSQLmodify_v() override;
    long ExtraOpsAfterSQLmodify_v() override;
    void UndoModify_v() override;
    void CommitGreetingChanges() override;
    long ExtraOpsBeforeSQLdelete_v() override;
    long ExtraOpsAfterSQLdelete_v() override;

    // The mailbox's volume, files, copied recordings and first message. 0 or the code.
    long ChooseVolume(std::u16string& volume);
    void GetRecordedFlags(bool* spoken_name, bool* greetings) const;
    long CreateMailboxFiles();
    long CopyGreetings();
    long CopyInitialMailboxMessage();
    // What this add made (null before CreateMailboxFiles).
    const CQXUserFiles* UserFiles() const { return user_files_.get(); }

    // The checks an add (4) and a modify (1) share. 0 or the code.
    long ExtraOpsBeforeSQLaddAndModify(int op);
    long CheckModifiedUserSpecialUser(bool* special, std::uint32_t mailbox_id);
    long CheckModifiedUserAdminUser(bool* admin);
    long InitStorageFromTemplate();
    long GenerateNewUserPassword(const CQXBeAttribute* mailbox);
    long GetDfltPsswdPfx(const std::u16string& customer_id, std::u16string& prefix);
    long ModifyPassword();
    long MergeMultiValue(const char* key, const char* primary, const char* paired, const char16_t* flag);
    long StoreParmsBeforeModify();
    long AttribChanged(const char* name, bool* changed);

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
    std::int32_t UserType() const { return user_type_; }
    const std::u16string& PreviousMwiDns() const { return previous_mwi_; }
    // The request's first value of "name", empty when absent.
    std::u16string RequestValue(const char* name) const;

  private:
    // Reads every location's first ESN access code once. 0, or the statement's code.
    long LoadEsnAccessCodes();
    // The entry's user id into the key map (a DN by mailbox number names none). 0 or 60696.
    long ResolveUserId();
    std::u16string UserId() const;
    std::u16string CachedValue(const char* name) const;
    // The condition "UserID=X'..'" of the entry. False for a bad id.
    bool UserIdCondition(std::u16string& out) const;
    bool IsSelf() const;
    // True when the request asks nothing but the caller's own change of its
    // password with the old one (new, old[, "-2"]): the one change of an
    // administrator's entry that its own account may make.
    bool IsOwnPasswordChangeOnly() const;
    // A password set, reset or stored form for the reserved entry: its code
    // (54744 for a reset, else 54745), recorded; 0 for any other request.
    long RefuseReservedPassword();

    std::unique_ptr<bool> special_user_;
    std::int32_t user_type_ = 0;
    CQXBeAttributeMap template_map_;
    bool existing_entry_ = false;
    // The modify request named "usermailboxpsswd" and nothing else.
    bool asks_password_only_ = false;
    bool extension_keys_ = false;
    int mwi_sort_id_ = 0;
    std::uint32_t mailbox_id_ = 0;
    bool esn_loaded_ = false;
    const tSchemaMapAttr* mailbox_attr_ = nullptr;
    bool sort_oldest_ = false;
    bool want_storage_ = false;
    bool want_resources_ = false;
    bool want_messages_ = false;
    std::map<std::u16string, std::u16string> esn_codes_;  // location id -> access code
    std::u16string previous_mwi_;
    std::unique_ptr<CQXUserFiles> user_files_;
    std::unique_ptr<CQXVolumeInfo> volume_info_;
    CQXMmfsRecordCopy spoken_name_copy_;
    CQXMmfsRecordCopy greeting_copy_;
    // The stored user a delete removes.
    std::int32_t stored_admin_ = 0;
    std::int32_t stored_mailbox_ = 0;
    std::int32_t stored_customer_ = 0;
    std::int32_t stored_type_ = 0;
    std::u16string stored_folder_;
    std::u16string stored_spoken_name_;
    // The recording an add names in "spokennamepath" to copy into the
    // user's own spoken-name file, which then takes that attribute's place.
    std::u16string spoken_name_source_;
};

// Registers the class with the factory. Returns the rows served.
int RegisterOcUserClasses();
