// The directory's shared data in named shared memory, opened on first use and
// kept for the life of the process (reopened in a forked child or a new root).
#include "directory/shareddata/qxldpshareddata.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/adaptive_mutex.h"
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
    std::int32_t next_ctxt_id;
    std::int32_t reserved;
    std::int64_t last_auditing_time;
    struct {
        std::uint32_t used;
        std::uint32_t reserved_mailbox;
        std::int32_t platform_type;
        std::int32_t owner_pid;
        char id[kMaxCtxtIdBytes];
    } ctxt[kMaxCtxtIds];
};

// Taken twice by every search (the suffix, the auditing time): adaptive.
qx::AdaptiveMutex g_mu;
std::unique_ptr<qx::win::SharedMemory> g_shm;  // guarded by g_mu
std::string g_root;                            // guarded by g_mu
bool g_warned = false;                         // guarded by g_mu
// The last suffix read and its generation (suffix_set counts the sets), so that
// the search road copies the suffix without the shared lock while it stays.
std::string g_suffix_copy;       // guarded by g_mu
std::uint32_t g_suffix_gen = 0;  // guarded by g_mu; 0: nothing copied

// Forks seen in this process: the child's handler counts each, so a request
// notices a forked child's inherited attachment without a getpid() call.
std::atomic<unsigned> g_forks{0};
unsigned g_attached_at_forks = 0;  // guarded by g_mu
std::once_flag g_atfork_once;

