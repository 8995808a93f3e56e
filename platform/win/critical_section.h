// CQXCriticalSection: a recursive lock with a usable flag (the SSL layer's
// start-up and shutdown, the mailbox volume survey). Lock and Unlock do nothing
// once the object is being destroyed (flag clear).
//
// Thread-safety: Lock and Unlock may be called from any thread; the owner
// re-enters freely. Ownership: plain object, not copyable.
#pragma once

#include <mutex>

class CQXCriticalSection {
  public:
    CQXCriticalSection() : usable_(true) {}
    virtual ~CQXCriticalSection() { usable_ = false; }
    CQXCriticalSection(const CQXCriticalSection&) = delete;
    CQXCriticalSection& operator=(const CQXCriticalSection&) = delete;

    virtual void Lock() {
        if (usable_) mu_.lock();
    }
    virtual void Unlock() {
        if (usable_) mu_.unlock();
    }

  private:
    std::recursive_mutex mu_;
    bool usable_;
};
