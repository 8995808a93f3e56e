// Gives the daemon what it needs of the server around it: the shutdown flag,
// the service reports, the version and start time, the back-end table.
#include "directory/protocol/server/srv_daemon_hooks.h"

#include "directory/protocol/config/backend_table.h"
#include "directory/protocol/config/config_reader.h"
#include "directory/protocol/daemon/daemon_hooks.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"

void srv_InstallDaemonHooks() {
    SdDaemonHooks* hooks = daemon_hooks();
    hooks->is_shutdown = [] { return srv_IsShutdown(); };
    hooks->set_shutdown = [] { srv_SetShutdown(); };
    hooks->is_service_mode = is_service_mode;
    hooks->service_started = srv_ServiceStarted;
    hooks->service_stopping = srv_ServiceStopping;
    hooks->broadcast_to_sm = srv_BroadcastToSM;
    hooks->version = srv_VersionString;
    hooks->start_time = [] { return srv_startup()->start_time; };
    hooks->backends_close = backends_close;
    hooks->conf_free_line = conf_free_line;
}