void CountFork() {
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

// Returns the shared data attached, with g_mu held through "lk" but not the
// shared lock, or null (traced once).
SharedDirectoryData* Attach(std::unique_lock<qx::AdaptiveMutex>& lk) {
    std::call_once(g_atfork_once, [] { pthread_atfork(nullptr, nullptr, CountFork); });
    lk = std::unique_lock(g_mu);
    // Every request passes here: the root is compared as the environment gives it,
    // without building a path; RootDir() is asked only for a root not seen yet (it
    // also ends a process that has none).
    const char* env_root = std::getenv("QX_ROOT");
    const bool same_root = g_shm && env_root != nullptr && g_root == env_root;
    const bool forked = g_attached_at_forks != g_forks.load(std::memory_order_relaxed);
    if (g_shm && (forked || !same_root)) {
        // A forked child's copy belongs to the parent's attachment: drop it
        // without detaching; another root's data is detached normally.
        if (forked) {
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
        g_root = qx::RootDir().string();
        g_attached_at_forks = g_forks.load(std::memory_order_relaxed);
        g_suffix_gen = 0;
    }
    return static_cast<SharedDirectoryData*>(g_shm->payload());
}

// Returns the shared data with g_mu and the shared lock held, or null.
SharedDirectoryData* Acquire(std::unique_lock<qx::AdaptiveMutex>& lk) {
    SharedDirectoryData* d = Attach(lk);
    if (d) g_shm->Lock();
    return d;
}

void Release() {
    g_shm->Unlock();
}

}  // namespace

bool IsLdapSuffixInitialized() {
    std::unique_lock<qx::AdaptiveMutex> lk;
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
    std::unique_lock<qx::AdaptiveMutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return 2;
    std::memcpy(d->suffix, suffix, n);
    std::memset(d->suffix + n, 0, kMaxLdapSuffixBytes - n);
    // A new generation, never 0 (0 is "not set"): readers with a copy of an
    // older one read the text again.
    std::uint32_t next = d->suffix_set + 1;
    __atomic_store_n(&d->suffix_set, next == 0 ? 1 : next, __ATOMIC_RELEASE);
    Release();
    return 0;
}

char* GetLdapSuffix(char** suffix) {
    if (!suffix) return nullptr;
    if (*suffix) return *suffix;
    char copy[kMaxLdapSuffixBytes] = {};
    {
        std::unique_lock<qx::AdaptiveMutex> lk;
        SharedDirectoryData* d = Attach(lk);
        if (d) {
            const std::uint32_t gen = __atomic_load_n(&d->suffix_set, __ATOMIC_ACQUIRE);
            if (gen != 0 && gen == g_suffix_gen) {
                std::memcpy(copy, g_suffix_copy.c_str(), g_suffix_copy.size() + 1);
            } else {
                g_shm->Lock();
                std::memcpy(copy, d->suffix, kMaxLdapSuffixBytes);
                copy[kMaxLdapSuffixBytes - 1] =
                    0;  // whatever another process left, we read a terminated text
                g_suffix_gen = d->suffix_set;
                Release();
                g_suffix_copy = copy;
            }
        }
    }
    copy[kMaxLdapSuffixBytes - 1] = 0;
    *suffix = ::strdup(copy);
    return *suffix;
}

void SetPreventLdapAction(bool prevent, int kind, unsigned long error) {
    if (kind < 1 || kind > kActionKinds) return;
    std::unique_lock<qx::AdaptiveMutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return;
    d->actions[kind].prevented = prevent ? 1 : 0;
    d->actions[kind].error = prevent ? error : 0;
    Release();
}

bool IsLdapActionPrevented(int kind, unsigned long* error) {
    if (kind < 1 || kind > kActionKinds) return false;
    std::unique_lock<qx::AdaptiveMutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return false;
    bool prevented = d->actions[kind].prevented != 0;
    unsigned long code = static_cast<unsigned long>(d->actions[kind].error);
    Release();
    if (prevented && error) *error = code;
    return prevented;
}

namespace {

bool ValidId(const char* id) {
    return id && id[0] && std::strlen(id) < kMaxCtxtIdBytes;
}

// Returns the slot of "id" (0-based), or -1. REQUIRES: the shared lock.
int FindSlot(SharedDirectoryData* d, const char* id) {
    for (unsigned i = 0; i < kMaxCtxtIds; ++i) {
        if (d->ctxt[i].used && std::strncmp(d->ctxt[i].id, id, kMaxCtxtIdBytes) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

std::mutex g_local_mu;
pid_t g_local_pid = 0;
int g_local_id = 0;

}  // namespace

int GenerateCtxtID() {
    std::unique_lock<qx::AdaptiveMutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return 0;
    if (d->next_ctxt_id <= 0 || d->next_ctxt_id == INT32_MAX) d->next_ctxt_id = 1;
    int id = d->next_ctxt_id++;
    Release();
    return id;
}

int AddCtxtID(const char* id, bool reserved_mailbox, int platform_type) {
    if (!ValidId(id)) return 0;
    std::unique_lock<qx::AdaptiveMutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return 0;
    int slot = FindSlot(d, id);
    if (slot < 0) {
        for (unsigned i = 0; i < kMaxCtxtIds; ++i) {
            if (!d->ctxt[i].used) {
                slot = static_cast<int>(i);
                break;
            }
        }
    }
    if (slot >= 0) {
        auto& s = d->ctxt[slot];
        s.used = 1;
        s.reserved_mailbox = reserved_mailbox ? 1 : 0;
        s.platform_type = platform_type;
        s.owner_pid = static_cast<std::int32_t>(::getpid());
        std::memset(s.id, 0, kMaxCtxtIdBytes);
        std::memcpy(s.id, id, std::strlen(id));
    }
    Release();
    return slot + 1;
}

bool GetCtxtID(const char* id) {
    if (!ValidId(id)) return false;
    std::unique_lock<qx::AdaptiveMutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return false;
    bool found = FindSlot(d, id) >= 0;
    Release();
    return found;
}

void DeleteCtxtID(const char* id) {
    if (!ValidId(id)) return;
    std::unique_lock<qx::AdaptiveMutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return;
    int slot = FindSlot(d, id);
    if (slot >= 0) std::memset(&d->ctxt[slot], 0, sizeof d->ctxt[slot]);
    Release();
}

time_t GetCtxtLastAuditingTime() {
    // Read on every request: one aligned atomic load needs no shared lock.
    std::unique_lock<qx::AdaptiveMutex> lk;
    SharedDirectoryData* d = Attach(lk);
    if (!d) return 0;
    return static_cast<time_t>(__atomic_load_n(&d->last_auditing_time, __ATOMIC_ACQUIRE));
}

void SetCtxtLastAuditingTime(time_t when) {
    std::unique_lock<qx::AdaptiveMutex> lk;
    SharedDirectoryData* d = Acquire(lk);
    if (!d) return;
    __atomic_store_n(&d->last_auditing_time, static_cast<std::int64_t>(when), __ATOMIC_RELEASE);
    Release();
}

int& GetLocalClientCtxtID() {
    std::lock_guard lk(g_local_mu);
    // A forked child is another process: it gets a master id of its own.
    if (g_local_pid != ::getpid() || g_local_id == 0) {
        g_local_id = GenerateCtxtID();
        g_local_pid = ::getpid();
    }
    return g_local_id;
}
