// qxdirsrv: the directory server, as a service (no argument) or as a console
// program (any argument).
//
// SECURITY: serves LDAP to the network once the daemon runs; takes control
// codes only from its own user (control socket run/QXDirSrv.ctl, mode 0600)
// and from SIGTERM/SIGINT; keeps every file under the runtime root (QX_ROOT).
// Needs no privilege beyond its root folder (a port below 1024 needs
// CAP_NET_BIND_SERVICE; higher process priorities need CAP_SYS_NICE).
// LIMITS: arguments are converted to UTF-16 and back within the start-up
// buffers (paths of 259 characters); the stop waits at most 20 s for the
// server thread.
#include <sys/stat.h>

#include <csignal>

#include <vector>

#include "directory/protocol/server/srv_server.h"
#include "platform/text/text.h"

int main(int argc, char** argv) {
    ::umask(077);  // everything the server writes under the root is its user's alone
    // A peer or a log reader that goes away must cost a write its EPIPE, never
    // the whole server its life.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::u16string> wide;
    wide.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) wide.push_back(qx::text::FromUtf8(argv[i]));
    std::vector<char16_t*> wargv;
    for (auto& w : wide) wargv.push_back(w.data());
    wargv.push_back(nullptr);
    return srv_wmain(argc, wargv.data());
}
