// SQLite's mutexes as adaptive pthread mutexes.
//
// Every read transaction of every connection to one database file takes that
// file's shared-memory and lock mutexes, one per file for the whole process. The
// library's own mutexes sleep in the kernel at the first conflict, although each
// is held for a few hundred nanoseconds; with a worker thread per connection
// that cost one futex call per search. An adaptive mutex spins a little before
// it sleeps, so a short hold passes without one.
#include "platform/sql/internal/sqlite_mutex.h"

#include <pthread.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <new>

#include "platform/base/adaptive_mutex.h"

namespace qx::sql::internal {

namespace {

using qx::InitAdaptiveMutex;

struct Mutex {
    pthread_mutex_t m;
};

// Plain data, made ready by MutexInit when SQLite initialises, which may come
// before this file's C++ constructors would run.
constexpr int kFirstStatic = SQLITE_MUTEX_STATIC_MAIN;
constexpr int kLastStatic = SQLITE_MUTEX_STATIC_VFS3;
Mutex g_static[kLastStatic - kFirstStatic + 1];
std::atomic<bool> g_in_use{false};  // SQLite initialised with these

bool InitMutex(Mutex* mu, bool recursive) {
    if (!recursive) return InitAdaptiveMutex(&mu->m) == 0;
    // A recursive one (a connection's own, when it has one) cannot also be adaptive.
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const bool ok = pthread_mutex_init(&mu->m, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

int MutexInit() {
    // Threads that open their first connections together may each come here
    // (SQLite initialises before its own mutexes exist): the statics are made
    // ready once, never again under a holder.
    static std::once_flag once;  // constant-initialised: ready before any constructor
    static int result = SQLITE_OK;
    std::call_once(once, [] {
        for (Mutex& mu : g_static) {
            if (!InitMutex(&mu, false)) result = SQLITE_NOMEM;
        }
        g_in_use.store(result == SQLITE_OK, std::memory_order_release);
    });
    return result;
}

int MutexEnd() {
    return SQLITE_OK;  // the static ones live as long as the process
}

sqlite3_mutex* MutexAlloc(int id) {
    if (id == SQLITE_MUTEX_FAST || id == SQLITE_MUTEX_RECURSIVE) {
        Mutex* mu = new (std::nothrow) Mutex;
        if (mu == nullptr) return nullptr;
        if (!InitMutex(mu, id == SQLITE_MUTEX_RECURSIVE)) {
            delete mu;
            return nullptr;
        }
        return reinterpret_cast<sqlite3_mutex*>(mu);
    }
    if (id < kFirstStatic || id > kLastStatic) return nullptr;
    return reinterpret_cast<sqlite3_mutex*>(&g_static[id - kFirstStatic]);
}

Mutex* Of(sqlite3_mutex* p) {
    return reinterpret_cast<Mutex*>(p);
}

void MutexFree(sqlite3_mutex* p) {
    // Only allocated mutexes are freed; SQLite never frees a static one.
    Mutex* mu = Of(p);
    pthread_mutex_destroy(&mu->m);
    delete mu;
}

void MutexEnter(sqlite3_mutex* p) {
    pthread_mutex_lock(&Of(p)->m);
}

int MutexTry(sqlite3_mutex* p) {
    return pthread_mutex_trylock(&Of(p)->m) == 0 ? SQLITE_OK : SQLITE_BUSY;
}

void MutexLeave(sqlite3_mutex* p) {
    pthread_mutex_unlock(&Of(p)->m);
}

// Asked only by SQLite's own assertions, which a release build has not.
int MutexHeld(sqlite3_mutex*) {
    return 1;
}
int MutexNotHeld(sqlite3_mutex*) {
    return 1;
}

const sqlite3_mutex_methods kMethods = {MutexInit, MutexEnd,   MutexAlloc, MutexFree,   MutexEnter,
                                        MutexTry,  MutexLeave, MutexHeld,  MutexNotHeld};

}  // namespace

bool InstallAdaptiveMutexes() {
    return sqlite3_config(SQLITE_CONFIG_MUTEX, &kMethods) == SQLITE_OK;
}

bool AdaptiveMutexesInUse() {
    return g_in_use.load(std::memory_order_acquire);
}

}  // namespace qx::sql::internal
