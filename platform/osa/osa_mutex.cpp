/*
 * Builds a recursive, optionally named mutex on the Windows-style handle calls, in three layers.
 * The base owns the handle, the derived class counts the levels taken through it, and the guard
 * ties one level to a scope. Waits pass down from guard to mutex to WaitForSingleObject, and both
 * a normal and an abandoned result count as taken. The count lets an unlock without a lock be
 * refused before the handle is touched.
 */
#include "platform/osa/osa_mutex.h"

#include <cstdio>

namespace {

// The source line the creation failure prints, as the callers' logs show it.
constexpr int kCreateFailureLine = 261;

}  // namespace

COSA_MutexBase::COSA_MutexBase(const char16_t* name, int mode) {
    if (mode == kOsaMutexNone) return;
    if (mode == kOsaMutexCreate) {
        handle_ = CreateMutexW(nullptr, FALSE, name);
        if (handle_ == nullptr) {
            std::printf("COSA_Mutex::COSA_Mutex(4) Error '%d' creating mutex at line %d\n.",
                        static_cast<int>(GetLastError()), kCreateFailureLine);
            std::fflush(stdout);
        }
    } else if (mode == kOsaMutexOpen && name != nullptr) {
        handle_ = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
    }
    // Also reached by an open without a name and by an unknown mode. The destructor does not run
    // after this throw, but there is no handle to close.
    if (handle_ == nullptr) throw -1;
}

COSA_MutexBase::~COSA_MutexBase() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

DWORD COSA_MutexBase::Lock() {
    return handle_ == nullptr ? WAIT_FAILED : WaitForSingleObject(handle_, INFINITE);
}

BOOL COSA_MutexBase::Unlock() {
    return handle_ == nullptr ? FALSE : ReleaseMutex(handle_);
}

COSA_Mutex::COSA_Mutex() : COSA_MutexBase(nullptr, kOsaMutexCreate) {}

COSA_Mutex::~COSA_Mutex() {
    // Levels still held go with the handle: release them first, as the owner's
    // record lives in the mapping.
    while (held_ > 0 && COSA_MutexBase::Unlock()) --held_;
}

DWORD COSA_Mutex::Lock() {
    return Lock(INFINITE);
}

DWORD COSA_Mutex::Lock(DWORD timeout_ms) {
    if (handle_ == nullptr) return WAIT_FAILED;
    const DWORD r = WaitForSingleObject(handle_, timeout_ms);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ++held_;
    return r;
}

BOOL COSA_Mutex::Unlock() {
    if (held_ == 0) return FALSE;
    if (!COSA_MutexBase::Unlock()) return FALSE;  // another thread's call: it stays held
    // The mutex is already free here, so the next owner may be adding its level at the same
    // moment. The count is atomic for that reason: 1 can go to 2 and back to 1 without losing
    // either change.
    --held_;
    return TRUE;
}

COSA_MutexGuard::COSA_MutexGuard(COSA_Mutex* lock, DWORD timeout_ms, bool acquire_now) : lock_(lock) {
    // The result is dropped, so the creator must ask Held() whether the wait succeeded.
    if (acquire_now) Acquire(nullptr, timeout_ms);
}

COSA_MutexGuard::~COSA_MutexGuard() {
    Release();
}

DWORD COSA_MutexGuard::Acquire(COSA_Mutex* lock, DWORD timeout_ms) {
    if (lock_ == nullptr) lock_ = lock;
    if (lock_ == nullptr) return WAIT_FAILED;
    const DWORD r = lock_->Lock(timeout_ms);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) held_ = true;
    return r;
}

void COSA_MutexGuard::Release() {
    if (!held_) return;
    lock_->Unlock();
    held_ = false;
}
