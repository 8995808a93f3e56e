// The application builder's directory classes and the custom prompts:
//   CQXBeOcApp           class 1: applications (add, commit by modify, delete,
//                        lock and unlock by a search with the application lock control)
//   CQXBeOcAppMMFSFile   class 95: an application file copied between versions, deleted
//   CQXBeOcAppMMFSRecord class 96: records of an application file
//   CQXBeOcCustomPrompt  class 28: system and custom prompts kept in step with the prompt library
// Applications live in the version manager (platform/qxvm), one profile row per
// version in QXAppProfile (key CustID, AppID, VersionNum), one application file
// per version in the file cabinet service and the RUN and RLL folders on the
// drive map. Classes 95 and 96 work only on application files: the file of a
// profile row (by its path or file-id name) or a file inside an application's
// version cabinet; any other file of the store is refused with 50.
//
// Thread-safety: one handler per operation on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "directory/objectclass/oc_tree.h"
#include "platform/qxvm/qxvm.h"

class clBeiFilter;

// Codes of the application classes.
inline constexpr long kAbNotFound = 60600;
inline constexpr long kAbNullValue = 60605;
inline constexpr long kAbInvalidValue = 60606;
inline constexpr long kAbDBInternal = 60610;
inline constexpr long kAbAttrCannotBeModified = 60641;
inline constexpr long kAbCannotAddEntry = 60642;
inline constexpr long kAbCannotDeleteEntry = 60643;
inline constexpr long kAbAddAccDenied = 60651;
inline constexpr long kAbModAccDenied = 60652;
inline constexpr long kAbDelAccDenied = 60653;
inline constexpr long kAbSearchAccDenied = 60654;
inline constexpr long kAbOutOfMemory = 60672;
inline constexpr long kAbValidationOperation = 60691;
inline constexpr long kAbValidationSyntax = 60692;
inline constexpr long kAbValidationObjectExist = 60695;
inline constexpr long kAbValidationNullValue = 60697;
inline constexpr long kAbVMNotStarted = 60770;
inline constexpr long kAbOpenCabFailed = 60771;
inline constexpr long kAbCreateCabFailed = 60773;
inline constexpr long kAbCopyFileFailed = 60774;
inline constexpr long kAbOperationSuccessful = 60775;
inline constexpr int kAbLdapAppSuccess = 80;  // add, commit and lock: the results ride as 60775 entries
inline constexpr int kAbNoVersion = 65535;
inline constexpr int kAbVmFlags = 16;
inline constexpr char16_t kAbProfileTable[] = u"QXAppProfile";

// Decimal text to a number as the classes read it: leading blanks and a sign,
// then digits; trailing text is ignored, no number reads as 0.
long AbNumber(std::u16string_view text);
// True when "name" can be used as a file name or cabinet path that outside
// input gave: not empty, at most 100 characters, no ".." component, no "/",
// no control character.
bool AbSafeFileName(std::u16string_view name);
// Creates the folder "path" (a Windows path on the drive map); an existing
// folder is fine, a file of that name is not (ERROR_DIRECTORY). Refused without
// touching the disk: a ".." component, a path outside the drive map. Returns 0
// or the Windows error. OUT: *made (may be null) true when this call made it.
unsigned long AbCreateFolder(const std::u16string& path, bool* made = nullptr);
// Removes the folder "path" that an operation made and must take back; one
// that holds anything stays (traced).
void AbRemoveFolder(const std::u16string& path);

// The modify parameters these classes take: replaced values only (no added or
// deleted ones). 0, or 60613 traced "CQXBeOcDB::Modify invalid parameters".
long AbCheckReplaceOnly(RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del, clBeiEntry* replace);

// The first value of attribute "name" of "map", empty when it has none.
std::u16string AbValue(const CQXBeAttributeMap& map, const char* name);
// Adds the attributes of "entry" (every one but "objectclass" when
// "skip_objectclass") with their values to "map" under "cls". Returns null, or
// the type of the first attribute the class does not have (the rest are not added).
const char* AbCollectAttributes(CQXBeAttributeMap& map, const tSchemaMapClass* cls, const clBeiEntry* entry,
                                bool skip_objectclass);

// Fills "map" with the attributes of "cls" and the (unescaped) values of the DN's keys.
void AbFillEntry(CQXBeAttributeMap& map, const tSchemaMapClass* cls, const RdnPairList& rdn);

