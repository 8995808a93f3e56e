// The handler factory and its registration table.
#include "directory/objectclass/oc_factory.h"

#include <cstring>
#include <new>

#include "directory/backend/context/be_ctxt.h"
#include "directory/backend/context/usr_proxy.h"
#include "directory/objectclass/generic/oc_write_seam.h"
#include "directory/objectclass/oc_seams.h"

namespace {

// Two sorts of row share this struct: an index row has kind 0, and a storage-kind row has index 0.
// Choose relies on that split. After start-up only the creator field is written, by
// RegisterOcCreator.
struct Row {
    int index;          // object-class index; 0 for a storage-kind row
    int kind;           // storage kind of a kind row
    const char* name;   // the class name traced
    // Choose tests this only for index rows. False means the index gets no handler when
    // OcIsServer() is false.
    bool in_process;    // the in-process library serves it
    OcCreator creator;  // none: placeholder
};

// The factory table. Rows of one class share its name and its creator.
Row g_rows[] = {
    {1, 0, "CQXBeOcApp", false, nullptr},
    {2, 0, "CQXBeOcAppProfile", true, nullptr},
    {22, 0, "CQXBeOcUser", true, nullptr},
    {23, 0, "CQXBeOcUser", true, nullptr},
    {25, 0, "CQXBeOcUserTemplate", true, nullptr},
    {26, 0, "CQXBeOcCOS", true, nullptr},
    {28, 0, "CQXBeOcCustomPrompt", true, nullptr},
    {30, 0, "CQXBeOcEMailAccount", true, nullptr},
    {31, 0, "CQXBeOcEMailServer", true, nullptr},
    {66, 0, "CQXBeOcNetwDelivProfile", true, nullptr},
    {67, 0, "CQXBeOcNetwLocation", true, nullptr},
    {68, 0, "CQXBeOcNetwSrv", true, nullptr},
    {69, 0, "CQXBeOcNetwSrvConnection", true, nullptr},
    {73, 0, "CQXBeOcOutcalling", true, nullptr},
    {74, 0, "CQXBeOcPersonalDL", true, nullptr},
    {76, 0, "CQXBeOcRestrictionPermission", true, nullptr},
    {77, 0, "CQXBeOcSecurityProf", true, nullptr},
    {78, 0, "CQXBeOcSDLheader", true, nullptr},
    {79, 0, "CQXBeOcSharedDistrList", true, nullptr},
    {80, 0, "CQXBeOcQuorvaneEntry", true, nullptr},
    {83, 0, "CQXBeOcSysCustProf", true, nullptr},
    {85, 0, "CQXBeOcSysServiceProf", true, nullptr},
    {88, 0, "CQXBeOcAbPDLEntry", false, nullptr},
    {89, 0, "CQXBeOcAbBDLEntry", false, nullptr},
    {90, 0, "CQXBeOcAbSDLEntry", false, nullptr},
    {91, 0, "CQXBeOcAbUserSDLEntry", false, nullptr},
    {92, 0, "CQXBeOcAbUserSDLEntry", false, nullptr},
    {94, 0, "CQXBeOcDialTranslation", true, nullptr},
    {95, 0, "CQXBeOcAppMMFSFile", false, nullptr},
    {96, 0, "CQXBeOcAppMMFSRecord", false, nullptr},
    {98, 0, "CQXBeOcQVMSpecialUser", true, nullptr},
    {102, 0, "CQXBeOcAbUserSDLEntry", false, nullptr},
    {104, 0, "CQXBeOcNotifRecovery", true, nullptr},
    {105, 0, "CQXBeOcMyQVPersonalDL", false, nullptr},
    {108, 0, "CQXBeOcMsgRule", true, nullptr},
    {110, 0, "CQXBeOcDirSyncDefault", true, nullptr},
    {111, 0, "CQXBeOcDirSyncServer", true, nullptr},
    {114, 0, "CQXBeOcDirSyncJob", true, nullptr},
    {115, 0, "CQXBeOcDirSyncDefault", true, nullptr},
    {116, 0, "CQXBeOcMsgRule", true, nullptr},
    {117, 0, "CQXBeOcDirSyncControlTask", true, nullptr},
    {124, 0, "CQXBeOcAbGABEntry", false, nullptr},
    {125, 0, "CQXBeOcNetwGABsrv", false, nullptr},
    {126, 0, "CQXBeOcVFProfile", true, nullptr},
    {128, 0, "CQXBeOcRNTarget", true, nullptr},
    // Storage kinds, for every index without a row.
    {0, kStorageSql, "CQXBeOcDB", true, nullptr},
    {0, kStorageRegistry, "CQXBeOcREG", true, nullptr},
    {0, kStorageConference, "CQXBeOcAudioConf", true, nullptr},
};

// With nothrow, a failed allocation comes back as null, which OcFrameworkMake passes on as "no
// handler".
CQXBeOcInterface* NewDb() {
    return new (std::nothrow) CQXBeOcDB();
}

CQXBeOcInterface* NewPlaceholder() {
    return new (std::nothrow) CQXBeOcPlaceholder();
}

// Finds the row the factory uses for "cls"; *refused is set when the row
// exists but this build serves it with nothing.
const Row* Choose(const tSchemaMapClass* cls, bool* refused) {
    *refused = false;
    // No null test here, so both callers check "cls" before the call.
    const int index = cls->GetIndex();
    // The lower bound keeps index 0 from matching the storage-kind rows, whose index is also 0;
    // without it the first of them, CQXBeOcDB, would win whatever the kind. The upper bound sends
    // index 129 straight to the kind rule, so a row added above kOcFactoryMaxIndex is not found
    // until that constant is raised.
    if (index >= 1 && index <= kOcFactoryMaxIndex) {
        for (const Row& row : g_rows) {
            if (row.index != index) continue;
            // A refusal ends the search. Index 124 in the in-process library gets null here and
            // does not fall through to its storage kind.
            if (!row.in_process && !OcIsServer()) {
                *refused = true;
                return nullptr;
            }
            return &row;
        }
    }
    // Reached when the index is out of range or has no row. Kind 0 matches nothing, as no row has
    // both index 0 and kind 0.
    const int kind = cls->GetStorageKind();
    for (const Row& row : g_rows)
        if (row.index == 0 && row.kind == kind) return &row;
    return nullptr;
}

}  // namespace

