// The directory's shared data in named shared memory, opened on first use and
// kept for the life of the process (reopened in a forked child or a new root).
#include "platform/shareddata/qxldpshareddata.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/root.h"
#include "platform/win/shared_memory.h"

namespace {

constexpr std::uint32_t kLayoutVersion =
    1;  // layout of SharedDirectoryData. DO NOT CHANGE without a new version.
constexpr const char* kObjectName = "qxldpshareddata";
constexpr int kActionKinds = 3;

struct SharedDirectoryData {
    std::uint32_t suffix_set;
    char suffix[kMaxLdapSuffixBytes];
    struct {
        std::uint32_t prevented;
        std::uint64_t error;
    } actions[kActionKinds + 1];  // indexed by kind 1..3
};

std::mutex g_mu;
std::unique_ptr<qx::win::SharedMemory> g_shm;
std::string g_root;
pid_t g_pid = 0;
bool g_warned = false;

// Returns the shared data with its lock held, or null (traced once).
SharedDirectoryData* Acquire(std::unique_lock<std::mutex>& lk) {
    lk = std::unique_lock(g_mu);
    std::string root = qx::RootDir().string();
    if (g_shm && (g_pid != ::getpid() || g_root != root)) {
        // A forked child's copy belongs to the parent's attachment: drop it
        // without detaching; another root's data is detached normally.
        if (g_pid != ::getpid()) {
            (void)g_shm.release();
        } else {
            g_shm.reset();
        }
    }
    if (!g_shm) {
        auto shm = qx::win::SharedMemory::Open(kObjectName, kLayoutVersion, sizeof(SharedDirectoryData));
        if (!shm.ok()) {
            if (!g_warned) {
                std::fprintf(stderr, "qxldpshareddata: %s\n", shm.status().ToString().c_str());
                g_warned = true;
            }
            return nullptr;
        }
        g_shm = std::move(shm.value());
        g_root = root;
        g_pid = ::getpid();
    }
    g_shm->Lock();
    return static_cast<SharedDirectoryData*>(g_shm->payload());
}

void Release() {
    g_shm->Unlock();
}

}  // namespace

bool IsLdapSuffixInitialized() {
    std::unique_lock<std::mutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return false;
    bool set = d->suffix_set != 0;
    Release();
    return set;
}

int SetLdapSuffix(const char* suffix) {
    if (!suffix) return 1;
    std::size_t n = std::strlen(suffix);
    if (n >= kMaxLdapSuffixBytes) return 1;
    std::unique_lock<std::mutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return 2;
    std::memcpy(d->suffix, suffix, n);
    std::memset(d->suffix + n, 0, kMaxLdapSuffixBytes - n);
    d->suffix_set = 1;
    Release();
    return 0;
}

char* GetLdapSuffix(char** suffix) {
    if (!suffix) return nullptr;
    if (*suffix) return *suffix;
    char copy[kMaxLdapSuffixBytes] = {};
    {
        std::unique_lock<std::mutex> lk;
        SharedDirectoryData* d = Acquire(lk);
        if (d) {
            std::memcpy(copy, d->suffix, kMaxLdapSuffixBytes);
            Release();
        }
    }
    copy[kMaxLdapSuffixBytes - 1] = 0;  // whatever another process left, we read a terminated text
    *suffix = ::strdup(copy);
    return *suffix;
}

void SetPreventLdapAction(bool prevent, int kind, unsigned long error) {
    if (kind < 1 || kind > kActionKinds) return;
    std::unique_lock<std::mutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return;
    d->actions[kind].prevented = prevent ? 1 : 0;
    d->actions[kind].error = prevent ? error : 0;
    Release();
}

bool IsLdapActionPrevented(int kind, unsigned long* error) {
    if (kind < 1 || kind > kActionKinds) return false;
    std::unique_lock<std::mutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return false;
    bool prevented = d->actions[kind].prevented != 0;
    unsigned long code = static_cast<unsigned long>(d->actions[kind].error);
    Release();
    if (prevented && error) *error = code;
    return prevented;
}
