// Registers the mailbox-settings classes with the factory before main runs: linked into qxdirsrv.
#include "directory/objectclass/mboxsettings/oc_entry_views.h"
#include "directory/objectclass/mboxsettings/oc_mbox_settings.h"

namespace {

struct InstallMboxSettingsClasses {
    InstallMboxSettingsClasses() {
        RegisterOcMboxSettingsClasses();
        RegisterOcEntryViewClasses();
    }
} g_install;

}  // namespace
