// The host-wide lock around certificate manager runs, so that at most one
// process of the host checks or reloads certificates at a time.
//
// SslNamedEvent stands for the auto-reset event of that name, signalled at
// creation: on Linux it is a lock file "run/<name>.lock" of the root held with
// flock(2). Waiting takes the lock, signalling releases it, and a process that
// dies while it holds it releases it too, so no crash can block the host's
// certificate runs for good.
//
// Thread-safety: one SslHostLock may be used by several threads; its lock
// serialises them (an in-process mutex before the file lock). Ownership: the
// host lock owns its event; clAutoLock and clAutoLock2 borrow their object,
// which must outlive them.
#pragma once

#include <mutex>
#include <string>

#include "platform/win/critical_section.h"

// Named limit: lock names are cut to this many characters.
inline constexpr std::size_t kSslLockNameChars = 260;

class SslNamedEvent {
  public:
    // Opening modes: 0 no event, 1 create (an existing one is a failure), 2 open
    // an existing one, 3 create or open.
    SslNamedEvent(const std::string& name, int mode);
    virtual ~SslNamedEvent();
    SslNamedEvent(const SslNamedEvent&) = delete;
    SslNamedEvent& operator=(const SslNamedEvent&) = delete;

    // Whether the event exists (was created or opened).
    bool valid() const { return fd_ >= 0; }
    // Returns true once this thread owns the event (no time limit).
    virtual bool Wait();
    // Gives the event back. Returns true on success.
    virtual bool Signal();
    // The lock file's path ("" when none).
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
    std::mutex in_process_;  // flock alone does not exclude threads sharing fd_
    bool held_ = false;
};

// Callback of the host lock: value -> result (> 0 changed, 0 fine, < 0 failed).
typedef int (*SslLockCallback)(int value);

struct SslHostLock {
    int failed = 0;
    int changed = 0;
    int value = 0;
    SslNamedEvent* event = nullptr;  // owned
    SslLockCallback on_lock = nullptr;
    SslLockCallback on_unlock = nullptr;

    // Opens the event "name" in mode 3. REQUIRES: callbacks may be none.
    SslHostLock(const std::string& name, SslLockCallback lock_cb, SslLockCallback unlock_cb);
    virtual ~SslHostLock();
    SslHostLock(const SslHostLock&) = delete;
    SslHostLock& operator=(const SslHostLock&) = delete;

    // Waits for the event, then asks the on-lock callback with "value". A
    // failed wait sets the failed flag.
    virtual void Lock();
    // Asks the on-unlock callback with "value" (skipped while failed), then
    // signals the event.
    virtual void Unlock();

  private:
    void Interpret(int result);
};

// Scoped lock over any object with Lock() and Unlock().
template <typename Lockable>
class AutoLockOver {
  public:
    AutoLockOver(Lockable* object, bool lock_now) : object_(object) {
        if (lock_now) lock(nullptr);
    }
    virtual ~AutoLockOver() { unlock(false); }
    AutoLockOver(const AutoLockOver&) = delete;
    AutoLockOver& operator=(const AutoLockOver&) = delete;

    // Takes "object" when none is held, then locks it unless locked already.
    virtual void lock(Lockable* object) {
        if (object_ == nullptr) object_ = object;
        if (object_ != nullptr && !locked_) {
            object_->Lock();
            locked_ = true;
        }
    }
    // Unlocks when locked; forgets the object when "forget".
    virtual void unlock(bool forget) {
        if (object_ != nullptr && locked_) object_->Unlock();
        locked_ = false;
        if (forget) object_ = nullptr;
    }

  private:
    bool locked_ = false;
    Lockable* object_;
};

// Over an SslHostLock, and over the layer's critical section.
class clAutoLock : public AutoLockOver<SslHostLock> {
  public:
    using AutoLockOver::AutoLockOver;
};
class clAutoLock2 : public AutoLockOver<CQXCriticalSection> {
  public:
    using AutoLockOver::AutoLockOver;
};
