// Gives the daemon what it needs of the server around it: the shutdown flag,
// the service reports, the version and start time, the back-end table.
#include "directory/protocol/server/srv_daemon_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/config/config_reader.h"
#include "directory/protocol/daemon/daemon.h"
#include "directory/protocol/daemon/daemon_hooks.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"
#include "directory/protocol/ssl/ssl_settings.h"
#include "directory/protocol/ssl/ssl_setup.h"
#include "platform/base/root.h"

namespace {

// The process id and the arguments, once the listeners are open, in run/ of
// the root ("slapd.pid", "slapd.args"): written whole under a temporary name
// and renamed, so a reader never sees half a file. A failure is ignored.
void WriteRunFiles() {
    if (!qx::EnsureRootSubdir("run")) return;
    auto write = [](const char* name, const std::string& text) {
        std::string path = qx::RootPath(std::string("run/") + name).string();
        std::string tmp = path + ".tmp";
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return;
        bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
    };
    write("slapd.pid", std::to_string(::getpid()) + "\n");
    std::string args;
    SdStartupSettings* startup = srv_startup();
    for (int i = 0; i < startup->argc; ++i)
        args += std::string(startup->argv[i] ? startup->argv[i] : "") + " ";
    write("slapd.args", args + "\n");
}

}  // namespace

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
    hooks->write_run_files = WriteRunFiles;

    // SSL: the layer's set-up and session functions, the port from the
    // registry, and the daemon's refresh request behind the host lock.
    ssl_set_service_mode(is_service_mode());
    ssl_set_lock_callbacks([](int) { return ssl_take_reinit_request(); }, ssl_note_reloaded);
    hooks->ssl_start_server = ssl_start_server;
    hooks->ssl_reinit = ssl_reinit;
    hooks->ssl_shutdown = ssl_shutdown;
    hooks->ssl_session_create = [](int* sd, int option) -> void* {
        return ssl_session_create_ready(sd, option);
    };
    hooks->ssl_session_established = [](void* session) {
        return ssl_session_established(static_cast<SslSession*>(session));
    };
    hooks->ssl_session_destroy = [](void** session) {
        return ssl_session_destroy(reinterpret_cast<SslSession**>(session));
    };
    hooks->ssl_session_read_buffer = [](void* session) {
        return ssl_session_read_buffer(static_cast<SslSession*>(session));
    };
    hooks->ssl_session_data_arrived = [](void* session, int bytes) {
        return ssl_session_data_arrived(static_cast<SslSession*>(session), bytes);
    };
    hooks->ssl_session_pending = [](void* session) {
        return ssl_session_pending(static_cast<SslSession*>(session));
    };
    hooks->ssl_port = ssl_ReadPort();
}
