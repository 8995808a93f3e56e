/*
 * Decides, once per daemon pass, whether the SSL credentials are to be reloaded, because the day
 * changed or a request is pending. A request is only a flag; the pass or the host lock's callback
 * takes it by an atomic exchange, so it is consumed once. A reload that is announced leaves a
 * mark, which the next pass with a reason to act spends instead of reloading.
 */
#include "directory/protocol/ssl/ssl_refresh.h"

#include <atomic>
#include <ctime>

#include "directory/protocol/ssl/ssl_setup.h"
#include "platform/trace/qxldptrace.h"

namespace {

// seq_cst throughout: a handful of operations a day.
std::atomic<int> g_request{0};
std::atomic<int> g_just_reloaded{0};
std::atomic<int (*)()> g_broadcast{nullptr};
int g_last_mday = -1;  // daemon thread only

}  // namespace

void ssl_refresh_request() {
    g_request.store(1);
}

int ssl_refresh_take_request(int) {
    return g_request.exchange(0) != 0 ? 1 : 0;
}

int ssl_refresh_note_reloaded(int flag) {
    if (flag) {
        // Set before the broadcast, so a notice that comes back at once already finds the mark.
        g_just_reloaded.store(1);
        int (*broadcast)() = g_broadcast.load();
        if (broadcast != nullptr && broadcast() != 1)
            tracer(65535, 0, "SSL: the reload notice was not broadcast\n");
    }
    return 0;
}

void ssl_refresh_set_broadcast(int (*broadcast)()) {
    g_broadcast.store(broadcast);
}

int ssl_refresh_pass(int mday) {
    if (g_last_mday == -1) {
        g_last_mday = mday;
        // A request already pending at the first pass goes on to the reload; the day was just
        // stored, so only the request drives it.
        if (g_request.load() == 0) return 1;
    }
    bool new_day = mday != g_last_mday;
    g_last_mday = mday;
    if (!new_day && g_request.load() == 0) return 1;
    if (g_just_reloaded.exchange(0) != 0) {
        g_request.store(0);  // our own announcement came back
        return 1;
    }
    // Taken before the reload, so a request that arrives during it stays pending for the next
    // pass.
    int requested = g_request.exchange(0);
    if (ssl_reinit(requested) != 1) {
        tracer(65535, 0, "Error reinitializing the SSL Socket\n");
        return 0;
    }
    return 1;
}

int ssl_refresh_today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

void ssl_refresh_reset() {
    g_request.store(0);
    g_just_reloaded.store(0);
    g_last_mday = -1;
}
