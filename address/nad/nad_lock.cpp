/*
 * Shares one reader-writer lock between threads and processes through pthread mutexes in shared
 * memory. EnterNAD first takes the central mutex, then either refreshes and takes one read mutex,
 * or takes all the read mutexes for writing, and drops the central one before it returns. The
 * token it fills tells LeaveNAD which read mutex to release, and leaving never touches the central
 * mutex. Taken turns the result of each lock attempt into success or an errno, and failures are
 * reported before a status goes back to the caller.
 */
#include "address/nad/nad_lock.h"

#include <errno.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "address/nad/nad_context.h"
#include "address/nad/nad_load.h"
#include "address/qxadd_fault.h"

namespace qx::address {
namespace {

// Layout 2: each mutex in a cache line of its own, so that readers taking
// different read mutexes do not share lines.
constexpr std::uint32_t kLockLayoutVersion = 2;
// Mutex i lies at byte i * 64 of the payload, so the central one, index 20, starts at byte 1280
// and the whole payload is 1344 bytes.
constexpr std::size_t kMutexStride = 64;
static_assert(sizeof(pthread_mutex_t) <= kMutexStride);
constexpr unsigned kMutexes = kQXadd_ReadMutexes + 1;  // the read mutexes, then the central one
constexpr int kCentral = static_cast<int>(kQXadd_ReadMutexes);
// A reader that finds every read mutex taken looks again after this pause.
constexpr auto kAnyMutexPoll = std::chrono::milliseconds(1);

std::atomic<std::uint32_t> g_timeout_ms{kQXadd_LockTimeoutMs};

// Process sharing lets other processes lock these mutexes, and the robust attribute makes a dead
// owner show up as EOWNERDEAD instead of blocking waiters. The error-checking type makes a second
// lock by the owner fail with EDEADLK rather than hang.
void InitMutexes(void* payload, std::size_t, void*) {
    auto* base = static_cast<unsigned char*>(payload);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    for (unsigned i = 0; i < kMutexes; ++i)
        pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(base + i * kMutexStride), &attr);
    pthread_mutexattr_destroy(&attr);
}

// An absolute time on the monotonic clock, so changes of the wall clock neither shorten nor
// stretch a wait. Whole seconds are carried out of the sum because tv_nsec must stay below one
// billion: 500000000 ns plus 1500 ms gives 2000000000 ns, which adds 2 seconds and leaves 0 ns.
timespec Deadline() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ns =
        static_cast<std::uint64_t>(ts.tv_nsec) + static_cast<std::uint64_t>(g_timeout_ms.load()) * 1000000ull;
    ts.tv_sec += static_cast<time_t>(ns / 1000000000ull);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ull);
    return ts;
}

bool Passed(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// 0 taken (an abandoned mutex is made consistent and counts as taken), else the errno.
int Taken(pthread_mutex_t* m, int rc) {
    // With EOWNERDEAD the caller already owns the mutex. Unlocking it without marking it
    // consistent would make it permanently unusable, and later lock attempts would get
    // ENOTRECOVERABLE.
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(m);
        return 0;
    }
    return rc;
}

QXadd_tStatus Report(const char* text, QXadd_tStatus code) {
    return QXadd_ReportLockError(kQXadd_FaultComponent, QXadd_kFaultEvent, code, text);
}

}  // namespace

// Affects only waits that start afterwards, since each wait computes its deadline once at its
// beginning.
void SetLockTimeoutForTest(std::uint32_t ms) {
    g_timeout_ms = ms == 0 ? kQXadd_LockTimeoutMs : ms;
}

// Writes to out only on success.
QXadd_tStatus NadLock::Open(std::unique_ptr<NadLock>* out) {
    auto shm = qx::win::SharedMemory::OpenKind("nad", "QXadd_CentralSem", kLockLayoutVersion,
                                               kMutexStride * kMutexes, false, InitMutexes, nullptr);
    if (!shm.ok()) return Report("ObjCreateMutex - Error during CreateMutex", QXadd_eFAILED);
    std::unique_ptr<NadLock> lock(new NadLock());
    lock->shm_ = std::move(shm).value();
    *out = std::move(lock);
    return QXadd_eOK;
}

pthread_mutex_t* NadLock::Mutex(int i) const {
    return reinterpret_cast<pthread_mutex_t*>(static_cast<unsigned char*>(shm_->payload()) +
                                              i * kMutexStride);
}

