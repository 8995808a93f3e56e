// Registers the address-book classes with the factory before main runs: linked into qxdirsrv.
#include "directory/objectclass/addressbook/oc_gab.h"

namespace {

struct InstallAddressBookClasses {
    InstallAddressBookClasses() { RegisterOcAddressBookClasses(); }
} g_install;

}  // namespace
