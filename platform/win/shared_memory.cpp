// Named shared memory on shm_open/mmap with a checked header, a robust
// process-shared mutex and a table of attached processes.
#include "platform/win/shared_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/fatal.h"
#include "platform/base/root.h"
#include "platform/win/process_start.h"

namespace qx::win {
namespace {

constexpr std::uint32_t kMagic = 0x51584d32;  // "QXM2": layout of Header below. DO NOT CHANGE.
constexpr std::size_t kPayloadAlign = 64;
// How long an opener waits for a creator that is still filling the header.
constexpr int kInitWaitMs = 2000;
// Tries of an open that keeps meeting an object whose last user just left;
// after the first few each waits a millisecond, so that a busy machine's
// descheduled detacher finishes instead of the opener spinning out its tries.
constexpr int kMaxOpenAttempts = 1000;
constexpr int kOpenAttemptsBeforeWaiting = 10;

// An attached process: its pid and the start time the kernel gives it (clock
// ticks since boot), which together name it for good: a later process that
// gets the same pid has another start time.
struct Attach {
    std::int32_t pid;
    std::uint32_t count;
    std::uint64_t start;
};

struct Header {
    std::atomic<std::uint32_t> magic;  // stored last by the creator (release), read first (acquire)
    std::uint32_t version;
    std::uint64_t size;  // payload bytes
    pthread_mutex_t mutex;
    std::uint32_t dead;  // set under the mutex when the last process left; the name is then unlinked
    std::uint32_t attached;
    Attach attach[kMaxSharedMemoryAttach];
};

std::size_t PayloadOffset() {
    return (sizeof(Header) + kPayloadAlign - 1) / kPayloadAlign * kPayloadAlign;
}

std::uint64_t Fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

void LockRobust(pthread_mutex_t* mu) {
    int rc = pthread_mutex_lock(mu);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(mu);
}

std::uint64_t ProcessStart(std::int32_t pid) {
    return ProcessStartTime(pid);
}

std::uint64_t OwnStart() {
    static const std::uint64_t start = ProcessStart(static_cast<std::int32_t>(::getpid()));
    return start;
}

// Without /proc only the pid is left to judge by.
bool Alive(const Attach& a) {
    if (OwnStart() == 0) return a.pid > 0 && (::kill(a.pid, 0) == 0 || errno != ESRCH);
    return a.start != 0 && ProcessStart(a.pid) == a.start;
}

void PruneDead(Header* h) {
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < h->attached && i < kMaxSharedMemoryAttach; ++i) {
        if (Alive(h->attach[i])) h->attach[n++] = h->attach[i];
    }
    h->attached = n;
}

// Live named objects of this process, for the detach of an orderly end.
std::mutex g_live_mu;
std::set<SharedMemory*>& LiveObjects() {
    static auto* live = new std::set<SharedMemory*>;  // never destroyed: used up to _exit
    return *live;
}

void InitHeader(Header* h, std::uint32_t version, std::size_t size) {
    h->version = version;
    h->size = size;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&h->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    h->dead = 0;
    h->attached = 0;
}

// Objects of any root whose processes all died without detaching stay in
// /dev/shm; their contents would be reset by the next opener anyway. Once per
// process, the first Open removes such objects of ours that are older than
// kSweepMinAgeSec (never one that is being made), so test roots and crashed
// runs do not fill the shared-memory file system.
constexpr int kSweepMinAgeSec = 60;
std::once_flag g_sweep_once;

}  // namespace

std::size_t SweepAbandonedSharedMemory(int min_age_sec, bool only_this_root) {
    std::string prefix = "qx.";
    if (only_this_root) {
        std::string mine = SharedObjectName("x", "");
        prefix = mine.substr(1, mine.find('.', 4));  // "qx.<root hash>."
    }
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        std::string file = entry.path().filename().string();
        if (file.rfind(prefix, 0) != 0) continue;
        std::string name = "/" + file;
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0) continue;
        struct stat st;
        // The fine clock: a file's change time may be taken from it, so the
        // coarse time() can still show the second before and make the age -1.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        bool candidate = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && S_ISREG(st.st_mode) &&
                         static_cast<std::size_t>(st.st_size) >= sizeof(Header) &&
                         now.tv_sec - st.st_ctime >= min_age_sec;
        void* base = candidate ? ::mmap(nullptr, sizeof(Header), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                               : MAP_FAILED;
        ::close(fd);
        if (base == MAP_FAILED) continue;
        auto* h = static_cast<Header*>(base);
        if (h->magic.load(std::memory_order_acquire) == kMagic) {
            int rc = pthread_mutex_trylock(&h->mutex);
            if (rc == EOWNERDEAD) pthread_mutex_consistent(&h->mutex);
            if (rc == 0 || rc == EOWNERDEAD) {
                if (!h->dead) {
                    PruneDead(h);
                    if (h->attached == 0) {
                        h->dead = 1;
                        ::shm_unlink(name.c_str());
                        ++removed;
                    }
                }
                pthread_mutex_unlock(&h->mutex);
            }
        }
        ::munmap(base, sizeof(Header));
    }
    return removed;
}

