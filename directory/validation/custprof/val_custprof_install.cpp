// Registers the system customer profile's validator before main runs: linked into qxdirsrv.
#include "directory/validation/custprof/val_custprof.h"

namespace {

struct InstallValCustProf {
    InstallValCustProf() { RegisterValCustProf(); }
} g_install;

}  // namespace
