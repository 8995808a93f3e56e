#include "platform/win/internal/handle_table.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace qx::win::internal {
namespace {

struct Table {
    std::mutex mu;
    std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObject>> handles;
    // Handle values count up from an odd start and are never reused, so a
    // stale handle can never reach a newer object.
    std::uintptr_t next = 0x1001;
};

// Built on first use: objects of a library's static initialisers (the backup
// engine of qxvaultsrv) make handles before this file's globals would exist.
// Never destroyed, so handles closed by late destructors still find it.
Table& T() {
    static Table* table = new Table;
    return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<HandleObject> object) {
    std::lock_guard lk(T().mu);
    std::uintptr_t h = T().next;
    T().next += 4;
    T().handles.emplace(h, std::move(object));
    return reinterpret_cast<HANDLE>(h);
}

std::shared_ptr<HandleObject> FindHandle(HANDLE handle) {
    std::lock_guard lk(T().mu);
    auto it = T().handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == T().handles.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<HandleObject> gone;  // told and destroyed outside the lock
    {
        std::lock_guard lk(T().mu);
        auto it = T().handles.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == T().handles.end()) return false;
        gone = std::move(it->second);
        T().handles.erase(it);
    }
    gone->Closed();
    return true;
}

}  // namespace qx::win::internal