std::string SharedObjectName(std::string_view kind, std::string_view fixed_name) {
    std::error_code ec;
    std::filesystem::path root =
        std::filesystem::weakly_canonical(std::filesystem::absolute(qx::RootDir(), ec), ec);
    char hash[40];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(root.string())));
    std::string name = "/qx." + std::string(hash) + "." + std::string(kind) + ".";
    for (char c : fixed_name.substr(0, 64)) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
        name.push_back(keep ? c : '_');
    }
    std::snprintf(hash, sizeof hash, ".%016llx", static_cast<unsigned long long>(Fnv1a(fixed_name)));
    return name + hash;
}

Result<std::unique_ptr<SharedMemory>> SharedMemory::Open(std::string_view fixed_name, std::uint32_t version,
                                                         std::size_t payload_size) {
    return OpenKind("shm", fixed_name, version, payload_size, false, nullptr, nullptr);
}

Result<std::unique_ptr<SharedMemory>> SharedMemory::OpenKind(std::string_view kind,
                                                             std::string_view fixed_name,
                                                             std::uint32_t version, std::size_t payload_size,
                                                             bool open_only, InitFn init, void* arg) {
    // Size 0 opens an existing object at whatever size it was made with.
    if ((payload_size == 0 && !open_only) || payload_size > kMaxSharedMemoryBytes) {
        return Status::InvalidArgument("shared memory size out of range");
    }
    const bool any_size = payload_size == 0;
    std::call_once(g_sweep_once, [] {
        SweepAbandonedSharedMemory(kSweepMinAgeSec, false);
        // A fatal end detaches as an orderly one does.
        qx::AddFatalExitHook(&DetachSharedMemoryAtExit);
    });
    std::string name = SharedObjectName(kind, fixed_name);
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        if (attempt >= kOpenAttemptsBeforeWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::size_t total = PayloadOffset() + payload_size;
        bool made = false;
        int fd = open_only ? -1 : ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            made = true;
            if (::ftruncate(fd, static_cast<off_t>(total)) != 0) {
                int err = errno;
                ::close(fd);
                ::shm_unlink(name.c_str());
                return PosixError("ftruncate " + name, err);
            }
        } else if (open_only || errno == EEXIST) {
            fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == ENOENT && open_only)
                    return Status::NotFound("no process holds " + std::string(fixed_name));
                if (errno == ENOENT) continue;  // its last user just left: try again
                return PosixError("shm_open " + name, errno);
            }
            // A creator may still be sizing it.
            struct stat st;
            int waited = 0;
            while (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) < sizeof(Header) &&
                   waited < kInitWaitMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++waited;
            }
            if (static_cast<std::size_t>(st.st_size) < sizeof(Header)) {
                ::close(fd);
                ::shm_unlink(name.c_str());  // a creator died before sizing it
                continue;
            }
            if (any_size && static_cast<std::size_t>(st.st_size) > PayloadOffset()) {
                payload_size = static_cast<std::size_t>(st.st_size) - PayloadOffset();
                total = static_cast<std::size_t>(st.st_size);
            }
            if (static_cast<std::size_t>(st.st_size) != total) {
                ::close(fd);
                return Status::Corruption("shared memory " + name + " has another size");
            }
        } else {
            return PosixError("shm_open " + name, errno);
        }
        void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        int map_err = errno;
        ::close(fd);
        if (base == MAP_FAILED) {
            if (made) ::shm_unlink(name.c_str());
            return PosixError("mmap " + name, map_err);
        }
        auto* h = static_cast<Header*>(base);
        if (made) {
            InitHeader(h, version, payload_size);
            h->magic.store(kMagic, std::memory_order_release);
        } else {
            int waited = 0;
            while (h->magic.load(std::memory_order_acquire) == 0 && waited < kInitWaitMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++waited;
            }
            std::uint32_t magic = h->magic.load(std::memory_order_acquire);
            if (magic == 0) {  // a creator died before finishing the header
                ::munmap(base, total);
                ::shm_unlink(name.c_str());
                continue;
            }
            if (magic != kMagic || h->version != version || h->size != payload_size) {
                ::munmap(base, total);
                return Status::Corruption("shared memory " + name + " has another layout or version");
            }
        }
        LockRobust(&h->mutex);
        if (h->dead) {
            pthread_mutex_unlock(&h->mutex);
            ::munmap(base, total);
            continue;
        }
        PruneDead(h);
        bool fresh = made;
        if (h->attached == 0 && !made) {
            // Left by processes that died: as good as gone.
            if (open_only) {
                h->dead = 1;
                ::shm_unlink(name.c_str());
                pthread_mutex_unlock(&h->mutex);
                ::munmap(base, total);
                return Status::NotFound("no live process holds " + std::string(fixed_name));
            }
            fresh = true;
        }
        void* payload = static_cast<char*>(base) + PayloadOffset();
        if (fresh) {
            std::memset(payload, 0, payload_size);
            if (init) init(payload, payload_size, arg);
        }
        std::int32_t me = static_cast<std::int32_t>(::getpid());
        const std::uint64_t my_start = ProcessStart(me);
        bool placed = false;
        for (std::uint32_t i = 0; i < h->attached; ++i) {
            if (h->attach[i].pid == me && h->attach[i].start == my_start) {
                ++h->attach[i].count;
                placed = true;
            }
        }
        if (!placed) {
            if (h->attached >= kMaxSharedMemoryAttach) {
                pthread_mutex_unlock(&h->mutex);
                ::munmap(base, total);
                return Status::Busy("too many processes attached to " + name);
            }
            h->attach[h->attached++] = Attach{me, 1, my_start};
        }
        pthread_mutex_unlock(&h->mutex);
        std::unique_ptr<SharedMemory> shm(new SharedMemory());
        shm->name_ = name;
        shm->base_ = base;
        shm->mapped_size_ = total;
        shm->payload_ = payload;
        shm->payload_size_ = payload_size;
        shm->created_ = fresh;
        shm->owner_pid_ = me;
        shm->owner_start_ = my_start;
        {
            std::lock_guard<std::mutex> lock(g_live_mu);
            LiveObjects().insert(shm.get());
        }
        return shm;
    }
    return Status::Busy("shared memory " + name + " keeps changing hands");
}

