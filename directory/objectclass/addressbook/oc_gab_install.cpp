// Registers the address-book classes with the factory before main runs: linked into qxdirsrv.
#include "directory/objectclass/addressbook/oc_ab_views.h"
#include "directory/objectclass/addressbook/oc_gab.h"

namespace {

struct InstallAddressBookClasses {
    InstallAddressBookClasses() {
        RegisterOcAddressBookClasses();
        RegisterOcAddressBookViews();
    }
} g_install;

}  // namespace
