// The daemon: the network front of the directory server. It owns the
// connection table, opens the plain and SSL listeners, accepts each connection
// into a slot and hands it to the completion-port workers, wakes senders whose
// socket drained, refreshes SSL daily and on request, and on shutdown closes
// everything in a fixed order.
//
// Thread-safety: ldap_daemon runs on the server thread; listeners_reconfigure
// and ssl_request_reinit on the control-handler thread (they only leave a
// request, which the daemon applies on its own thread); daemon_wake anywhere.
#pragma once

// Runs until the shutdown flag is set, then closes in order and returns.
// Reports the service started and stopping in service mode.
void ldap_daemon(int port);

// Creates the process-wide mutexes of the front end.
void globals_init_mutexes();

// Opens a listening IPv4 TCP socket on 0.0.0.0 and "port" into *listener.
// Returns 1 on success, 0 on failure (traced; a socket made before the failure
// stays in *listener and is closed at shutdown).
int listener_open(int* listener, int port);

// Applies the changed flags of the server state record after a reload
// (control code 173); takes effect at the daemon's next pass.
void listeners_reconfigure(void* unused);

// Asks for an SSL refresh (control code 174).
void ssl_request_reinit();
// For the SSL layer: when a refresh is pending, clears it and returns 1; else 0.
int ssl_take_reinit_request();
// For the SSL layer after it reloaded its credentials: when "flag" is set,
// marks the reload and broadcasts control code 174 to the other services.
// Returns 0.
int ssl_note_reloaded(int flag);

// Sets the shutdown flag and wakes the daemon. Not installed as a signal
// handler: in console mode the service skeleton's own handler of SIGINT and
// SIGTERM stops the server, through the same flag.
void ldap_shutdown_signal(int sig);

// Wakes the daemon's wait at once (shutdown, reconfiguration, a new write
// waiter). Safe from any thread and from a signal handler.
void daemon_wake();

// The port of the listener that the daemon opened last; 0 when none is open.
int daemon_listener_port();
// The port of the open SSL listener, 0 when none is.
int daemon_ssl_listener_port();
