// Threads, APCs, semaphores and waitable timers of the alertable layer.
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <new>
#include <thread>

#include "platform/win/alertable/internal/context.h"

namespace qx::win::alertable {
namespace {

// Between 1601-01-01 and 1970-01-01, in 100-ns units.
constexpr std::int64_t kEpochDelta100ns = 116444736000000000LL;

HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

std::atomic<std::uint64_t> g_next_timer_id{1};  // relaxed: only uniqueness matters

class ThreadObject : public Waitable {
  public:
    ThreadObject(int donefd, std::shared_ptr<ThreadContext> ctx) : donefd_(donefd), ctx_(std::move(ctx)) {}
    ~ThreadObject() override { ::close(donefd_); }
    bool TryAcquire() override { return done_.load(std::memory_order_acquire); }
    int ReadyFd() const override { return donefd_; }
    const std::shared_ptr<ThreadContext>& ctx() const { return ctx_; }
    DWORD exit_code() const { return done_.load(std::memory_order_acquire) ? code_ : STILL_ACTIVE; }
    void Finish(DWORD code) {
        code_ = code;
        done_.store(true, std::memory_order_release);  // publishes code_
        std::uint64_t one = 1;
        ssize_t rc;
        do rc = ::write(donefd_, &one, sizeof one);
        while (rc < 0 && errno == EINTR);
    }