// The detailed cause, time-out or errno, goes only into the report; the caller sees the same
// failure status for both.
QXadd_tStatus NadLock::ObjLockMutex() {
    timespec deadline = Deadline();
    int rc = Taken(Mutex(kCentral), pthread_mutex_clocklock(Mutex(kCentral), CLOCK_MONOTONIC, &deadline));
    if (rc == 0) return QXadd_eOK;
    if (rc == ETIMEDOUT) {
        Report("ObjLockMutex - Wait for mutex timeout (60 sec.).", QXadd_eObjTIMEOUT);
        return QXadd_eFAILED;
    }
    Report("ObjLockMutex - Error during WaitForSingleObject.", static_cast<QXadd_tStatus>(rc));
    return QXadd_eFAILED;
}

QXadd_tStatus NadLock::ObjUnLockMutex() {
    int rc = pthread_mutex_unlock(Mutex(kCentral));
    if (rc == 0) return QXadd_eOK;
    if (rc == EPERM)
        return Report("ObjUnLockMutex - Attempt to release mutex not owned by caller",
                      QXadd_eObjSEM_NOT_OWNER);
    Report("ObjUnLockMutex - Error during ReleaseMutex.", static_cast<QXadd_tStatus>(rc));
    return QXadd_eFAILED;
}

QXadd_tStatus NadLock::ObjLockSem(bool wait_all, std::uint32_t routine, int* index) {
    // One deadline covers the whole call, so a writer waits at most one time-out for all twenty
    // mutexes together, not one for each.
    timespec deadline = Deadline();
    int rc = 0;
    *index = 0;
    if (wait_all) {
        int held = 0;
        // Writers take the mutexes in ascending order. On failure, held is the index of the mutex
        // that was not obtained, so the unwinding releases only those below it: a failure at 5
        // releases 4 down to 0.
        for (; held < static_cast<int>(kQXadd_ReadMutexes); ++held) {
            rc = Taken(Mutex(held), pthread_mutex_clocklock(Mutex(held), CLOCK_MONOTONIC, &deadline));
            if (rc != 0) break;
        }
        if (rc == 0) return QXadd_eOK;
        while (held > 0) pthread_mutex_unlock(Mutex(--held));
    } else {
        // Each thread starts its scan at a mutex of its own, so that readers
        // of different threads do not all try the same mutex first.
        static std::atomic<unsigned> next_start{0};
        // The counter is per process and wraps by the modulus, so the 21st thread starts at 0
        // again. A thread with start 18 tries 18, 19, 0, 1 and so on up to 17.
        thread_local const unsigned start = next_start++ % kQXadd_ReadMutexes;
        for (;;) {
            for (unsigned k = 0; k < kQXadd_ReadMutexes; ++k) {
                const int i = static_cast<int>((start + k) % kQXadd_ReadMutexes);
                rc = Taken(Mutex(i), pthread_mutex_trylock(Mutex(i)));
                if (rc == 0) {
                    *index = i;
                    return QXadd_eOK;
                }
                // Only EBUSY means trying the next mutex. Another error ends the scan here and the
                // outer loop just below.
                if (rc != EBUSY) break;
            }
            if (rc != EBUSY) break;
            // Checked after a complete scan, so even a very short time-out tries each read mutex
            // once.
            if (Passed(deadline)) {
                rc = ETIMEDOUT;
                break;
            }
            std::this_thread::sleep_for(kAnyMutexPoll);
        }
    }
    if (rc == ETIMEDOUT)
        Report(wait_all ? "ObjLockSem - Wait for all NAD read handles timeout [60 sec]."
                        : "ObjLockSem - Wait for one NAD read handle timeout [60 sec].",
               routine);
    else
        Report("ObjLockSem - Error during WaitForMultipleObjects.", static_cast<QXadd_tStatus>(rc));
    Report("ObjLockSem - Calling routine ID:", routine);
    Report("ObjLockSem - WAIT_OBJECT_0:", 0);
    Report("ObjLockSem - WAIT_ABANDONED_0:", 128);
    *index = 0;
    return QXadd_eFAILED;
}

QXadd_tStatus NadLock::ObjUnLockSem(int index) {
    // The range check comes first because a write token carries -1, and index 20 would address the
    // central mutex.
    if (index < 0 || index >= static_cast<int>(kQXadd_ReadMutexes) ||
        pthread_mutex_unlock(Mutex(index)) != 0) {
        Report("ObjUnLockSem - Error during ReleaseMutex.", QXadd_eFAILED);
        return QXadd_eFAILED;
    }
    return QXadd_eOK;
}

// Probes without waiting and gives the mutex back at once if it was obtained. EBUSY also results
// when the calling thread itself is the holder.
bool NadLock::CentralHeldForTest() const {
    int rc = Taken(Mutex(kCentral), pthread_mutex_trylock(Mutex(kCentral)));
    if (rc == 0) pthread_mutex_unlock(Mutex(kCentral));
    return rc == EBUSY;
}

