// Mutexes on shared memory. The pthread mutex itself is the shared state: its
// robustness gives the abandoned case (the kernel marks a dead owner's mutex),
// its recursion the owner's repeated waits, its error check the release by a
// thread that does not own it.
#include "platform/win/named_mutex.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/internal/handle_table.h"
#include "platform/win/internal/named_objects.h"
#include "platform/win/shared_memory.h"

namespace {

using qx::win::SharedMemory;

constexpr std::uint32_t kMutexVersion = 1;  // layout of MutexState. DO NOT CHANGE without a new version.

// Lies directly in the mapped payload, so processes that open one name lock the same pthread
// mutex.
struct MutexState {
    pthread_mutex_t mutex;
};

// Fills the payload of a new mutex; the opening calls below receive it as a callback. Without the
// process-shared attribute, use from a second process would be undefined. The attribute object can
// be destroyed at once because the mutex does not depend on it after its initialisation.
void InitMutex(void* payload, std::size_t, void*) {
    auto* st = static_cast<MutexState*>(payload);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&st->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Ties the mapping to the handle: the mutex stays mapped as long as a shared_ptr to this object
// exists.
class MutexObject : public qx::win::internal::HandleObject {
  public:
    explicit MutexObject(std::unique_ptr<SharedMemory> shm) : shm_(std::move(shm)) {}
    pthread_mutex_t* mutex() const { return &static_cast<MutexState*>(shm_->payload())->mutex; }

  private:
    std::unique_ptr<SharedMemory> shm_;
};

// Null for an unknown handle and also for a handle of another kind, which the cast rejects. The
// returned pointer keeps the mapping alive through a wait, even if another thread closes the
// handle meanwhile.
std::shared_ptr<MutexObject> FindMutex(HANDLE h) {
    return std::dynamic_pointer_cast<MutexObject>(qx::win::internal::FindHandle(h));
}

// The one place where a pthread mutex is locked; it turns the pthread result into a Windows wait
// result. WAIT_OBJECT_0 and WAIT_ABANDONED both mean that the calling thread now owns one more
// level.
DWORD Acquire(pthread_mutex_t* m, DWORD timeout_ms) {
    int rc;
    if (timeout_ms == 0) {
        rc = pthread_mutex_trylock(m);
    } else if (timeout_ms == INFINITE) {
        rc = pthread_mutex_lock(m);
    } else {
        timespec at{};
        clock_gettime(CLOCK_MONOTONIC, &at);
        at.tv_sec += timeout_ms / 1000;
        at.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
        // tv_nsec must stay below one second or the lock call refuses the time. Example: 2500 ms
        // from 10.7 s gives 12 s + 1200000000 ns, carried over to 13 s + 200000000 ns.
        if (at.tv_nsec >= 1000000000L) {
            at.tv_sec += 1;
            at.tv_nsec -= 1000000000L;
        }
        // The deadline is on the monotonic clock, so setting the system time does not stretch or
        // shorten the wait.
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &at);
    }
    switch (rc) {
        case 0:
            return WAIT_OBJECT_0;
        case EOWNERDEAD:
            // The lock is already held here. Unless it is marked consistent before the unlock, the
            // mutex becomes unusable for good (ENOTRECOVERABLE).
            pthread_mutex_consistent(m);
            return WAIT_ABANDONED;
        case EBUSY:
        case ETIMEDOUT:
            return WAIT_TIMEOUT;
        default:  // EAGAIN (recursion count full), ENOTRECOVERABLE
            SetLastError(ERROR_GEN_FAILURE);
            return WAIT_FAILED;
    }
}

HANDLE Wrap(std::unique_ptr<SharedMemory> shm) {
    return qx::win::internal::AddHandle(std::make_shared<MutexObject>(std::move(shm)));
}

}  // namespace

