// Stand-in for the daemon until the listeners, the connection table and the
// workers join: it reports the service started, waits for the shutdown flag
// (woken by srv_SetShutdown, no polling), reports stopping and returns.
#include <unistd.h>

#include "directory/protocol/config/server_state.h"
#include "directory/protocol/server/daemon.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"
#include "platform/trace/qxldptrace.h"

void ldap_daemon(int port) {
    tracer(2, 0, "LDAP daemon stand-in: port %d, no listeners\n", port);
    tracer(2, 0, "LDAP initialized - PID: %u\n", static_cast<unsigned>(::getpid()));
    tracerEventCode(2, kSrvEventComponent, 36200, 0, "%u", static_cast<unsigned>(::getpid()));
    if (is_service_mode()) srv_ServiceStarted();
    srv_WaitForShutdown(-1);
    tracer(2, 0, "LDAP stopped - PID: %u\n", static_cast<unsigned>(::getpid()));
    tracerEventCode(2, kSrvEventComponent, 36201, 0, "%u", static_cast<unsigned>(::getpid()));
    if (is_service_mode()) srv_ServiceStopping();
}

void globals_init_mutexes() {
    tracer(128, 0, "globals_init_mutexes: daemon stand-in\n");
}

void listeners_reconfigure(void*) {
    SdServerState* state = srv_state();
    tracer(2, 0, "listeners_reconfigure: plain %d (changed %d), ssl %d (changed %d)\n",
           state->plain_ldap_enabled, state->changed[0], state->ssl_ldap_enabled, state->changed[1]);
    for (auto& changed : state->changed) changed = 0;
    state->further_changed = 0;
}

void ssl_request_reinit() {
    tracer(2, 0, "ssl_request_reinit: daemon stand-in\n");
}

int daemon_listener_port() {
    return 0;
}
