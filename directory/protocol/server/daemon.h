// The daemon's entry points that the start-up and the control callback call.
// The real daemon (listeners, connection table, workers) replaces
// daemon_placeholder.cpp behind these same names.
//
// Thread-safety: ldap_daemon runs on the server thread; listeners_reconfigure
// and ssl_request_reinit on the control-handler thread.
#pragma once

// Runs until the shutdown flag is set; reports the service started and
// stopping in service mode.
void ldap_daemon(int port);

// Creates the process-wide mutexes of the daemon.
void globals_init_mutexes();

// Applies the changed flags of the server state record after a reload.
void listeners_reconfigure(void* unused);

// Asks for an SSL refresh.
void ssl_request_reinit();

// The port of the listener that the daemon opened last; 0 when none is open.
int daemon_listener_port();
