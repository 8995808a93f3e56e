// Counting semaphores on POSIX semaphores.
#include "platform/osa/osa_semaphore.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>

namespace {

// "/qx." + the name with every character outside [A-Za-z0-9._-] as "_".
std::string PosixName(const char* name) {
    std::string out = "/qx.";
    // The length limit counts the four-character prefix as well, and a longer name is cut, not
    // refused. As an example, "a b/c" becomes "/qx.a_b_c".
    for (const char* p = name; *p && out.size() < kOsaSemMaxNameChars; ++p) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        out += ok ? c : '_';
    }
    return out;
}

}  // namespace

// The maximum is clamped to 0 up to kOsaSemMaxCount, so -3 becomes 0, and with 0 every Release is
// refused. Each semaphore made here starts with a count of 0, so a Wait blocks until something is
// released.
COSA_Semaphore::COSA_Semaphore(const char* name, int max_count, int mode)
    : max_count_(max_count < 0 ? 0 : (max_count > kOsaSemMaxCount ? kOsaSemMaxCount : max_count)) {
    if (mode == kOsaSemNone) return;
    if (mode == kOsaSemCreate && (!name || !*name)) {
        if (::sem_init(&local_, 0, 0) == 0) sem_ = &local_;
    } else if (name && *name && (mode == kOsaSemCreate || mode == kOsaSemOpen)) {
        name_ = PosixName(name);
        named_ = true;
        if (mode == kOsaSemCreate) {
            // O_EXCL makes creation fail when the name is taken, which ends in the throw below
            // instead of sharing an existing semaphore.
            sem_t* s = ::sem_open(name_.c_str(), O_CREAT | O_EXCL, 0600, 0);
            if (s != SEM_FAILED) {
                sem_ = s;
                creator_ = true;
            }
        } else {
            sem_t* s = ::sem_open(name_.c_str(), 0);
            if (s != SEM_FAILED) sem_ = s;
        }
    }
    if (!sem_) throw -1;
}

COSA_Semaphore::~COSA_Semaphore() {
    if (!sem_) return;
    if (named_) {
        ::sem_close(sem_);
        // Only the creator removes the name. Others that have it open keep a working semaphore
        // until they close it.
        if (creator_) ::sem_unlink(name_.c_str());
    } else {
        ::sem_destroy(&local_);
    }
}

long COSA_Semaphore::Wait(unsigned long timeout_ms) {
    if (!sem_) return -1;
    int rc;
    if (timeout_ms == 0xFFFFFFFFul) {
        do rc = ::sem_wait(sem_);
        while (rc != 0 && errno == EINTR);
    } else {
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        // sem_timedwait needs an absolute time on the realtime clock with nanoseconds below one
        // second. Waiting 2500 ms from 10.7 s gives 12 s and 1200000000 ns, which the carry turns
        // into 13 s and 200000000 ns.
        deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
        deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // A signal restarts the wait against the same deadline, so interruptions do not lengthen
        // it.
        do rc = ::sem_timedwait(sem_, &deadline);
        while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno == ETIMEDOUT) return 258;
    }
    return rc == 0 ? 0 : -1;
}

bool COSA_Semaphore::Release(long count, long* previous) {
    if (!sem_ || count < 1) return false;
    // Held from the read to the last post, so two releases through this object cannot both pass
    // the limit test on the same count. With a maximum of 5 and a count of 3, releasing 2 succeeds
    // and reports 3, while releasing 3 is refused with nothing posted.
    std::lock_guard<std::mutex> lock(release_mu_);
    int value = 0;
    if (::sem_getvalue(sem_, &value) != 0) return false;
    if (value < 0) value = 0;
    if (value + count > max_count_) return false;
    for (long i = 0; i < count; ++i)
        if (::sem_post(sem_) != 0) return false;
    if (previous) *previous = value;
    return true;
}

COSA_SemaphoreLock::COSA_SemaphoreLock(COSA_Semaphore* sem, bool lock_now) : sem_(sem) {
    if (lock_now) Lock();
}

COSA_SemaphoreLock::~COSA_SemaphoreLock() {
    Unlock(false);
}

void COSA_SemaphoreLock::Lock(COSA_Semaphore* sem) {
    if (!sem_) sem_ = sem;
    // A lock already marked as held does not wait again, so it never takes a second unit that
    // Unlock would not give back.
    if (!sem_ || locked_) return;
    (void)sem_->Wait();
    locked_ = true;
}

void COSA_SemaphoreLock::Unlock(bool forget) {
    if (locked_) {
        if (sem_) sem_->Release();
        locked_ = false;
    }
    // Dropping the pointer lets a later Lock adopt another semaphore, which it does only when none
    // is set.
    if (forget) sem_ = nullptr;
}
