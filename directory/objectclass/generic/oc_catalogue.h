// The handler classes of the catalogue: their members, their own Init and the
// operations each switches off. Their hooks keep the defaults of CQXBeOcDB
// until the class's own behaviour is built; RegisterOcCatalogue makes the
// factory create each class for its rows.
//
// Thread-safety: as every handler: one operation on one thread. Ownership:
// members are the handler's own and die with it.
#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "directory/objectclass/generic/mmfs_record_copy.h"
#include "directory/objectclass/oc_tree.h"

// Registers every class of the catalogue with the factory. Returns the number of rows served.
int RegisterOcCatalogue();

// Add and delete switched off: modify and search only.
// CQXBeOcSysCustProf has its own folder.
#include "directory/objectclass/custprof/oc_syscustprof.h"

// CQXBeOcNetwLocation has its own folder.
#include "directory/objectclass/location/netw_location.h"

// CQXBeOcPersonalDL and CQXBeOcMyQVPersonalDL have their own folder.
#include "directory/objectclass/lists/my_personal_dl.h"
#include "directory/objectclass/lists/personal_dl.h"

class CQXBeOcSysServiceProf : public virtual CQXBeOcDB {
  public:
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    // A search whose first table selects "supportedvernum" reads the one
    // service record of this system, whatever the filter said: "where" is
    // replaced. Otherwise "where" stays. Returns 0.
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    const tSchemaMapAttr* supported_version_ = nullptr;  // "supportedvernum", none when the class lacks it
};

// The registry-backed classes (CQXBeOcREG, CQXBeOcDirSyncControlTask) live in
// directory/objectclass/registry, the synchronisation classes (CQXBeOcDirSyncDefault,
// CQXBeOcDirSyncServer, CQXBeOcDirSyncJob) in directory/objectclass/dirsync, the
// delivery profile, the e-mail accounts, the network servers, their connections and
// the special users, the dialing translations, the e-mail servers and the application
// profiles in directory/objectclass/network, the message rules, the notification
// targets and the notification recovery in directory/objectclass/rules, the audio-conference class in
// directory/objectclass/conference, the global address book and its servers in
// directory/objectclass/addressbook, the voice-form profiles in
// directory/objectclass/voiceform, the templates, classes of service, outcalling,
// list headers, security profiles and restriction lists in
// directory/objectclass/mboxsettings; each registers itself.
