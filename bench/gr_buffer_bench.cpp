// The user replication buffer and its timer with 10 and 10,000 keys: buffer
// Add (a replacement), Get and Delete (then the key stored again), and the
// timer's start and expiry of a key while 10 or 10,000 other timers run. Each
// figure is the mean cost of one operation; the two sizes should cost about
// the same. Run: build/bin/gr_buffer_bench [operations].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/transfer/gr/core/gr_timer.h"
#include "messaging/transfer/gr/core/qxmta_gr_buffer.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::transfer::gr::BufferTesting;
using qx::transfer::gr::Timer;

struct Elem : UserReplicationBufferElem {
    Elem(KeyBuf k, std::uint64_t t) : key(std::move(k)), time(t) {}
    QXmta_tStatus AddToDB(std::uint32_t) override { return 0; }
    KeyBuf GetKey() override { return key; }
    std::u16string GetName() override { return u"QUORVANEUSER"; }
    std::uint64_t GetTime() override { return time; }
    KeyBuf key;
    std::uint64_t time;
};

KeyBuf Key(int i) {
    std::string m = std::to_string(100000 + i);
    return {u"1", std::u16string(m.begin(), m.end())};
}

double NsPer(Clock::time_point start, int ops) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / ops;
}

bool WaitFor(const std::function<bool()>& done) {
    auto until = Clock::now() + std::chrono::seconds(120);
    while (!done())
        if (Clock::now() > until) return false;
    return true;
}

struct Figures {
    double add, get, del, start, expire;
};

bool Measure(int keys, int ops, Figures* f) {
    UserReplicationBuffer* b = UserReplicationBuffer::Instance();
    if (b == nullptr) return false;
    Timer* timer = BufferTesting::TimerOf(b);
    std::uint64_t t = 1;
    for (int i = 0; i < keys; ++i) b->Add(std::make_shared<Elem>(Key(i), t));
    if (!WaitFor([&] { return timer->started() == static_cast<std::uint64_t>(keys); })) return false;
    auto start = Clock::now();
    for (int i = 0; i < ops; ++i) b->Add(std::make_shared<Elem>(Key(i % keys), ++t));
    f->add = NsPer(start, ops);
    start = Clock::now();
    std::size_t got = 0;
    for (int i = 0; i < ops; ++i) got += b->Get(Key((i * 7919) % keys)).size();
    f->get = NsPer(start, ops);
    if (got != static_cast<std::size_t>(ops)) return false;
    // Delete a key and store it again: one stop and one start of its timer.
    // The clock runs until the thread has served every request.
    auto drained = [&] {
        auto s = timer->ListSizes();
        return s.adds == 0 && s.dels == 0;
    };
    start = Clock::now();
    for (int i = 0; i < ops; ++i) {
        b->Delete(Key(i % keys));
        b->Add(std::make_shared<Elem>(Key(i % keys), ++t));
    }
    if (!WaitFor(drained)) return false;
    f->del = NsPer(start, ops);
    // Starting timers for new keys beside the running ones, until the thread has them all.
    if (timer->ListSizes().timers != static_cast<std::size_t>(keys)) return false;
    start = Clock::now();
    for (int i = 0; i < ops; ++i) b->Add(std::make_shared<Elem>(Key(keys + i), t));
    if (!WaitFor(drained)) return false;
    f->start = NsPer(start, ops);
    if (timer->ListSizes().timers != static_cast<std::size_t>(keys + ops)) return false;
    // Their expiry as the deadline heap hands it over (a WM_TIMER of each
    // id), each dropping its key from the buffer.
    // The new keys' timers have the highest ids: the last "ops" started.
    std::uint64_t last = timer->started();
    std::uint64_t expired = timer->expired();
    start = Clock::now();
    for (int i = 0; i < ops; ++i) timer->PostForTesting(qx::transfer::gr::kWmTimer, last - ops + 1 + i);
    if (!WaitFor([&] { return timer->expired() == expired + ops; })) return false;
    f->expire = NsPer(start, ops);
    for (int i = 0; i < ops; ++i)
        if (!b->Get(Key(keys + i)).empty()) return false;
    b->FreeInstance();
    b->Destroy();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int ops = argc > 1 ? std::atoi(argv[1]) : 20000;
    qx::testing::TempRoot root;
    std::printf("%-8s %12s %12s %12s %14s %14s   (ns per operation)\n", "keys", "Add", "Get", "Delete+Add",
                "timer start", "timer expiry");
    Figures small{}, large{};
    for (auto [keys, out] : {std::pair{10, &small}, std::pair{10000, &large}}) {
        if (!Measure(keys, ops, out)) {
            std::fprintf(stderr, "gr_buffer_bench: the run with %d keys failed\n", keys);
            return 1;
        }
        std::printf("%-8d %12.0f %12.0f %12.0f %14.0f %14.0f\n", keys, out->add, out->get, out->del,
                    out->start, out->expire);
    }
    std::printf("ratio    %12.2f %12.2f %12.2f %14.2f %14.2f   (10,000 keys / 10 keys)\n",
                large.add / small.add, large.get / small.get, large.del / small.del,
                large.start / small.start, large.expire / small.expire);
    return 0;
}
