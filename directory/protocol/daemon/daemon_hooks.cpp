#include "directory/protocol/daemon/daemon_hooks.h"

namespace {
SdDaemonHooks g_hooks;
}

SdDaemonHooks* daemon_hooks() {
    return &g_hooks;
}

bool sd_is_shutdown() {
    return g_hooks.is_shutdown && g_hooks.is_shutdown();
}

void sd_set_shutdown() {
    if (g_hooks.set_shutdown) g_hooks.set_shutdown();
}
