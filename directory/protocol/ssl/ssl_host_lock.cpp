#include "directory/protocol/ssl/ssl_host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "platform/base/root.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Longer names keep this much and a digest of the rest, within NAME_MAX.
constexpr std::size_t kKeptNameChars = 200;

// A lock name becomes one file name: nothing in it may climb out of run/.
std::string FileNameFor(const std::string& full_name) {
    std::string name = full_name.substr(0, kSslLockNameChars);
    std::string out;
    if (name.size() > kKeptNameChars) {
        char digest[24];
        std::snprintf(digest, sizeof digest, "-%016zx", std::hash<std::string>{}(name));
        name = name.substr(0, kKeptNameChars) + digest;
    }
    for (char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || (c == '.' && !out.empty());
        out += plain ? c : '_';
    }
    return out + ".lock";
}

}  // namespace

SslNamedEvent::SslNamedEvent(const std::string& name, int mode) {
    if (mode < 1 || mode > 3) return;
    if (mode != 2 && !qx::EnsureRootSubdir("run")) return;
    path_ = (qx::RootPath("run") / FileNameFor(name)).string();
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    if (mode == 1) flags |= O_CREAT | O_EXCL;
    if (mode == 3) flags |= O_CREAT;
    fd_ = ::open(path_.c_str(), flags, 0600);
    if (fd_ < 0) tracer(65535, 0, "SSL host lock %s: open failed errno %d\n", path_.c_str(), errno);
}

SslNamedEvent::~SslNamedEvent() {
    if (held_) Signal();
    if (fd_ >= 0) ::close(fd_);
}

bool SslNamedEvent::Wait() {
    if (fd_ < 0) return false;
    in_process_.lock();
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        in_process_.unlock();
        return false;
    }
    held_ = true;
    return true;
}

bool SslNamedEvent::Signal() {
    if (fd_ < 0 || !held_) return false;
    held_ = false;
    bool ok = ::flock(fd_, LOCK_UN) == 0;
    in_process_.unlock();
    return ok;
}

SslHostLock::SslHostLock(const std::string& name, SslLockCallback lock_cb, SslLockCallback unlock_cb)
    : event(new SslNamedEvent(name, 3)), on_lock(lock_cb), on_unlock(unlock_cb) {}

SslHostLock::~SslHostLock() {
    delete event;
}

void SslHostLock::Interpret(int result) {
    if (result > 0) {
        changed = 1;
    } else if (result == 0) {
        failed = 0;
        changed = 0;
    } else {
        failed = 1;
    }
}

void SslHostLock::Lock() {
    if (event == nullptr || !event->Wait()) {
        failed = 1;
        return;
    }
    Interpret(on_lock != nullptr ? on_lock(value) : 0);
}

void SslHostLock::Unlock() {
    if (!failed) Interpret(on_unlock != nullptr ? on_unlock(value) : 0);
    if (event != nullptr) event->Signal();
}
