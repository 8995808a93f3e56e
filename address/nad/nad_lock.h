// The machine-wide reader-writer lock of the network addressing data: one
// central mutex and twenty read mutexes. A reader holds any one read mutex, a
// writer all twenty; the central mutex is held only while a lock is being taken
// (and a writer keeps it while it waits for the readers present, so readers that
// come later wait behind it). On Linux the 21 mutexes are process-shared robust
// pthread mutexes in one named shared-memory object of the runtime root: a
// mutex left by a thread or process that died counts as taken by the next waiter,
// and only the owning thread may release one. Every wait ends after
// kQXadd_LockTimeoutMs with 55501 and the module's fault reports.
//
// Thread-safety: any thread; a token is given back on the thread that took it,
// and a thread releases the lock before it asks for it again.
// Ownership: the NadLock belongs to the process's context (nad_context.h).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>

#include "address/qxadd_status.h"
#include "platform/win/shared_memory.h"

// Named limits.
inline constexpr unsigned kQXadd_ReadMutexes = 20;
inline constexpr std::uint32_t kQXadd_LockTimeoutMs = 60000;
// Lock modes.
inline constexpr std::uint32_t kQXadd_LockRead = 0;
inline constexpr std::uint32_t kQXadd_LockWrite = 1;
// Routine ids of ObjLockSem's reports.
inline constexpr std::uint32_t kQXadd_RoutineEnterRead = 101;
inline constexpr std::uint32_t kQXadd_RoutineEnterWrite = 102;
inline constexpr std::uint32_t kQXadd_RoutineRefresh = 103;

namespace qx::address {

// What a successful EnterNAD holds: the index of the read mutex (read mode) or
// all of them (write mode).
struct NadToken {
    int read_index = -1;
    bool all = false;
};

class NadLock {
  public:
    // Opens (or creates) the lock objects of this root. 55501 after a report when
    // the shared object cannot be had.
    static QXadd_tStatus Open(std::unique_ptr<NadLock>* out);

    // The primitives, reported as their names say; results 0 or 55501
    // (ObjUnLockMutex: 55567 for a mutex the caller does not own).
    QXadd_tStatus ObjLockMutex();
    QXadd_tStatus ObjUnLockMutex();
    // Takes any one (wait_all false) or all of the read mutexes; OUT *index the
    // first one taken. "routine" is printed in the time-out reports.
    QXadd_tStatus ObjLockSem(bool wait_all, std::uint32_t routine, int* index);
    QXadd_tStatus ObjUnLockSem(int index);
    // Releases all twenty; 55501 after one report when any release failed.
    QXadd_tStatus UnlockAllRead(const char* function, const char* text);
    // For tests: whether another thread holds the central mutex now.
    bool CentralHeldForTest() const;

  private:
    NadLock() = default;
    pthread_mutex_t* Mutex(int i) const;  // 0..19 read, 20 central
    std::unique_ptr<qx::win::SharedMemory> shm_;
};

// For tests: the time-out of every wait (kQXadd_LockTimeoutMs unless set; 0 restores it).
void SetLockTimeoutForTest(std::uint32_t ms);

}  // namespace qx::address

struct QXadd_tNADContext;

// Takes the lock in "mode" (read mode first refreshes the process's mappings,
// nad_load.h, with "customer"). 55502 no context, 55503 another mode, 55501 a
// lock failure, or the refresh's status. On failure nothing is held.
QXadd_tStatus EnterNAD(QXadd_tNADContext* context, std::uint32_t mode, std::uint32_t customer,
                       qx::address::NadToken* token);
// Releases what EnterNAD took. 55502 no context, 55503 bad mode, 55501 a release failure.
QXadd_tStatus LeaveNAD(QXadd_tNADContext* context, std::uint32_t mode, std::uint32_t customer,
                       const qx::address::NadToken& token);
// LeaveNAD, then "status" whatever LeaveNAD gave.
QXadd_tStatus LeaveAndReturn(QXadd_tNADContext* context, std::uint32_t mode, std::uint32_t customer,
                             QXadd_tStatus status, const qx::address::NadToken& token);