Result<std::unique_ptr<SharedMemory>> SharedMemory::Anonymous(std::size_t payload_size, InitFn init,
                                                              void* arg) {
    if (payload_size == 0 || payload_size > kMaxSharedMemoryBytes) {
        return Status::InvalidArgument("shared memory size out of range");
    }
    const std::size_t total = PayloadOffset() + payload_size;
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return PosixError("mmap", errno);
    auto* h = static_cast<Header*>(base);
    InitHeader(h, 0, payload_size);
    h->magic.store(kMagic, std::memory_order_release);
    void* payload = static_cast<char*>(base) + PayloadOffset();
    if (init) init(payload, payload_size, arg);
    std::unique_ptr<SharedMemory> shm(new SharedMemory());
    shm->base_ = base;
    shm->mapped_size_ = total;
    shm->payload_ = payload;
    shm->payload_size_ = payload_size;
    shm->created_ = true;
    shm->owner_pid_ = static_cast<int>(::getpid());
    return shm;
}

void SharedMemory::DetachLocked() {
    // Only the process that attached detaches: a forked child's copy just unmaps.
    if (name_.empty() || detached_ || owner_pid_ != static_cast<int>(::getpid())) return;
    detached_ = true;
    auto* h = static_cast<Header*>(base_);
    LockRobust(&h->mutex);
    for (std::uint32_t i = 0; i < h->attached; ++i) {
        if (h->attach[i].pid == owner_pid_ && h->attach[i].start == owner_start_ &&
            --h->attach[i].count == 0) {
            h->attach[i] = h->attach[--h->attached];
            break;
        }
    }
    PruneDead(h);
    if (h->attached == 0) {
        h->dead = 1;
        ::shm_unlink(name_.c_str());
    }
    pthread_mutex_unlock(&h->mutex);
}

SharedMemory::~SharedMemory() {
    {
        std::lock_guard<std::mutex> lock(g_live_mu);
        LiveObjects().erase(this);
        DetachLocked();
    }
    ::munmap(base_, mapped_size_);
}

void DetachSharedMemoryAtExit() {
    // Runs at an orderly or a fatal end while other threads may still run.
    // They hold the list's lock only for short moments; should one of them
    // never let go, the end goes on without detaching (the next start's sweep
    // then removes the objects) rather than hang.
    std::unique_lock<std::mutex> lock(g_live_mu, std::defer_lock);
    for (int i = 0; i < 200 && !lock.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!lock.owns_lock()) return;
    for (SharedMemory* shm : LiveObjects()) shm->DetachLocked();
}

void SharedMemory::RecordAttachForTest(int pid, std::uint64_t start) {
    auto* h = static_cast<Header*>(base_);
    LockRobust(&h->mutex);
    if (h->attached < kMaxSharedMemoryAttach)
        h->attach[h->attached++] = Attach{static_cast<std::int32_t>(pid), 1, start};
    pthread_mutex_unlock(&h->mutex);
}

void SharedMemory::Lock() {
    LockRobust(native_mutex());
}
void SharedMemory::Unlock() {
    pthread_mutex_unlock(native_mutex());
}
pthread_mutex_t* SharedMemory::native_mutex() const {
    return &static_cast<Header*>(base_)->mutex;
}

}  // namespace qx::win