class CQXBeOcApp : public virtual CQXBeOcDB {
  public:
    long CheckModifyParams_v(RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
                             clBeiEntry* replace) override {
        return AbCheckReplaceOnly(rdn, add, del, replace);
    }
    CQXBeOcApp();
    // Own validation, in slot order.
    virtual long ValidateModify();
    virtual long ValidateDelete();
    virtual long ValidateAdd();

    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;
    int Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string* dn, CQXldpErrorStr* err,
            int internal) override;
    int Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
               clBeiEntry* replace, CQXldpErrorStr* err, int internal) override;
    int Delete(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err,
               int internal) override;

    // 0 when the version manager runs, else 60770 with its entry.
    int CheckVersionManager();
    // The filter's equality items into the request map. 0, 16 or 87.
    int FilterCandidates(clBeiFilter* filter, CQXldpErrorStr* err);
    int LockApp(int customer, int application, int volume, const std::u16string& pc,
                const std::u16string& user, AppVersionRecord& record);
    int UnlockApp(int customer, int application, int previous);
    // Makes the record's new version exist: its row, its file, its RUN folder. 0 or a code.
    long CreateNewVer(int customer, int application, const std::u16string& pc, const std::u16string& user,
                      AppVersionRecord& record);

  private:
    // The value of "name" in "map" (empty when absent).
    static std::u16string Value(const CQXBeAttributeMap& map, const char* name);
    long ValidateKeys(const CQXBeAttributeMap& map, long code);
    // The stored update password "0" as class 2 stores it, into "values".
    long PushUpdatePassword(CQXSQLStmt::CAttrValueList& values);
    // 0 when customer "customer" has no profile row of "application"; 60695
    // (with its entry) when it has, 60610 when the rows cannot be counted.
    long CheckNoProfileRows(int customer, int application);
    // Takes back what a failed add gave the version manager; a failure is traced and recorded.
    void ForgetApplication(int customer, int application);
    // Gives back the version of "record" that could not be made (traced and recorded on failure).
    void AbandonVersion(int customer, int application, const AppVersionRecord& record);
    bool running_ = false;
};

class CQXBeOcAppMMFSFile : public virtual CQXBeOcDB {
  public:
    long CheckModifyParams_v(RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
                             clBeiEntry* replace) override {
        return AbCheckReplaceOnly(rdn, add, del, replace);
    }
    virtual long ValidateCopyParams_v();
    virtual long ValidateDeleteParams_v();
    int Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
               clBeiEntry* replace, CQXldpErrorStr* err, int internal) override;
    int Delete(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err,
               int internal) override;
};

class CQXBeOcAppMMFSRecord : public virtual CQXBeOcDB {
  public:
    long CheckModifyParams_v(RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
                             clBeiEntry* replace) override {
        return AbCheckReplaceOnly(rdn, add, del, replace);
    }
    long OperationInit(int) override { return 0; }
    virtual long ValidateAddParams_v();
    virtual long ValidateCopyParams_v();
    virtual long ValidateDeleteParams_v();
    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;
    int Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string* dn, CQXldpErrorStr* err,
            int internal) override;
    int Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
               clBeiEntry* replace, CQXldpErrorStr* err, int internal) override;
    int Delete(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err,
               int internal) override;
};

class CQXBeOcCustomPrompt : public virtual CQXBeOcDB {
  public:
    long InitNonSQLAttribs_v() override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsAfterSQLadd_v() override;
    long ExtraOpsAfterSQLmodify_v() override;
    long ExtraOpsAfterSQLdelete_v() override;
    long ExtraOpsBeforeSQLdelete_v() override;
    long SetSystemPromptActive(const char16_t* value);
    long CustomizePrompt(const CQXBeAttributeMap& numbers, const std::u16string& path);

  private:
    long SystemPromptGuard(const CQXBeAttributeMap& map, long refusal, const char* what);
    bool admin_system_prompt_ = false;
};

// Resolves an application file that outside input names ("_F1.57", or a path
// in a version cabinet) against the profile rows and the application
// cabinets. True when it is one: the file of a QXAppProfile row, or a file
// whose path lies inside "_F<v>\apps\<application>\<version>\".
bool AbIsApplicationFile(CQXSQL* connection, const std::u16string& name);

// Registers the four creators with the factory. Returns the rows served.
int RegisterOcAppBuilderClasses();
