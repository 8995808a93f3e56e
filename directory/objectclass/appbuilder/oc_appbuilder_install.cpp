// Registers the application-builder and custom prompt classes with the factory before main runs: linked into
// qxdirsrv.
#include "directory/objectclass/appbuilder/oc_appbuilder.h"

namespace {

struct InstallAppBuilderClasses {
    InstallAppBuilderClasses() { RegisterOcAppBuilderClasses(); }
} g_install;

}  // namespace
