// Registers the dialing-plan validators with the validator factory before main
// runs: linked into qxdirsrv only, so tests choose what they register.
#include "directory/validation/dialplan/val_dialplan.h"

namespace {

struct InstallDialPlanValidators {
    InstallDialPlanValidators() { RegisterDialPlanValidators(); }
} g_install;

}  // namespace
