// Wires the daemon to the server: fills the daemon's hooks (daemon_hooks.h).
//
// Thread-safety: call on the server thread before ldap_daemon.
#pragma once

void srv_InstallDaemonHooks();
