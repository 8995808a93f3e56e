// Events on shared memory: state and reset mode under the object's robust mutex;
// waiters sleep on a futex over a sequence word that every set advances. A
// waiter holds no lock and leaves no record while it sleeps, so a process killed
// inside a wait leaves nothing behind (a process-shared condition variable would
// keep the dead waiter for ever and block the next set).
#include "platform/win/named_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/text/text.h"
#include "platform/win/internal/event_wakers.h"
#include "platform/win/internal/handle_table.h"
#include "platform/win/internal/named_objects.h"
#include "platform/win/named_mutex.h"
#include "platform/win/shared_memory.h"

namespace {

using qx::win::SharedMemory;
using qx::win::internal::HandleObject;

constexpr std::uint32_t kEventVersion = 2;  // layout of EventState. DO NOT CHANGE without a new version.

struct EventState {
    // Advanced by every set (under the mutex); waiters sleep while it holds the
    // value they read. Atomic for the unlocked futex compare in the kernel.
    std::atomic<std::uint32_t> sequence;
    std::uint32_t manual_reset;
    std::uint32_t signaled;
};
static_assert(sizeof(std::atomic<std::uint32_t>) == 4, "the futex word is 32 bits");

// Sleeps while *word == "seen", at most "timeout" (null: no limit). The object
// is shared between processes, so the futex is not private.
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t seen, const timespec* timeout) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, seen, timeout, nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>* word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct InitArgs {
    bool manual;
    bool initial;
};

void InitEvent(void* payload, std::size_t, void* arg) {
    auto* st = static_cast<EventState*>(payload);
    const auto* a = static_cast<const InitArgs*>(arg);
    st->sequence.store(0, std::memory_order_relaxed);
    st->manual_reset = a && a->manual ? 1 : 0;
    st->signaled = a && a->initial ? 1 : 0;
}

class EventObject : public HandleObject {
  public:
    EventObject(std::unique_ptr<SharedMemory> shm, std::string key)
        : shm_(std::move(shm)), named_(!key.empty()) {
        // Unnamed events are told apart by their mapping, named ones by name.
        id_ = named_ ? "n:" + key : "a:" + std::to_string(reinterpret_cast<std::uintptr_t>(shm_->payload()));
    }
    const std::string& id() const { return id_; }
    bool named() const { return named_; }
    EventState* state() const { return static_cast<EventState*>(shm_->payload()); }
    SharedMemory& shm() const { return *shm_; }

  private:
    std::unique_ptr<SharedMemory> shm_;
    bool named_;
    std::string id_;
};

std::shared_ptr<EventObject> FindEvent(HANDLE h) {
    return std::dynamic_pointer_cast<EventObject>(qx::win::internal::FindHandle(h));
}

HANDLE Wrap(std::unique_ptr<SharedMemory> shm, std::string key = {}) {
    return qx::win::internal::AddHandle(std::make_shared<EventObject>(std::move(shm), std::move(key)));
}

void LockState(SharedMemory& shm) {
    shm.Lock();
}

}  // namespace

HANDLE CreateEventW(const void* /*security*/, BOOL manual_reset, BOOL initial_state, const char16_t* name) {
    InitArgs args{manual_reset != 0, initial_state != 0};
    if (!name) {
        auto shm = SharedMemory::Anonymous(sizeof(EventState), InitEvent, &args);
        if (!shm.ok()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        SetLastError(ERROR_SUCCESS);
        return Wrap(std::move(shm.value()));
    }
    std::string key;
    if (!qx::win::internal::NamedObjectKey(name, &key)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    auto shm = qx::win::internal::OpenNamedObject("ev", key, kEventVersion, sizeof(EventState), false,
                                                  InitEvent, &args, &existed);
    if (!shm) return nullptr;
    HANDLE h = Wrap(std::move(shm), key);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenEventW(DWORD /*access*/, BOOL /*inherit*/, const char16_t* name) {
    std::string key;
    if (!name || !qx::win::internal::NamedObjectKey(name, &key)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    auto shm = qx::win::internal::OpenNamedObject("ev", key, kEventVersion, sizeof(EventState), true, nullptr,
                                                  nullptr, &existed);
    if (!shm) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return Wrap(std::move(shm), key);
}

BOOL SetEvent(HANDLE event) {
    auto ev = FindEvent(event);
    if (!ev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    LockState(ev->shm());
    ev->state()->signaled = 1;
    ev->state()->sequence.fetch_add(1, std::memory_order_release);
    ev->shm().Unlock();
    // Every sleeper wakes and re-checks under the mutex: a manual event releases
    // them all, an automatic one the first to take the lock.
    FutexWakeAll(&ev->state()->sequence);
    qx::win::internal::WakeEventWaiters(ev->id());
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto ev = FindEvent(event);
    if (!ev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    LockState(ev->shm());
    ev->state()->signaled = 0;
    ev->shm().Unlock();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE event, DWORD timeout_ms) {
    auto ev = FindEvent(event);
    DWORD mutex_result = WAIT_FAILED;
    if (!ev && qx::win::internal::WaitForMutex(event, timeout_ms, &mutex_result)) return mutex_result;
    if (!ev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const bool unlimited = timeout_ms == INFINITE;
    const long long deadline = MonotonicNs() + static_cast<long long>(timeout_ms) * 1000000LL;
    EventState* st = ev->state();
    DWORD result = WAIT_OBJECT_0;
    LockState(ev->shm());
    while (!st->signaled) {
        const std::uint32_t seen = st->sequence.load(std::memory_order_acquire);
        ev->shm().Unlock();
        timespec left{};
        if (!unlimited) {
            const long long ns = deadline - MonotonicNs();
            if (ns <= 0) {
                LockState(ev->shm());
                if (!st->signaled) result = WAIT_TIMEOUT;
                break;
            }
            left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
            left.tv_nsec = static_cast<long>(ns % 1000000000LL);
        }
        FutexWait(&st->sequence, seen, unlimited ? nullptr : &left);
        LockState(ev->shm());
    }
    if (result == WAIT_OBJECT_0 && !st->manual_reset) st->signaled = 0;
    ev->shm().Unlock();
    return result;
}

namespace qx::win::internal {

bool EventIdentityOf(HANDLE handle, std::string* id, bool* named) {
    auto ev = FindEvent(handle);
    if (!ev) return false;
    *id = ev->id();
    *named = ev->named();
    return true;
}

}  // namespace qx::win::internal

BOOL CloseHandle(HANDLE handle) {
    if (!qx::win::internal::RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
