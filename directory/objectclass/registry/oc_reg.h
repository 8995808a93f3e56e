// The registry-backed object classes (storage kind 4): each class is one
// directory entry whose attributes are registry values under
// HKEY_LOCAL_MACHINE\SOFTWARE\DRAVIK, located by the attribute's column in the
// schema map (reg_key.h). CQXBeOcREG answers search and modify; add and delete
// keep the operation base's 53. The directory-synchronisation control task
// builds on it and clears a stale task state when the synchronisation program
// is not running.
//
// A modify checks every modification (attribute, access, value, the listener
// switches) before it writes anything; when a write fails the values written
// before it are put back, and the new suffix is handed to the shared data only
// once every value is written.
//
// Thread-safety: one handler per operation on one thread. Ownership: as every
// handler; registry keys are opened and closed within one read or write.
#pragma once

#include <string>
#include <vector>

#include "directory/backend/schemamap/attr_list.h"
#include "directory/objectclass/oc_tree.h"

// Error codes of the registry classes.
inline constexpr long kRegModifyAccDenied = 60652;
inline constexpr long kRegSearchAccDenied = 60654;
inline constexpr long kRegModAttrAccDenied = 60655;
inline constexpr long kRegInvalidValue = 60606;
inline constexpr long kRegConfig = 60607;
inline constexpr long kRegFilterNotSupported = 60613;
inline constexpr long kRegPlainSslOff = 60851;  // QXldap_BE_ePlainSSLOff
inline constexpr long kRegInvalidDnSyntax = 60692;

// The class whose modify checks the two listener switches.
inline constexpr int iOCID_LdapServerSettings = 51;

// The registry value that names the synchronisation program, and its default.
inline constexpr char16_t kDirSyncProgramKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV";
inline constexpr char16_t kDirSyncProgramValue[] = u"DirSyncProgram";
inline constexpr char16_t kDirSyncProgramDefault[] = u"QXDirSync.exe";

class CQXBeOcREG : public virtual CQXBeOcDefault {
  public:
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    long OperationInit(int) override { return 0; }

    // Sends the class's one entry when "filter" matches it. Returns 0 (also
    // for no match), 50, 87, 16, 12, or 1 when a registry read failed (the
    // entry is sent without that attribute).
    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;
    // Writes the replaced values ("replace"); "add" and "del" must be none.
    // Returns 0, 50, 53, 32 (the DN names no entry of the class) or 1 with the
    // inner code in the error record.
    int Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
               clBeiEntry* replace, CQXldpErrorStr* err, int internal) override;

    // The schema record a cursor stands on.
    static const tSchemaMapAttr* GetIterSchemaAttrib(const CQXldapAttributeCursor& cursor);
    // The attribute's registry location (its column), relative to the base key.
    static std::u16string Location(const tSchemaMapAttr* attr);

    // Filter evaluation against the entry. OUT: *match. Returns 0 or the failure's LDAP result.
    int EvalFilter(clBeiFilter* filter, bool* match);
    // OUT: *allowed false when the modifications would leave both listeners
    // off. Returns 0, or 60607 when a current switch cannot be read.
    long CheckPlainAndSSL(clBeiEntry* mods, bool* allowed);

  protected:
    bool IsNaming(const tSchemaMapAttr* attr) const;
    CQXldpErrorStr* err_ = nullptr;
};

class CQXBeOcDirSyncControlTask : public virtual CQXBeOcREG {
  public:
    // The registry search, then the stale-state check: a state other than "0"
    // while the synchronisation program does not run is reset to "0" (the
    // entries already sent keep the old state).
    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;
    // True when a process runs the configured synchronisation program
    // (processes that cannot be read are passed over).
    static bool IsSyncProcessRunning();
    // Writes "0" at the location of every attribute of the class and its
    // superiors. Returns 0, or 1 at the first failed write.
    long ClearTaskState();
};

// Registers both classes with the handler factory. Returns the rows served.
int RegisterOcRegistryClasses();