int RegisterOcCreator(const char* class_name, OcCreator creator) {
    int n = 0;
    for (Row& row : g_rows) {
        // The match is exact and case-sensitive, and the loop runs on after a hit because names
        // repeat: "CQXBeOcAbUserSDLEntry" stands at 91, 92 and 102, so it returns 3. A later call
        // for the same name replaces the earlier creator.
        if (std::strcmp(row.name, class_name) != 0) continue;
        row.creator = creator;
        ++n;
    }
    return n;
}

const char* OcFactoryClassName(const tSchemaMapClass* cls) {
    bool refused = false;
    // The refused flag is dropped, so a refused row and an absent one both give null.
    const Row* row = cls ? Choose(cls, &refused) : nullptr;
    return row ? row->name : nullptr;
}

CQXBeOcInterface* OcFrameworkMake(const tSchemaMapClass* cls, const char** kind) {
    if (cls == nullptr) return nullptr;
    bool refused = false;
    const Row* row = Choose(cls, &refused);
    if (row == nullptr) return nullptr;
    OcCreator make = row->creator;
    // Of the rows without a creator, only the SQL kind row has a working default. Index 3 with
    // kind 2 gets a CQXBeOcDB, while index 26 gets a placeholder, still reported as "CQXBeOcCOS".
    if (make == nullptr) make = row->index == 0 && row->kind == kStorageSql ? &NewDb : &NewPlaceholder;
    CQXBeOcInterface* handler = make();
    // *kind is left alone when nothing was made. The handler is returned without Init having been
    // called on it.
    if (handler && kind) *kind = row->name;
    return handler;
}

namespace {

// The access checks read the bound user of the request's context.
const OcBoundUser* ContextUser(CQXbeCtxt* ctx) {
    // "ctx" is not tested here because OcBoundUserOf resolves only non-null contexts.
    return ctx->GetUserProxy();
}

}  // namespace

// Installs the resolver along with the factory; without it OcBoundUserOf would report no user for
// any context.
void InstallOcFramework() {
    SetOcFactory(&OcFrameworkMake);
    SetOcBoundUserResolver(&ContextUser);
    SetOcNotifierReceiver(&SetOcNotifierPool);
}
