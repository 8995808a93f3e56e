// COSA_MutexBase, COSA_Mutex and COSA_MutexGuard: a mutex as Windows has it
// (owned by one thread, taken again by its owner), optionally named so that
// other processes open it, over the named mutexes of platform/win (robust: a
// dead owner leaves it abandoned, and the next wait takes it with 128). The
// Windows access list of the named objects has no Linux form: the objects are
// owner-only (mode 0600) in the runtime root.
//
// COSA_Mutex counts the levels it took, so a thread that took it twice owns it
// until it has released it twice, and an Unlock without a Lock releases nothing.
//
// Thread-safety: Lock and Unlock from any thread (the owner releases); a guard
// belongs to one thread. Ownership: a guard borrows its mutex, which must
// outlive it.
#pragma once

#include <atomic>

#include "platform/win/named_mutex.h"

// Modes of construction.
inline constexpr int kOsaMutexNone = 0;    // no mutex
inline constexpr int kOsaMutexCreate = 1;  // create it (an existing one of that name is opened)
inline constexpr int kOsaMutexOpen = 2;    // open an existing one by name

class COSA_MutexBase {
  public:
    // Modes 1 and 2 without a mutex afterwards throw the integer -1; a failed
    // creation first prints "COSA_Mutex::COSA_Mutex(4) Error '%d' creating mutex
    // at line %d\n." on the standard output.
    COSA_MutexBase(const char16_t* name, int mode);
    virtual ~COSA_MutexBase();
    COSA_MutexBase(const COSA_MutexBase&) = delete;
    COSA_MutexBase& operator=(const COSA_MutexBase&) = delete;

    // Waits without a time limit: 0, 128 (abandoned) or 4294967295 (no mutex).
    virtual DWORD Lock();
    // Releases one level: TRUE, or FALSE (not the owner); 0 without a mutex.
    virtual BOOL Unlock();
    bool HasHandle() const { return handle_ != nullptr; }

  protected:
    HANDLE handle_ = nullptr;
};

class COSA_Mutex : public COSA_MutexBase {
  public:
    // An unnamed mutex of this process.
    COSA_Mutex();
    ~COSA_Mutex() override;

    DWORD Lock() override;
    // Releases one level this object took; FALSE when it holds none.
    BOOL Unlock() override;
    // Waits at most "timeout_ms": 0 or 128 (taken), 258, or 4294967295.
    virtual DWORD Lock(DWORD timeout_ms);

  private:
    std::atomic<unsigned> held_{0};  // levels taken and not yet released (by the owner)
};

class COSA_MutexGuard {
  public:
    // With "acquire_now" the guard takes "lock" at once.
    COSA_MutexGuard(COSA_Mutex* lock, DWORD timeout_ms, bool acquire_now);
    virtual ~COSA_MutexGuard();
    COSA_MutexGuard(const COSA_MutexGuard&) = delete;
    COSA_MutexGuard& operator=(const COSA_MutexGuard&) = delete;

    // Takes the guard's lock (or adopts "lock" when it has none) within
    // "timeout_ms"; the wait's result (0 or 128: held).
    virtual DWORD Acquire(COSA_Mutex* lock, DWORD timeout_ms);
    // Releases when held.
    virtual void Release();
    bool Held() const { return held_; }

  private:
    COSA_Mutex* lock_;
    bool held_ = false;
};
