// Registers the message rules and notification targets before main runs: linked into qxdirsrv.
#include "directory/objectclass/rules/oc_rules.h"

namespace {

struct InstallRulesClasses {
    InstallRulesClasses() { RegisterOcRulesClasses(); }
} g_install;

}  // namespace
