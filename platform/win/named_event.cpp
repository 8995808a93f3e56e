// Events on shared memory: state and reset mode under the object's robust mutex,
// waiters on a process-shared condition variable of the monotonic clock.
#include "platform/win/named_event.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/text/text.h"
#include "platform/win/internal/event_wakers.h"
#include "platform/win/internal/handle_table.h"
#include "platform/win/shared_memory.h"

namespace {

using qx::win::SharedMemory;
using qx::win::internal::HandleObject;

constexpr std::uint32_t kEventVersion = 1;  // layout of EventState. DO NOT CHANGE without a new version.

struct EventState {
    pthread_cond_t cond;
    std::uint32_t manual_reset;
    std::uint32_t signaled;
};

struct InitArgs {
    bool manual;
    bool initial;
};

void InitEvent(void* payload, std::size_t, void* arg) {
    auto* st = static_cast<EventState*>(payload);
    const auto* a = static_cast<const InitArgs*>(arg);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&st->cond, &attr);
    pthread_condattr_destroy(&attr);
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

// Global\ and Local\ name the same place here: one root is one namespace.
bool EventKey(const char16_t* name, std::string* key) {
    std::u16string_view n(name, qx::text::Length(name));
    if (n.size() > kMaxEventNameChars) return false;
    for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
        if (n.substr(0, prefix.size()) == prefix) n.remove_prefix(prefix.size());
    }
    bool bad = false;
    *key = qx::text::ToUtf8(n, &bad);
    return !bad && !key->empty();
}

DWORD ErrorOf(const qx::Status& st) {
    switch (st.code()) {
        case qx::Status::Code::kNotFound:
            return ERROR_FILE_NOT_FOUND;
        case qx::Status::Code::kInvalidArgument:
            return ERROR_INVALID_PARAMETER;
        case qx::Status::Code::kCorruption:
            return ERROR_INVALID_HANDLE;
        case qx::Status::Code::kBusy:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_ACCESS_DENIED;
    }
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
    if (!EventKey(name, &key)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto shm = SharedMemory::OpenKind("ev", key, kEventVersion, sizeof(EventState), false, InitEvent, &args);
    if (!shm.ok()) {
        SetLastError(ErrorOf(shm.status()));
        return nullptr;
    }
    bool existed = !shm.value()->created();
    HANDLE h = Wrap(std::move(shm.value()), key);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenEventW(DWORD /*access*/, BOOL /*inherit*/, const char16_t* name) {
    std::string key;
    if (!name || !EventKey(name, &key)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto shm = SharedMemory::OpenKind("ev", key, kEventVersion, sizeof(EventState), true, nullptr, nullptr);
    if (!shm.ok()) {
        SetLastError(ErrorOf(shm.status()));
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return Wrap(std::move(shm.value()), key);
}

BOOL SetEvent(HANDLE event) {
    auto ev = FindEvent(event);
    if (!ev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    LockState(ev->shm());
    ev->state()->signaled = 1;
    // A manual event releases every waiter; an automatic one the first to wake.
    if (ev->state()->manual_reset) {
        pthread_cond_broadcast(&ev->state()->cond);
    } else {
        pthread_cond_signal(&ev->state()->cond);
    }
    ev->shm().Unlock();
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
    if (!ev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    EventState* st = ev->state();
    pthread_mutex_t* mu = ev->shm().native_mutex();
    LockState(ev->shm());
    DWORD result = WAIT_OBJECT_0;
    while (!st->signaled) {
        int rc = timeout_ms == INFINITE ? pthread_cond_wait(&st->cond, mu)
                                        : pthread_cond_timedwait(&st->cond, mu, &deadline);
        if (rc == EOWNERDEAD) pthread_mutex_consistent(mu);
        if (rc == ETIMEDOUT) {
            result = st->signaled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
            break;
        }
    }
    if (result == WAIT_OBJECT_0 && !st->manual_reset) st->signaled = 0;
    pthread_mutex_unlock(mu);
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