  private:
    const int donefd_;
    const std::shared_ptr<ThreadContext> ctx_;
    DWORD code_ = STILL_ACTIVE;
    std::atomic<bool> done_{false};
};

class SemaphoreObject : public Waitable {
  public:
    SemaphoreObject(int efd, LONG count, LONG maximum) : efd_(efd), count_(count), max_(maximum) {}
    ~SemaphoreObject() override { ::close(efd_); }
    bool TryAcquire() override {
        std::lock_guard lk(mu_);
        std::uint64_t v;
        if (::read(efd_, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return false;
        --count_;
        return true;
    }
    int ReadyFd() const override { return efd_; }
    DWORD Release(LONG n, LONG* previous) {
        std::lock_guard lk(mu_);
        if (n > max_ - count_) return ERROR_TOO_MANY_POSTS;
        std::uint64_t v = static_cast<std::uint64_t>(n);
        if (::write(efd_, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return WinErrorFromErrno(errno);
        if (previous) *previous = count_;
        count_ += n;
        return 0;
    }

  private:
    const int efd_;
    std::mutex mu_;
    LONG count_;  // guarded by mu_; equals the eventfd's value
    const LONG max_;
};

template <typename T>
std::shared_ptr<T> Find(HANDLE h) {
    return std::dynamic_pointer_cast<T>(qx::win::internal::FindHandle(h));
}

void NowAsFileTime(DWORD* low, DWORD* high) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::int64_t t = kEpochDelta100ns + static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    *low = static_cast<DWORD>(t & 0xFFFFFFFF);
    *high = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
}

}  // namespace

TimerObject::~TimerObject() {
    if (on_manual_clock_) ManualClockDisarm(id_);
    if (auto ctx = arming_.lock()) ctx->UnwatchTimer(id_, tfd_);
    ::close(tfd_);
}

bool TimerObject::PollLocked() {
    std::uint64_t expiries = 0;
    if (::read(tfd_, &expiries, sizeof expiries) == static_cast<ssize_t>(sizeof expiries) && expiries > 0) {
        signaled_ = true;
        if (routine_) {
            if (auto ctx = arming_.lock()) {
                PTIMERAPCROUTINE routine = routine_;
                void* arg = arg_;
                std::uint64_t runs = std::min<std::uint64_t>(expiries, kMaxTimerRoutineBurst);
                ctx->Queue([routine, arg, runs] {
                    for (std::uint64_t i = 0; i < runs; ++i) {
                        DWORD low, high;
                        NowAsFileTime(&low, &high);
                        routine(arg, low, high);
                    }
                });
            }
        }
    }
    return signaled_;
}

bool TimerObject::Poll() {
    std::lock_guard lk(mu_);
    return PollLocked();
}

bool TimerObject::TryAcquire() {
    std::lock_guard lk(mu_);
    if (!PollLocked()) return false;
    if (!manual_) signaled_ = false;
    return true;
}

DWORD TimerObject::Set(std::int64_t due_100ns, LONG period_ms, PTIMERAPCROUTINE routine, void* arg) {
    std::shared_ptr<ThreadContext> ctx;
    if (routine) {
        ctx = CurrentContext();
        if (!ctx) return WinErrorFromErrno(errno);
    }
    std::lock_guard lk(mu_);
    itimerspec spec{};
    std::int64_t rel_ns;
    if (due_100ns < 0) {
        rel_ns = -due_100ns * 100;
    } else if (due_100ns == 0) {
        rel_ns = 0;
    } else {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::int64_t now_100ns =
            kEpochDelta100ns + static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
        rel_ns = due_100ns > now_100ns ? (due_100ns - now_100ns) * 100 : 0;
    }
    if (rel_ns <= 0) rel_ns = 1;  // 0 would disarm: "now" is the next nanosecond
    spec.it_value.tv_sec = rel_ns / 1000000000;
    spec.it_value.tv_nsec = rel_ns % 1000000000;
    spec.it_interval.tv_sec = period_ms / 1000;
    spec.it_interval.tv_nsec = static_cast<long>(period_ms % 1000) * 1000000L;
    if (auto old = arming_.lock(); old && old != ctx) old->UnwatchTimer(id_, tfd_);
    std::uint64_t stale;
    (void)!::read(tfd_, &stale, sizeof stale);  // expiries of the earlier arming
    signaled_ = false;
    routine_ = routine;
    arg_ = arg;
    arming_ = ctx;
    if (on_manual_clock_) {
        ManualClockArm(id_, tfd_, rel_ns, period_ms);
    } else if (::timerfd_settime(tfd_, 0, &spec, nullptr) != 0) {
        return WinErrorFromErrno(errno);
    }
    if (ctx) ctx->WatchTimer(id_, tfd_, weak_from_this());
    return 0;
}

void TimerObject::Cancel() {
    std::lock_guard lk(mu_);
    PollLocked();  // an expiry that already happened keeps its signal and routine
    if (on_manual_clock_) {
        qx::win::alertable::ManualClockDisarm(id_);
        return;
    }
    itimerspec off{};
    ::timerfd_settime(tfd_, 0, &off, nullptr);
}

}  // namespace qx::win::alertable

using qx::win::alertable::CurrentContext;
using qx::win::alertable::Find;
using qx::win::alertable::SemaphoreObject;
using qx::win::alertable::ThreadContext;
using qx::win::alertable::ThreadObject;
using qx::win::alertable::TimerObject;

HANDLE GetCurrentThread() {
    return qx::win::alertable::kCurrentThread;
}

DWORD GetCurrentThreadId() {
    thread_local DWORD t_id = static_cast<DWORD>(::syscall(SYS_gettid));
    return t_id;
}

HANDLE CreateThread(const void* /*security*/, std::size_t /*stack_size*/, LPTHREAD_START_ROUTINE proc,
                    void* arg, DWORD /*flags*/, DWORD* thread_id) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto ctx = ThreadContext::Create();
    int donefd = ctx ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (donefd < 0) {
        SetLastError(WinErrorFromErrno(errno));
        return nullptr;
    }
    try {
        auto obj = std::make_shared<ThreadObject>(donefd, ctx);
        std::promise<DWORD> id;
        auto id_ready = id.get_future();
        // The thread holds its object: its context outlives every handle.
        std::thread([obj, proc, arg, id = std::move(id)]() mutable {
            qx::win::alertable::AdoptContext(obj->ctx());
            id.set_value(GetCurrentThreadId());
            DWORD code = proc(arg);
            obj->ctx()->MarkEnded();
            obj->Finish(code);
        }).detach();
        DWORD tid = id_ready.get();
        if (thread_id) *thread_id = tid;
        SetLastError(ERROR_SUCCESS);
        return qx::win::internal::AddHandle(obj);
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) {
    auto t = Find<ThreadObject>(thread);
    if (!t || !exit_code) {
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exit_code = t->exit_code();
    return TRUE;
}

BOOL QueueUserAPC(PAPCFUNC fn, HANDLE thread, ULONG_PTR data) {
    std::shared_ptr<ThreadContext> ctx;
    if (thread == GetCurrentThread()) {
        ctx = CurrentContext();
    } else if (auto t = Find<ThreadObject>(thread)) {
        ctx = t->ctx();
    }
    if (!ctx || !fn) {
        SetLastError(fn ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        if (!ctx->Queue([fn, data] { fn(data); })) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateSemaphoreW(const void* /*security*/, LONG initial, LONG maximum, const char16_t* name) {
    if (name || maximum < 1 || maximum > kMaxSemaphoreCount || initial < 0 || initial > maximum) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int efd = ::eventfd(static_cast<unsigned>(initial), EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (efd < 0) {
        SetLastError(WinErrorFromErrno(errno));
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return qx::win::internal::AddHandle(std::make_shared<SemaphoreObject>(efd, initial, maximum));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release, LONG* previous) {
    auto s = Find<SemaphoreObject>(semaphore);
    DWORD rc = !s            ? static_cast<DWORD>(ERROR_INVALID_HANDLE)
               : release < 1 ? static_cast<DWORD>(ERROR_INVALID_PARAMETER)
                             : s->Release(release, previous);
    if (rc != 0) {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateWaitableTimerW(const void* /*security*/, BOOL manual_reset, const char16_t* name) {
    if (name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool on_manual_clock = qx::win::alertable::ManualClockInstalled();
    int tfd = on_manual_clock ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)
                              : ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (tfd < 0) {
        SetLastError(WinErrorFromErrno(errno));
        return nullptr;
    }
    auto id = qx::win::alertable::g_next_timer_id.fetch_add(1, std::memory_order_relaxed);
    SetLastError(ERROR_SUCCESS);
    return qx::win::internal::AddHandle(
        std::make_shared<TimerObject>(tfd, manual_reset != 0, id, on_manual_clock));
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period_ms, PTIMERAPCROUTINE routine,
                      void* arg, BOOL /*resume*/) {
    auto t = Find<TimerObject>(timer);
    DWORD rc = !t                        ? static_cast<DWORD>(ERROR_INVALID_HANDLE)
               : (!due || period_ms < 0) ? static_cast<DWORD>(ERROR_INVALID_PARAMETER)
                                         : t->Set(due->QuadPart, period_ms, routine, arg);
    if (rc != 0) {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) {
    auto t = Find<TimerObject>(timer);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    t->Cancel();
    return TRUE;
}
