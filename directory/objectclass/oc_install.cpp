// Makes the object-class framework the back end's handler factory before main
// runs: linked into qxdirsrv only, so tests keep the recording handlers.
#include "directory/objectclass/oc_factory.h"

namespace {

struct InstallFramework {
    InstallFramework() { InstallOcFramework(); }
} g_install;

}  // namespace
