#include "platform/win/internal/handle_table.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace qx::win::internal {
namespace {

// Shared for look-ups: every wait, set and completion finds its object here.
std::shared_mutex g_mu;
std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> g_handles;
// Handle values count up from an odd start and are never reused, so a stale
// handle can never reach a newer object.
std::uintptr_t g_next = 0x1001;

}  // namespace

HANDLE AddHandle(std::shared_ptr<HandleObject> object) {
    std::lock_guard lk(g_mu);
    std::uintptr_t h = g_next;
    g_next += 4;
    g_handles.emplace(h, std::move(object));
    return reinterpret_cast<HANDLE>(h);
}

std::shared_ptr<HandleObject> FindHandle(HANDLE handle) {
    std::shared_lock lk(g_mu);
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == g_handles.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<HandleObject> gone;  // told and destroyed outside the lock
    {
        std::lock_guard lk(g_mu);
        auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == g_handles.end()) return false;
        gone = std::move(it->second);
        g_handles.erase(it);
    }
    gone->Closed();
    return true;
}

}  // namespace qx::win::internal
