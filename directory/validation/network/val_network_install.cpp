// Registers the network server and e-mail validators before main runs: linked into qxdirsrv.
#include "directory/validation/network/val_network.h"

namespace {

struct InstallValNetwork {
    InstallValNetwork() { RegisterValNetwork(); }
} g_install;

}  // namespace
