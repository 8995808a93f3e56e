// Registers the small class and distribution-list validators before main runs: linked into qxdirsrv.
#include "directory/validation/classes/val_classes.h"

namespace {

struct InstallValClasses {
    InstallValClasses() { RegisterValClasses(); }
} g_install;

}  // namespace
