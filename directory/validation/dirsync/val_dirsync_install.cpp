// Registers the synchronisation validator before main runs: linked into qxdirsrv.
#include "directory/validation/dirsync/val_dirsync.h"

namespace {

struct InstallValDirSync {
    InstallValDirSync() { RegisterValDirSync(); }
} g_install;

}  // namespace
