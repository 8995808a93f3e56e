/*
 * Keeps one static settings record that is handed out by address and overwritten in place on
 * reset, so a pointer from srv_config stays valid across a reset.
 */
#include "directory/protocol/config/config_settings.h"

#include <cstdlib>

namespace {

SdConfigSettings Defaults() {
    SdConfigSettings s{};
    s.default_size_limit = kDefaultSizeLimit;
    s.default_time_limit = kDefaultTimeLimit;
    s.use_clt_cache = 0;
    s.dyn_load_schema = 0;
    s.schema_check = 1;
    s.default_referral = nullptr;
    s.sockets = kDefaultSockets;
    s.iocp_threads = kDefaultIocpThreads;
    s.log_level = kDefaultLogLevel;
    s.eventlog = 0;
    s.srvtab = nullptr;
    s.global_lastmod = 1;
    return s;
}

SdConfigSettings g_settings = Defaults();

}  // namespace

SdConfigSettings* srv_config() {
    return &g_settings;
}

void config_settings_reset() {
    // Both texts are freed before the assignment below overwrites their pointers; free accepts
    // null, so unset texts need no test.
    std::free(g_settings.default_referral);
    std::free(g_settings.srvtab);
    g_settings = Defaults();
}
