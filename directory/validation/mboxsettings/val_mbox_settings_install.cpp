// Registers the class-of-service and template validators before main runs: linked into qxdirsrv.
#include "directory/validation/mboxsettings/val_mbox_settings.h"

namespace {

struct InstallValMboxSettings {
    InstallValMboxSettings() { RegisterValMboxSettings(); }
} g_install;

}  // namespace
