// Lock wrappers over the mutexes of named_mutex.h: an owning handle, a named
// mutex created (or opened) and waited for in one step, and a wait on a mutex
// handle that someone else owns. Each failure is raised as an exception of a
// class of its own, thrown by value and carrying no data; catch
// Wrappers::GenericError to treat every lock failure alike.
//
//   Wrappers::CHANDLE                             one handle, closed when destroyed
//   Wrappers::CreateAndWaitMutex(name, timeout)   owns the mutex while it lives
//   Wrappers::WaitMutex(handle)                   owns the mutex while it lives
//
// Wait results: 0x80 (abandoned: a dead owner; the wait handed the mutex over)
// raises WaitAbandonedError after giving the mutex up again, 258 (time-out)
// WaitTimeoutError, 0xFFFFFFFF WaitFailedError; CreateAndWaitMutex closes its
// handle before any of them leaves.
//
// Thread-safety: an object belongs to the thread that made it (the mutex is
// owned by that thread and must be released by it). The mutexes are recursive:
// two wrappers of one thread on one mutex keep it until both are gone.
// Ownership: CHANDLE and CreateAndWaitMutex own their handle; WaitMutex does not.
#pragma once

#include "platform/win/named_mutex.h"

namespace Wrappers {

class GenericError {
  public:
    virtual ~GenericError() = default;
};

class CHANDLE {
  public:
    class InternalError : public GenericError {};
    class InitError : public InternalError {};

    // Throws InitError for a null handle.
    explicit CHANDLE(HANDLE handle);
    ~CHANDLE();
    CHANDLE(const CHANDLE&) = delete;
    CHANDLE& operator=(const CHANDLE&) = delete;

    HANDLE get() const { return handle_; }
    // Closes the handle now (the destructor then does nothing).
    void close();

  private:
    HANDLE handle_;
};

class CreateAndWaitMutex {
  public:
    class InternalError : public GenericError {};
    class InitError : public InternalError {};
    class WaitAbandonedError : public InternalError {};
    class WaitTimeoutError : public InternalError {};
    class WaitFailedError : public InternalError {};

    // Creates or opens the mutex "name" (not initially owned) and waits up to
    // "timeout_ms" for it (INFINITE: no limit). A mutex that cannot be made
    // raises InitError (CHANDLE's); the wait's failures as above.
    CreateAndWaitMutex(const char16_t* name, DWORD timeout_ms);
    // Releases the mutex and closes the handle (closed also when the release fails).
    ~CreateAndWaitMutex();
    CreateAndWaitMutex(const CreateAndWaitMutex&) = delete;
    CreateAndWaitMutex& operator=(const CreateAndWaitMutex&) = delete;

  private:
    CHANDLE handle_;
};

class WaitMutex {
  public:
    class InternalError : public GenericError {};
    class InitError : public InternalError {};
    class WaitAbandonedError : public InternalError {};
    class WaitTimeoutError : public InternalError {};
    class WaitFailedError : public InternalError {};

    // Waits without limit for "mutex"; a null handle raises InitError.
    explicit WaitMutex(HANDLE mutex);
    // Releases the mutex; the handle stays open.
    ~WaitMutex();
    WaitMutex(const WaitMutex&) = delete;
    WaitMutex& operator=(const WaitMutex&) = delete;

  private:
    HANDLE mutex_;
};

}  // namespace Wrappers
