// Costs of the network addressing data: the read lock taken and released
// (uncontended, then by 8 reader threads in 2 processes) and a digit-tree
// lookup for trees of 1,000 to 100,000 entries.
//
//   nad_bench [ITERATIONS [MAX_ENTRIES]]   defaults 200000 and 100000
//   nad_bench --tree ENTRIES LOOKUPS       the tree lookups of one size alone
//
// Each tree line also gives the cache misses per lookup where the kernel
// counts them (perf_event_open); where it does not, run the second form under
// valgrind --tool=cachegrind --toggle-collect='FindInDecaTree*' and divide
// its D1 and LL read misses by 2 x LOOKUPS (random keys, then one key).
//
// Runs in a temporary root of its own when QX_ROOT is not set.
#include <linux/perf_event.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "address/nad/deca_tree.h"
#include "address/nad/nad_lock.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::address::NadLock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Work a reader does under the lock: this many lookups in a small tree
// (0 in the bare lock figures).
int g_work = 0;
std::vector<std::uint32_t> g_small_tree;

void ReaderWork() {
    QXadd_tDecaTree tree{reinterpret_cast<unsigned char*>(g_small_tree.data()), g_small_tree.size() * 4};
    for (int i = 0; i < g_work; ++i) {
        std::uint32_t r = 0;
        std::uint8_t ov = 0, used = 0;
        QXadd_tStatus st = 0;
        FindInDecaTree(tree, u"1234567", 0, &r, &ov, &used, &st);
    }
}

// One read lock as EnterNAD takes it (central mutex, one read mutex, central
// released), the reader's work and the release. False on a failure.
// Without the lock: the same work alone, the machine's own scaling.
bool g_no_lock = false;

bool ReadOnce(NadLock* lock) {
    if (g_no_lock) {
        ReaderWork();
        return true;
    }
    int index = 0;
    if (lock->ObjLockMutex() != 0) return false;
    const bool ok = lock->ObjLockSem(false, kQXadd_RoutineEnterRead, &index) == 0;
    lock->ObjUnLockMutex();
    if (!ok) return false;
    ReaderWork();
    return lock->ObjUnLockSem(index) == 0;
}

// Read locks per second of "threads" threads of this process, "n" each.
double ThreadRate(NadLock* lock, int threads, long n) {
    std::atomic<bool> failed{false};
    auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (long i = 0; i < n; ++i)
                if (!ReadOnce(lock)) failed = true;
        });
    for (auto& p : pool) p.join();
    if (failed) std::fprintf(stderr, "a read lock failed\n");
    return static_cast<double>(threads) * static_cast<double>(n) / Seconds(Clock::now() - start);
}

// Read locks per second of 2 processes with "per" threads each, "n" per thread.
double TwoProcessRate(int per, long n) {
    auto* go = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (go) std::atomic<int>(0);
    pid_t kid = ::fork();
    if (kid == 0) {
        std::unique_ptr<NadLock> own;
        if (NadLock::Open(&own) != 0) ::_exit(1);
        while (go->load() == 0) std::this_thread::yield();
        ThreadRate(own.get(), per, n);
        ::_exit(0);
    }
    std::unique_ptr<NadLock> lock;
    if (NadLock::Open(&lock) != 0) return 0;
    auto start = Clock::now();
    go->store(1);
    ThreadRate(lock.get(), per, n);
    int status = 0;
    ::waitpid(kid, &status, 0);
    const double rate = 2.0 * per * static_cast<double>(n) / Seconds(Clock::now() - start);
    ::munmap(go, sizeof(std::atomic<int>));
    return rate;
}

