// Registers the user class with the factory before main runs, with its links
// to an external directory: linked into qxdirsrv.
#include "directory/objectclass/user/oc_user.h"
#include "directory/objectclass/user/oc_user_dirsync.h"

namespace {

struct InstallUserClasses {
    InstallUserClasses() {
        RegisterOcUserClasses();
        InstallUserDirSyncLinks();
    }
} g_install;

}  // namespace
