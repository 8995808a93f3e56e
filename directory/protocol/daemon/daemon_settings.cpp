#include "directory/protocol/daemon/daemon_settings.h"

#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/daemon/daemon_hooks.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/registry.h"

namespace {

constexpr char16_t kServerKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV";
int g_plain_port = 389;
constexpr long kMaxPort = 65535;

std::optional<std::string> Value(const char16_t* name) {
    auto text = qx::reg::ReadString(kServerKey, name);
    if (!text.ok()) {
        // The default serves, but a store that cannot be read is told, not
        // taken for a setting left out.
        if (!text.status().IsNotFound())
            tracer(65535, 0, "registry value \"%s\" cannot be read (default used): %s\n",
                   qx::text::ToUtf8(name).c_str(), text.status().message().c_str());
        return std::nullopt;
    }
    return qx::text::ToUtf8(*text);
}

std::optional<long> Number(const char16_t* name) {
    std::optional<std::string> text = Value(name);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    long n = std::strtol(text->c_str(), &end, 10);
    if (*end != '\0') {
        tracer(65535, 0, "registry value \"%s\" is not a number (ignored)\n", qx::text::ToUtf8(name).c_str());
        return std::nullopt;
    }
    return n;
}

}  // namespace

int daemon_priority_value(const char* text) {
    if (!text) return 0;
    long n = std::strtol(text, nullptr, 10);
    return (n == -2 || n == -1 || n == 1 || n == 2) ? static_cast<int>(n) : 0;
}

int daemon_settings_read(int plain_port) {
    g_plain_port = plain_port;
    SdDaemonHooks* hooks = daemon_hooks();
    // A service has no command line: "LdapPort" stands in for "-p" there, so
    // that an operator without the right to port 389 can run it.
    if (hooks->is_service_mode && hooks->is_service_mode()) {
        if (auto port = Number(u"LdapPort")) {
            if (*port >= 1 && *port <= kMaxPort) {
                g_plain_port = static_cast<int>(*port);
            } else {
                tracer(65535, 0, "LdapPort %ld is not a port from 1 to 65535 (ignored)\n", *port);
            }
        }
    }
    SdFrontEndSettings* s = sd_settings();
    if (auto idle = Number(u"Idle Timeout"); idle && *idle >= kMinIdleTimeoutS)
        s->idle_timeout_s = static_cast<int>(*idle);
    if (auto async = Value(u"UseAsyncSocket")) s->use_async_socket = strcasecmp(async->c_str(), "Yes") == 0;
    if (auto p = Value(u"DPriority")) s->daemon_priority = daemon_priority_value(p->c_str());
    if (auto p = Value(u"WPriority")) s->worker_wait_priority = daemon_priority_value(p->c_str());
    if (auto p = Value(u"WDPriority")) s->worker_work_priority = daemon_priority_value(p->c_str());
    if (auto w = Number(u"WriteTimeout")) {
        if (*w >= 1 && *w <= kMaxWriteTimeoutS) {
            s->write_timeout_s = static_cast<int>(*w);
        } else {
            tracer(65535, 0, "WriteTimeout %ld is not from 1 to %d (ignored)\n", *w, kMaxWriteTimeoutS);
        }
    }
    if (hooks->version) std::snprintf(s->version_text, sizeof s->version_text, "%s", hooks->version());
    if (hooks->start_time) s->server_start = hooks->start_time();
    tracer(2, 0, "idle timeout %d s, write timeout %d s\n", s->idle_timeout_s, s->write_timeout_s);
    return g_plain_port;
}

int daemon_settings_plain_port() {
    return g_plain_port;
}

void daemon_set_thread_priority(int priority) {
    int nice_value = 0;
    switch (priority) {
        case -2:
            nice_value = 10;
            break;
        case -1:
            nice_value = 5;
            break;
        case 1:
            nice_value = -5;
            break;
        case 2:
            nice_value = -10;
            break;
        default:
            nice_value = 0;
            break;
    }
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice_value) != 0)
        tracer(65535, 0, "thread priority %d refused errno %d\n", priority, errno);
}