// The hardware's count of cache misses of this thread, where the kernel gives it.
class MissCounter {
  public:
    MissCounter() {
        perf_event_attr a;
        std::memset(&a, 0, sizeof a);
        a.size = sizeof a;
        a.type = PERF_TYPE_HARDWARE;
        a.config = PERF_COUNT_HW_CACHE_MISSES;
        a.disabled = 1;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    }
    ~MissCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool available() const { return fd_ >= 0; }
    void Start() {
        if (fd_ < 0) return;
        ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    // Misses since Start; 0 without a counter.
    std::uint64_t Stop() {
        if (fd_ < 0) return 0;
        ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        std::uint64_t n = 0;
        return ::read(fd_, &n, sizeof n) == static_cast<ssize_t>(sizeof n) ? n : 0;
    }

  private:
    int fd_ = -1;
};

void TreeLookups(std::uint32_t entries, long lookups) {
    std::mt19937_64 rng(entries);
    std::set<std::u16string> keys;
    while (keys.size() < entries) {
        std::u16string s(7, u'0');
        for (auto& c : s) c = static_cast<char16_t>(u'0' + rng() % 10);
        keys.insert(s);
    }
    std::uint32_t rows = 0;
    ComputeTreeRows(entries, 7ull * entries, &rows);
    std::vector<std::uint32_t> words((QXadd_TreeBytes(rows) + 3) / 4, 0);
    QXadd_tDecaTree tree{reinterpret_cast<unsigned char*>(words.data()), words.size() * 4};
    QXadd_InitDecaTree(tree, 1, rows);
    std::vector<std::u16string> order(keys.begin(), keys.end());
    std::uint32_t rec = 0;
    for (const auto& k : order) {
        QXadd_tStatus st = 0;
        AddToDecaTree(tree, k.c_str(), false, ++rec, 0, &st);
    }
    std::shuffle(order.begin(), order.end(), rng);
    std::uint64_t found = 0;
    MissCounter misses;
    misses.Start();
    auto start = Clock::now();
    for (long i = 0; i < lookups; ++i) {
        std::uint32_t r = 0;
        std::uint8_t ov = 0, used = 0;
        QXadd_tStatus st = 0;
        FindInDecaTree(tree, order[static_cast<std::size_t>(i) % order.size()].c_str(), 0, &r, &ov, &used,
                       &st);
        found += r != 0;
    }
    const double ns = Seconds(Clock::now() - start) * 1e9 / static_cast<double>(lookups);
    const double random_misses = static_cast<double>(misses.Stop()) / static_cast<double>(lookups);
    // The same key again and again: its rows stay in the cache.
    misses.Start();
    start = Clock::now();
    for (long i = 0; i < lookups; ++i) {
        std::uint32_t r = 0;
        std::uint8_t ov = 0, used = 0;
        QXadd_tStatus st = 0;
        FindInDecaTree(tree, order[0].c_str(), 0, &r, &ov, &used, &st);
        found += r != 0;
    }
    const double hot = Seconds(Clock::now() - start) * 1e9 / static_cast<double>(lookups);
    const double hot_misses = static_cast<double>(misses.Stop()) / static_cast<double>(lookups);
    std::printf(
        "FindInDecaTree, %6u entries (%6u rows, %4.1f MB): %6.1f ns per lookup of random keys, %5.1f ns "
        "of one key (%llu of %ld found)",
        entries, rows, static_cast<double>(QXadd_TreeBytes(rows)) / 1e6, ns, hot,
        static_cast<unsigned long long>(found), 2 * lookups);
    if (misses.available())
        std::printf("; cache misses per lookup %.2f random, %.2f one key\n", random_misses, hot_misses);
    else
        std::printf("; no cache-miss counter here (see the header for cachegrind)\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--tree") == 0) {
        TreeLookups(static_cast<std::uint32_t>(std::atol(argv[2])), std::atol(argv[3]));
        return 0;
    }
    const long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
    const std::uint32_t max_entries = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 100000;
    if (std::getenv("QX_ROOT") == nullptr) {
        char dir[] = "/tmp/nad_bench.XXXXXX";
        if (::mkdtemp(dir) == nullptr) return 1;
        ::setenv("QX_ROOT", dir, 1);
    }
    {
        g_small_tree.assign((QXadd_TreeBytes(8) + 3) / 4, 0);
        QXadd_tDecaTree tree{reinterpret_cast<unsigned char*>(g_small_tree.data()), g_small_tree.size() * 4};
        QXadd_InitDecaTree(tree, 1, 8);
        QXadd_tStatus st = 0;
        AddToDecaTree(tree, u"1234567", false, 1, 0, &st);
    }
    std::unique_ptr<NadLock> lock;
    if (NadLock::Open(&lock) != 0) return 1;
    for (int work : {0, 50, 500}) {
        g_work = work;
        // The longer the work, the fewer rounds (the same time in all).
        const long rounds = work >= 500 ? iterations / 10 + 1 : iterations;
        auto start = Clock::now();
        for (long i = 0; i < rounds; ++i)
            if (!ReadOnce(lock.get())) return 1;
        const double one_ns = Seconds(Clock::now() - start) * 1e9 / static_cast<double>(rounds);
        const double one = 1e9 / one_ns;
        std::printf("read lock, %3d lookups inside, release; one reader: %6.0f ns (%.0f per second)\n", work,
                    one_ns, one);
        const double eight = TwoProcessRate(4, rounds / 8 + 1);
        std::printf(
            "read lock, %3d lookups inside, release; 8 readers in 2 processes: %.0f per second "
            "(%.1f x one reader)\n",
            work, eight, eight / one);
    }
    // The same work by 8 threads in 2 processes without any lock: what this
    // machine gives at best.
    g_no_lock = true;
    const double bare = TwoProcessRate(4, iterations / 80 + 1);
    g_no_lock = false;
    std::printf(
        "no lock, %3d lookups; 8 threads in 2 processes: %.0f per second (the machine's own scaling)\n",
        g_work, bare);
    // More readers than read mutexes: some wait for one to come free.
    const double many = TwoProcessRate(12, iterations / 240 + 1);
    std::printf("read lock, %3d lookups inside, release; 24 readers in 2 processes: %.0f per second\n",
                g_work, many);
    lock.reset();
    for (std::uint32_t n = 1000; n <= max_entries; n *= 10) TreeLookups(n, iterations);
    return 0;
}
