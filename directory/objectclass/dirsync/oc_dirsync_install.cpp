// Registers the synchronisation classes with the factory before main runs: linked into qxdirsrv.
#include "directory/objectclass/dirsync/oc_dirsync.h"

namespace {

struct InstallDirSyncClasses {
    InstallDirSyncClasses() { RegisterOcDirSyncClasses(); }
} g_install;

}  // namespace
