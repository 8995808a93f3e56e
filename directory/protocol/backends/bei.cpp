#include "directory/protocol/backends/bei.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/records/dn.h"
#include "directory/protocol/records/entry.h"

namespace {

constexpr int kServerCacheBit = 2;  // the server's bit of "usecltcache" and "dynloadschema"
constexpr int kLocalCacheBit = 1;   // the bit of builds that are not the server
constexpr auto kYieldSleep = std::chrono::milliseconds(5);

// Read by workers, written once by the start-up before they run.
std::atomic<int> g_service{1};
// 0 in the in-process directory, which sets it when it is loaded.
std::atomic<int> g_is_server{1};

int CacheBit() {
    return bei_IsServer() ? kServerCacheBit : kLocalCacheBit;
}

}  // namespace

std::time_t bei_CurrentTime() {
    if (!bei_IsServer()) {
        // No daemon publishes the time in process: read it, and keep it for
        // the statistics as the daemon would.
        std::time_t now = std::time(nullptr);
        sd_counters()->current_time.exchange(static_cast<std::int64_t>(now));
        return now;
    }
    // Published by the daemon at each wake-up with activity; a statistic read
    // on its own, ordering nothing.
    return static_cast<std::time_t>(sd_counters()->current_time.load(std::memory_order_relaxed));
}

int bei_IsServer() {
    return g_is_server.load(std::memory_order_relaxed);
}

void bei_SetInProcess() {
    g_is_server.store(0, std::memory_order_relaxed);
    g_service.store(0, std::memory_order_relaxed);
}

int bei_IsService() {
    return g_service.load(std::memory_order_relaxed);
}

void bei_SetServiceMode(int service) {
    g_service.store(service ? 1 : 0, std::memory_order_relaxed);
}

int bei_SchemaCheck() {
    return srv_config()->schema_check;
}

int bei_UseClientCache() {
    return (srv_config()->use_clt_cache & CacheBit()) != 0 ? 1 : 0;
}

int bei_DynLoadSchema() {
    return (srv_config()->dyn_load_schema & CacheBit()) != 0 ? 1 : 0;
}

void bei_Yield() {
    ::sched_yield();
    std::this_thread::sleep_for(kYieldSleep);
}

char* bei_NormalizeDn(char* dn) {
    return dn_normalized(dn);
}

int bei_NormalizeDnRaw(char* dn) {
    return dn_normalize(dn);
}

char* bei_NormalizeValue(char* value, int syntax) {
    value_normalize(value, syntax);
    return value;
}

void* bei_malloc(std::size_t size) {
    return fe_malloc(size);
}

void* bei_calloc(std::size_t count, std::size_t size) {
    return fe_calloc(count, size);
}

void* bei_realloc(void* block, std::size_t size) {
    return fe_realloc(block, size);
}

void bei_free(void** ref) {
    fe_free_ref(ref);
}