HANDLE CreateMutexW(const void* /*security*/, BOOL initial_owner, const char16_t* name) {
    std::unique_ptr<SharedMemory> shm;
    bool existed = false;
    if (!name) {
        auto anonymous = SharedMemory::Anonymous(sizeof(MutexState), InitMutex, nullptr);
        if (!anonymous.ok()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        shm = std::move(anonymous.value());
    } else {
        std::string key;
        if (!qx::win::internal::NamedObjectKey(name, &key)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        shm = qx::win::internal::OpenNamedObject("mx", key, kMutexVersion, sizeof(MutexState), false,
                                                 InitMutex, nullptr, &existed);
        // The last error is left as the failed open set it.
        if (!shm) return nullptr;
    }
    auto object = std::make_shared<MutexObject>(std::move(shm));
    // Ownership is taken before a handle exists, so on failure the object just goes away and there
    // is no handle to withdraw. An existing mutex is skipped: locking it could block on its
    // present owner.
    if (initial_owner && !existed && Acquire(object->mutex(), INFINITE) == WAIT_FAILED) return nullptr;
    HANDLE h = qx::win::internal::AddHandle(object);
    // Set last, so that the steps before cannot overwrite what the caller reads to tell new from
    // existing.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexW(DWORD /*access*/, BOOL /*inherit*/, const char16_t* name) {
    std::string key;
    if (!name || !qx::win::internal::NamedObjectKey(name, &key)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    // Opens without creating, which is why no initialiser is passed.
    auto shm = qx::win::internal::OpenNamedObject("mx", key, kMutexVersion, sizeof(MutexState), true, nullptr,
                                                  nullptr, &existed);
    if (!shm) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return Wrap(std::move(shm));
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto object = FindMutex(mutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Robust and recursive pthread mutexes check the owner, so a foreign thread gets an error and
    // the lock stays as it was. After two waits by the owner it takes two calls to free the mutex.
    if (pthread_mutex_unlock(object->mutex()) != 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The absolute time "timeout_ms" from now on the monotonic clock.
timespec DeadlineAfter(DWORD timeout_ms) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += timeout_ms / 1000;
    at.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// Milliseconds left until "at" (0 when passed).
DWORD LeftUntil(const timespec& at) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and is made up by the seconds: from 9.9 s to 10.2 s it
    // is 1000 - 700 = 300 ms.
    const long long ms =
        (static_cast<long long>(at.tv_sec) - now.tv_sec) * 1000 + (at.tv_nsec - now.tv_nsec) / 1000000;
    return ms <= 0 ? 0 : static_cast<DWORD>(ms);
}

}  // namespace

DWORD WaitForMultipleMutexes(DWORD count, const HANDLE* mutexes, BOOL wait_all, DWORD timeout_ms) {
    if (count == 0 || count > MAXIMUM_WAIT_MUTEXES || mutexes == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<MutexObject>> objects;
    for (DWORD i = 0; i < count; ++i) {
        // Handles are resolved before the first lock is taken, so a bad one fails the call with
        // nothing to undo.
        objects.push_back(FindMutex(mutexes[i]));
        if (!objects.back()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    // With INFINITE the deadline is a mere filler, since "left" then returns INFINITE without
    // looking at it.
    const timespec deadline = DeadlineAfter(timeout_ms == INFINITE ? 0 : timeout_ms);
    auto left = [&] { return timeout_ms == INFINITE ? INFINITE : LeftUntil(deadline); };
    if (wait_all) {
        DWORD result = WAIT_OBJECT_0;
        for (DWORD i = 0; i < count; ++i) {
            // Each lock gets what remains of the common time-out. Once that is 0, Acquire still
            // tries once, so free mutexes are taken even after the deadline.
            const DWORD r = Acquire(objects[i]->mutex(), left());
            // Keeps the lowest abandoned index; later ones are acquired too but not reported.
            if (r == WAIT_ABANDONED && result == WAIT_OBJECT_0) result = WAIT_ABANDONED + i;
            // On failure the locks taken so far are undone backwards: if index 2 fails, 1 and then
            // 0 are unlocked, while 2 itself was not taken.
            if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) continue;
            while (i > 0) pthread_mutex_unlock(objects[--i]->mutex());
            return r;
        }
        return result;
    }
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            const DWORD r = Acquire(objects[i]->mutex(), 0);
            // The limit of 64 keeps the two result ranges apart, as Windows defines WAIT_ABANDONED
            // as 128: index 2 gives 2 or 130.
            if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return r + i;
            if (r == WAIT_FAILED) return r;
        }
        // Checked after the scan, so a time-out of 0 still tries each mutex once.
        if (left() == 0) return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace qx::win::internal {

bool WaitForMutex(HANDLE handle, DWORD timeout_ms, DWORD* result) {
    auto object = FindMutex(handle);
    // "*result" stays untouched here, and the caller can go on to treat the handle as another
    // kind.
    if (!object) return false;
    *result = Acquire(object->mutex(), timeout_ms);
    return true;
}

}  // namespace qx::win::internal
