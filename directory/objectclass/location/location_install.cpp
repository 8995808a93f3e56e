// Makes the location user update a service of the back end before main runs:
// linked into qxdirsrv only, so tests install their own updater.
#include "directory/backend/oc_factory.h"
#include "directory/objectclass/location/location_user_update.h"

namespace {

struct InstallLocationUpdate {
    InstallLocationUpdate() { AddOcBackEndService(&LocationUserUpdateService); }
} g_install;

}  // namespace
