// Registers the message rule and notification target validators before main runs: linked into qxdirsrv.
#include "directory/validation/rules/val_rules.h"

namespace {

struct InstallValRules {
    InstallValRules() { RegisterValRules(); }
} g_install;

}  // namespace
