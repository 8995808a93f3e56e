// Registers the catalogue classes with the factory before main runs: linked
// into qxdirsrv beside oc_install.cpp, so tests choose what they register.
#include "directory/objectclass/generic/oc_catalogue.h"

namespace {

struct InstallCatalogue {
    InstallCatalogue() { RegisterOcCatalogue(); }
} g_install;

}  // namespace
