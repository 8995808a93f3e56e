/*
 * Keeps one process-wide settings record and the two stop flags. The shutdown flag exists twice: a
 * plain bool that waiters test under the mutex, and an atomic copy that polling loops read without
 * locking. Setting or clearing it updates both, and setting also wakes the waiters. The settings
 * record itself has no lock.
 */
#include "directory/protocol/server/srv_settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

SdStartupSettings g_settings = {0, kDefaultLdapPort, 0, nullptr, {}, 0, 0};

std::atomic<int> g_fatal_stop{0};
// Never destroyed: the daemon may still wait on them while the process exits.
std::mutex& g_shutdown_mu = *new std::mutex;
std::condition_variable& g_shutdown_cv = *new std::condition_variable;
bool g_shutdown = false;                   // guarded by g_shutdown_mu
std::atomic<bool> g_shutdown_seen{false};  // lock-free reads in the loops

// Leaves a null vector and a zero count, so a repeated call frees nothing twice.
void FreeArguments() {
    for (int i = 0; i < g_settings.argc; ++i) std::free(g_settings.argv[i]);
    std::free(g_settings.argv);
    g_settings.argv = nullptr;
    g_settings.argc = 0;
}

}  // namespace

SdStartupSettings* srv_startup() {
    return &g_settings;
}

void srv_set_arguments(int argc, char** argv) {
    // The old copies go first, so "argv" must not be the kept vector itself.
    FreeArguments();
    if (argc <= 0 || argv == nullptr) return;
    // The extra zeroed slot ends the vector with a null pointer: argc 2 allocates three, and
    // argv[2] stays null.
    g_settings.argv = static_cast<char**>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(char*)));
    if (g_settings.argv == nullptr) return;
    for (int i = 0; i < argc; ++i) g_settings.argv[i] = strdup(argv[i] ? argv[i] : "");
    g_settings.argc = argc;
}

void srv_startup_reset() {
    FreeArguments();
    g_settings.console = 0;
    g_settings.port = kDefaultLdapPort;
    g_settings.version[0] = '\0';
    g_settings.start_time = 0;
    g_settings.user_flag = 0;
    g_fatal_stop = 0;
    srv_ClearShutdown();
}

const char* srv_VersionString() {
    static const char kVersion[] =
        "Quorvane"
        " LDAP Server "
        "05.01.01.07";
    return kVersion;
}

void srv_SetShutdown() {
    {
        // Without the lock, a waiter could test the flag, miss the notification and then sleep on.
        std::lock_guard<std::mutex> lock(g_shutdown_mu);
        g_shutdown = true;
    }
    g_shutdown_seen.store(true, std::memory_order_release);
    g_shutdown_cv.notify_all();
}

bool srv_IsShutdown() {
    return g_shutdown_seen.load(std::memory_order_acquire);
}

bool srv_WaitForShutdown(int timeout_ms) {
    std::unique_lock<std::mutex> lock(g_shutdown_mu);
    if (timeout_ms < 0) {
        g_shutdown_cv.wait(lock, [] { return g_shutdown; });
        return true;
    }
    // On timeout this returns the flag's current value; a timeout of 0 just tests it.
    return g_shutdown_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_shutdown; });
}

void srv_ClearShutdown() {
    std::lock_guard<std::mutex> lock(g_shutdown_mu);
    g_shutdown = false;
    g_shutdown_seen.store(false, std::memory_order_release);
}

void srv_SetFatalStop(int fatal) {
    g_fatal_stop.store(fatal);
}
int srv_FatalStop() {
    return g_fatal_stop.load();
}
