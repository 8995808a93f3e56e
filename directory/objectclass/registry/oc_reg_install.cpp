// Registers the registry-backed classes with the factory before main runs:
// linked into qxdirsrv beside the catalogue's installer.
#include "directory/objectclass/registry/oc_reg.h"

namespace {

struct InstallRegistryClasses {
    InstallRegistryClasses() { RegisterOcRegistryClasses(); }
} g_install;

}  // namespace
