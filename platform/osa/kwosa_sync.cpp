// Events, threads and waits share one process-wide lock and condition: the
// number of waitable objects in a process is small (a handful of skeleton and
// ping events and threads), so one condition that every change wakes is simpler
// than per-object waiter lists and cannot miss a wake-up in a multiple wait.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/osa/kwosa.h"

struct KWosa_Object {
    enum class Kind { kEvent, kThread };
    explicit KWosa_Object(Kind k) : kind(k) {}
    const Kind kind;
    // Event state, guarded by g_mu.
    bool manual_reset = false;
    bool signalled = false;
    // Thread state, guarded by g_mu: ended with exit_code.
    bool ended = false;
    unsigned long exit_code = KWosa_kStillActive;
    // One reference for the handle, one for a running thread's own body.
    std::atomic<int> refs{1};
};

namespace {

// Never destroyed: a thread may still wait on them while the process exits
// (exit() runs static destructors under running threads).
std::mutex& g_mu = *new std::mutex;
std::condition_variable& g_cv = *new std::condition_variable;
std::atomic<unsigned long> g_next_thread_id{1};

void Release(KWosa_Object* object) {
    if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

// REQUIRES: g_mu held. Takes the object's signal (resets an auto-reset event).
bool TakeSignalLocked(KWosa_Object* object) {
    if (object->kind == KWosa_Object::Kind::kThread) return object->ended;
    if (!object->signalled) return false;
    if (!object->manual_reset) object->signalled = false;
    return true;
}

}  // namespace

int KWosa_EventCreate(int manual_reset, int initial_state, KWosa_tHandle* event) {
    if (event == nullptr) return EINVAL;
    auto* object = new KWosa_Object(KWosa_Object::Kind::kEvent);
    object->manual_reset = manual_reset != 0;
    object->signalled = initial_state != 0;
    *event = object;
    return 0;
}

int KWosa_EventSet(KWosa_tHandle event, unsigned long) {
    if (event == nullptr || event->kind != KWosa_Object::Kind::kEvent) return EINVAL;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        event->signalled = true;
    }
    g_cv.notify_all();
    return 0;
}

int KWosa_EventReset(KWosa_tHandle event) {
    if (event == nullptr || event->kind != KWosa_Object::Kind::kEvent) return EINVAL;
    std::lock_guard<std::mutex> lock(g_mu);
    event->signalled = false;
    return 0;
}

int KWosa_EventClose(KWosa_tHandle event) {
    if (event == nullptr || event->kind != KWosa_Object::Kind::kEvent) return EINVAL;
    Release(event);
    return 0;
}

int KWosa_ThreadCreate(const void*, unsigned long, KWosa_tThreadProc proc, void* arg, unsigned long,
                       KWosa_tThread* thread) {
    if (proc == nullptr || thread == nullptr) return EINVAL;
    auto* object = new KWosa_Object(KWosa_Object::Kind::kThread);
    object->refs.store(2, std::memory_order_relaxed);  // the handle and the body
    try {
        std::thread([object, proc, arg] {
            unsigned long code = proc(arg);
            {
                std::lock_guard<std::mutex> lock(g_mu);
                object->exit_code = code;
                object->ended = true;
            }
            g_cv.notify_all();
            Release(object);
        }).detach();
    } catch (const std::system_error& e) {
        delete object;
        return e.code().value() ? e.code().value() : EAGAIN;
    }
    thread->id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
    thread->handle = object;
    return 0;
}

int KWosa_ThreadGetExitCode(KWosa_tHandle thread, unsigned long* exit_code) {
    if (thread == nullptr || thread->kind != KWosa_Object::Kind::kThread || exit_code == nullptr)
        return EINVAL;
    std::lock_guard<std::mutex> lock(g_mu);
    *exit_code = thread->ended ? thread->exit_code : KWosa_kStillActive;
    return 0;
}

int KWosa_ThreadClose(KWosa_tHandle thread) {
    if (thread == nullptr || thread->kind != KWosa_Object::Kind::kThread) return EINVAL;
    Release(thread);
    return 0;
}

unsigned long KWosa_WaitForObjects(unsigned count, const KWosa_tHandle* objects, unsigned long timeout_ms) {
    if (count == 0 || count > KWosa_kMaxWaitObjects || objects == nullptr) return KWosa_kWaitFailed;
    for (unsigned i = 0; i < count; ++i)
        if (objects[i] == nullptr) return KWosa_kWaitFailed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(g_mu);
    for (;;) {
        for (unsigned i = 0; i < count; ++i)
            if (TakeSignalLocked(objects[i])) return KWosa_kWaitObject0 + i;
        if (timeout_ms == KWosa_kInfinite) {
            g_cv.wait(lock);
        } else if (g_cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (unsigned i = 0; i < count; ++i)
                if (TakeSignalLocked(objects[i])) return KWosa_kWaitObject0 + i;
            return KWosa_kWaitTimeout;
        }
    }
}

unsigned long KWosa_WaitForObject(KWosa_tHandle object, unsigned long timeout_ms) {
    return KWosa_WaitForObjects(1, &object, timeout_ms);
}
