/*
 * Keeps one process-wide multimap from event identity to waiter descriptors. Registering, removing
 * and waking take the same mutex, so a descriptor registered once is not written to after its
 * removal returns. Registering a pair twice needs two removals.
 */
#include "platform/win/internal/event_wakers.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

namespace qx::win::internal {
namespace {

std::mutex g_mu;
std::multimap<std::string, int> g_wakers;  // guarded by g_mu

}  // namespace

void RegisterEventWaker(const std::string& id, int fd) {
    std::lock_guard lk(g_mu);
    g_wakers.emplace(id, fd);
}

void UnregisterEventWaker(const std::string& id, int fd) {
    std::lock_guard lk(g_mu);
    auto [first, last] = g_wakers.equal_range(id);
    for (auto it = first; it != last; ++it) {
        if (it->second == fd) {
            g_wakers.erase(it);
            return;
        }
    }
}

void WakeEventWaiters(const std::string& id) {
    std::lock_guard lk(g_mu);
    auto [first, last] = g_wakers.equal_range(id);
    for (auto it = first; it != last; ++it) {
        std::uint64_t one = 1;
        ssize_t rc;
        // Only a write interrupted by a signal is repeated; after another error the loop moves on
        // to the next descriptor.
        do rc = ::write(it->second, &one, sizeof one);
        while (rc < 0 && errno == EINTR);
    }
}

}  // namespace qx::win::internal