QXadd_tStatus NadLock::UnlockAllRead(const char* function, const char* text) {
    QXadd_tStatus last = QXadd_eOK;
    bool failed = false;
    // Goes on after a failed release, so one bad mutex does not leave the others locked.
    for (int i = 0; i < static_cast<int>(kQXadd_ReadMutexes); ++i) {
        if (pthread_mutex_unlock(Mutex(i)) != 0) {
            failed = true;
            last = QXadd_eFAILED;
        }
    }
    if (!failed) return QXadd_eOK;
    QXadd_FaultReport(function, text, QXadd_kFaultEvent, last);
    return QXadd_eFAILED;
}

}  // namespace qx::address

using qx::address::NadToken;

QXadd_tStatus EnterNAD(QXadd_tNADContext* context, std::uint32_t mode, std::uint32_t customer,
                       NadToken* token) {
    if (context == nullptr || !context->lock) return QXadd_eINVALID_HANDLE;
    auto* lock = context->lock.get();
    // Entering threads queue here, and every path below must reach the release at the end.
    QXadd_tStatus rc = lock->ObjLockMutex();
    if (rc != 0) {
        QXadd_FaultReport("EnterNAD", "ObjLockMutex can't lock central mutex.", QXadd_kFaultEvent, rc);
        return QXadd_eFAILED;
    }
    QXadd_tStatus result = QXadd_eOK;
    int index = 0;
    if (mode == kQXadd_LockWrite) {
        rc = lock->ObjLockSem(true, kQXadd_RoutineEnterWrite, &index);
        if (rc == 0) {
            *token = NadToken{-1, true};
        } else {
            QXadd_FaultReport("EnterNAD", "ObjLockSem can't lock all read mutices for write.",
                              QXadd_kFaultEvent, rc);
            result = QXadd_eFAILED;
        }
    } else if (mode == kQXadd_LockRead) {
        // An exception leaving this function would skip that release and keep the central mutex
        // locked, so it is turned into a failure status.
        try {
            rc = RefreshNAD(context, customer);
        } catch (...) {
            QXadd_FaultReport("EnterNAD", "Exception occurred trying to refresh NAD.", QXadd_kFaultEvent,
                              static_cast<QXadd_tStatus>(errno));
            rc = QXadd_eFAILED;
        }
        if (rc != 0) {
            QXadd_FaultReport("EnterNAD", "Error occurred trying to refresh NAD.", QXadd_kFaultEvent,
                              static_cast<QXadd_tStatus>(errno));
            result = rc;
        } else {
            // While a writer holds all read mutexes, this reader waits with the central mutex
            // held. The writer can still finish, because LeaveNAD needs no central mutex.
            rc = lock->ObjLockSem(false, kQXadd_RoutineEnterRead, &index);
            if (rc == 0) {
                *token = NadToken{index, false};
            } else {
                QXadd_FaultReport("EnterNAD", "ObjLockSem can't lock a NAD mutex for read.",
                                  QXadd_kFaultEvent, rc);
                result = QXadd_eFAILED;
            }
        }
    } else {
        result = QXadd_eBAD_PARAMETER;
    }
    // A failed release is only reported. The result stays as it was, so a caller that received a
    // token still knows it must leave.
    rc = lock->ObjUnLockMutex();
    if (rc != 0)
        QXadd_FaultReport("EnterNAD", "ObjUnLockSem can't unlock central mutex.", QXadd_kFaultEvent, rc);
    return result;
}

QXadd_tStatus LeaveNAD(QXadd_tNADContext* context, std::uint32_t mode, std::uint32_t, const NadToken& token) {
    if (context == nullptr || !context->lock) return QXadd_eINVALID_HANDLE;
    if (mode == kQXadd_LockWrite)
        return context->lock->UnlockAllRead("LeaveNAD",
                                            "ObjUnLockSem can't unlock all read mutices after write.");
    if (mode != kQXadd_LockRead) return QXadd_eBAD_PARAMETER;
    QXadd_tStatus rc = context->lock->ObjUnLockSem(token.read_index);
    if (rc != 0) {
        QXadd_FaultReport("LeaveNAD", "ObjUnLockSem can't unlock read mutex in read mode.", QXadd_kFaultEvent,
                          rc);
        return QXadd_eFAILED;
    }
    return QXadd_eOK;
}

// Lets a caller release the lock and return its own status in one statement; a release failure
// shows only in the reports.
QXadd_tStatus LeaveAndReturn(QXadd_tNADContext* context, std::uint32_t mode, std::uint32_t customer,
                             QXadd_tStatus status, const NadToken& token) {
    LeaveNAD(context, mode, customer, token);
    return status;
}
