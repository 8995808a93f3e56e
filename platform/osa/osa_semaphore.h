// COSA_Semaphore, a counting semaphore with a maximum count, and
// COSA_SemaphoreLock, a scope guard over one. A nameless semaphore is
// process-local; a named one (POSIX named semaphore "/qx.<name>") is shared by
// the processes that open it.
//
// Thread-safety: Wait and Release may be called from any thread. A lock guard
// belongs to one thread.
// Ownership: a guard borrows its semaphore, which must outlive it.
#pragma once

#include <semaphore.h>

#include <mutex>
#include <string>

// Modes of construction.
inline constexpr int kOsaSemNone = 0;    // no semaphore
inline constexpr int kOsaSemCreate = 1;  // a new one, initial count 0; fails when the name exists
inline constexpr int kOsaSemOpen = 2;    // an existing one by name
inline constexpr int kOsaSemMaxCount = 255;
inline constexpr std::size_t kOsaSemMaxNameChars = 200;

class COSA_Semaphore {
  public:
    // On error (modes 1 and 2 without a semaphore afterwards): throws the integer -1.
    COSA_Semaphore(const char* name, int max_count, int mode);
    virtual ~COSA_Semaphore();
    COSA_Semaphore(const COSA_Semaphore&) = delete;
    COSA_Semaphore& operator=(const COSA_Semaphore&) = delete;

    // Returns 0 (taken), 258 (time-out) or -1 (no semaphore, or the wait failed).
    virtual long Wait(unsigned long timeout_ms);
    long Wait() { return Wait(0xFFFFFFFFul); }
    // Adds "count". Returns false without a semaphore or when the count would
    // pass the maximum (the count is then unchanged). OUT: *previous (when given).
    virtual bool Release(long count, long* previous);
    bool Release() { return Release(1, nullptr); }
    bool HasHandle() const { return sem_ != nullptr; }
    int MaxCount() const { return max_count_; }

  private:
    sem_t* sem_ = nullptr;
    sem_t local_{};
    bool named_ = false;
    bool creator_ = false;
    std::string name_;
    int max_count_;
    std::mutex release_mu_;  // one release at a time keeps the maximum check exact in this process
};

class COSA_SemaphoreLock {
  public:
    // Not locked; locks at once when "lock_now".
    explicit COSA_SemaphoreLock(COSA_Semaphore* sem, bool lock_now = true);
    // Unlocks (without forgetting).
    virtual ~COSA_SemaphoreLock();
    COSA_SemaphoreLock(const COSA_SemaphoreLock&) = delete;
    COSA_SemaphoreLock& operator=(const COSA_SemaphoreLock&) = delete;

    // A guard without a semaphore adopts "sem". Without one, or when already
    // locked, nothing happens; otherwise waits without a time limit.
    virtual void Lock(COSA_Semaphore* sem = nullptr);
    // When locked, releases one count. "forget": drop the semaphore as well.
    virtual void Unlock(bool forget = false);
    bool IsLocked() const { return locked_; }

  private:
    bool locked_ = false;
    COSA_Semaphore* sem_;
};
