// The server main sequence: configuration library, configuration file, back
// end, daemon.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/config/config_library.h"
#include "directory/protocol/config/config_reader.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/config/server_state.h"
#include "directory/protocol/daemon/daemon.h"
#include "directory/protocol/server/srv_daemon_hooks.h"
#include "directory/protocol/server/srv_limits.h"
#include "directory/protocol/server/srv_server.h"
#include "directory/protocol/server/srv_settings.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

inline constexpr const char kHyphens[] = "---------------------------------";
inline constexpr std::size_t kMaxPathChars = 259;

// The program's own file name (the Windows module file name): /proc/self/exe.
bool ProgramFileName(char* out, std::size_t size) {
    char path[kSrvPathBytes * 4];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path - 1) return false;
    path[n] = '\0';
    // As the module name went through a 260-character buffer and the code page.
    const std::u16string wide = qx::text::FromUtf8(path);
    if (wide.size() > kMaxPathChars) return false;
    return srv_WideToNarrow(wide.c_str(), out, static_cast<int>(size)) == 0;
}

// Step 5: "slapd.conf" in the folder, when it exists, becomes the file to read.
bool LocateConfigFile(SdConfigSettings* config) {
    const std::u16string name = qx::text::FromUtf8(config->config_folder) + u"slapd.conf";
    if (name.size() > kMaxPathChars) return false;
    const std::string narrow = qx::text::ToUtf8(name);
    struct stat st {};
    if (::stat(narrow.c_str(), &st) != 0) return false;
    return qx::text::CopyBounded(config->config_file, kSrvPathBytes, narrow);
}

}  // namespace

int srv_main() {
    SdStartupSettings* startup = srv_startup();
    SdConfigSettings* config = srv_config();
    startup->start_time = std::time(nullptr);
    tracer(2, 0, "%s\n", kHyphens);
    tracer(2, 0, "%s\n", startup->version[0] ? startup->version : srv_VersionString());
    tracer(2, 0, "%s\n", kHyphens);

    if (is_service_mode() && srv_StartPing() != 0) {
        tracerEventCode(kSrvEventFailureMask, kSrvEventComponent, kSrvEventPingFailed, 0, "%s", "");
        return 4;
    }

    if (!ProgramFileName(config->config_file, sizeof config->config_file)) {
        tracerEventCode(kSrvEventFailureMask, kSrvEventComponent, kSrvEventNoProgramName, 0, "%s", "");
        return 3;
    }

    srv_state_init(srv_state());
    char* error_text = nullptr;
    const int rc = srv_LoadConfigDll(config->config_folder, srv_state(), &error_text);
    if (rc != 0 || !LocateConfigFile(config)) {
        tracer(65535, 0, "configuration library: %s\n", error_text ? error_text : "-");
        tracerEventCode(kSrvEventFailureMask, kSrvEventComponent, kSrvEventConfigFailed, 0, "%s", "1");
        std::free(error_text);
        return 5;
    }
    std::free(error_text);

    // The reader opens the file itself, through its guard: a FIFO or a device
    // named as the configuration is refused there instead of blocking the open.
    globals_init_mutexes();
    config->sockets = 0;
    SdBackend* be = nullptr;
    if (config_read(config->config_file, &be, nullptr) != 0) {
        tracerEventCode(kSrvEventFailureMask, kSrvEventComponent, kSrvEventConfigFailed, 0, "%s", "2");
        return 1;
    }
    if (be == nullptr) {
        tracerEventCode(kSrvEventFailureMask, kSrvEventComponent, kSrvEventNoDatabase, 0, "%s", "");
        return 1;
    }
    if (be->be_init != nullptr && be->be_init(be) != 0) {
        tracerEventCode(kSrvEventFailureMask, kSrvEventComponent, kSrvEventBackendInitFailed, 0, "%s",
                        be->be_type ? be->be_type : "");
        backends_close();
        return 1;
    }

    srv_ApplyPduLimit();
    srv_InstallDaemonHooks();
    ldap_daemon(startup->port);
    tracer(2, 0, "windows message handling Thread is exiting\n");
    return 0;
}
