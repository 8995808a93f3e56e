// Registers the password-bearing classes with the factory before main runs: linked into qxdirsrv.
#include "directory/objectclass/network/oc_network.h"

namespace {

struct InstallNetworkClasses {
    InstallNetworkClasses() { RegisterOcNetworkClasses(); }
} g_install;

}  // namespace
