#include "platform/win/wrappers.h"

namespace Wrappers {
namespace {

// Raises the class of "Owner" that stands for a wait result other than success.
template <typename Owner>
void RaiseForWait(DWORD result, HANDLE mutex) {
    switch (result) {
        case WAIT_OBJECT_0:
            return;
        case WAIT_ABANDONED:
            // The wait handed the mutex over: give it up before reporting.
            ReleaseMutex(mutex);
            throw typename Owner::WaitAbandonedError();
        case WAIT_TIMEOUT:
            throw typename Owner::WaitTimeoutError();
        case WAIT_FAILED:
            throw typename Owner::WaitFailedError();
        default:
            return;  // any other answer means the mutex is owned
    }
}

}  // namespace

CHANDLE::CHANDLE(HANDLE handle) : handle_(handle) {
    if (handle_ == nullptr) throw InitError();
}

CHANDLE::~CHANDLE() {
    close();
}

void CHANDLE::close() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
}

CreateAndWaitMutex::CreateAndWaitMutex(const char16_t* name, DWORD timeout_ms)
    : handle_(CreateMutexW(nullptr, FALSE, name)) {
    DWORD result = WaitForSingleObject(handle_.get(), timeout_ms);
    try {
        RaiseForWait<CreateAndWaitMutex>(result, handle_.get());
    } catch (...) {
        handle_.close();
        throw;
    }
}

CreateAndWaitMutex::~CreateAndWaitMutex() {
    ReleaseMutex(handle_.get());
    // handle_ closes itself, whatever the release said.
}

WaitMutex::WaitMutex(HANDLE mutex) : mutex_(mutex) {
    if (mutex_ == nullptr) throw InitError();
    RaiseForWait<WaitMutex>(WaitForSingleObject(mutex_, INFINITE), mutex_);
}

WaitMutex::~WaitMutex() {
    ReleaseMutex(mutex_);
}

}  // namespace Wrappers
