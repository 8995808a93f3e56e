// Default seams of the object-class framework.
#include "directory/objectclass/oc_seams.h"

#include <sched.h>

#include <chrono>
#include <thread>

#include "directory/protocol/backends/bei.h"

namespace {

// These pointers start from constant addresses, so a setter called by another file's static
// initialiser is not overwritten later.
OcBoundUserResolver g_resolver = nullptr;
OcIsServerFn g_is_server = &bei_IsServer;
OcClockFn g_clock = &bei_CurrentTime;

void RealSleep(int ms) {
    // Negative values yield just as 0 does.
    if (ms <= 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

OcSleepFn g_sleep = &RealSleep;

}  // namespace

void SetOcBoundUserResolver(OcBoundUserResolver resolver) {
    g_resolver = resolver;
}

const OcBoundUser* OcBoundUserOf(CQXbeCtxt* ctx) {
    // Either a null context or no resolver counts as no user.
    return ctx && g_resolver ? g_resolver(ctx) : nullptr;
}

void SetOcIsServer(OcIsServerFn fn) {
    // Null restores the default, so the pointer is never null and OcIsServer calls it unchecked.
    g_is_server = fn ? fn : &bei_IsServer;
}

bool OcIsServer() {
    return g_is_server() != 0;
}

void SetOcClock(OcClockFn fn) {
    g_clock = fn ? fn : &bei_CurrentTime;
}

std::time_t OcCurrentTime() {
    return g_clock();
}

void SetOcSleep(OcSleepFn fn) {
    g_sleep = fn ? fn : &RealSleep;
}

void OcSleep(int ms) {
    g_sleep(ms);
}
