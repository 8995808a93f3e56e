// Registers the user class with the factory before main runs: linked into qxdirsrv.
#include "directory/objectclass/user/oc_user.h"

namespace {

struct InstallUserClasses {
    InstallUserClasses() { RegisterOcUserClasses(); }
} g_install;

}  // namespace
