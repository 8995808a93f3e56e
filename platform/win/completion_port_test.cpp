/*
 * Exercises the port calls against real descriptors: socket pairs, a pipe and a loopback TCP
 * connection. A test binds a descriptor, arms a read or posts a packet, then collects the outcome
 * through one wrapper that captures result, error and out values together. The earlier tests drive
 * the port from a single thread and pin down order, errors and abort rules; the later ones add
 * waiters, posters or an owner that unbinds, on several threads, and count completions. Bound
 * descriptors leave the port, by an unbind or by closing the port, before they are closed.
 */
#include "platform/win/completion_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Two connected stream sockets: "mine" is the end a test binds, "peer" plays the client. It owns
// both numbers, and a copy would close them twice, so a container has to hold it through a
// pointer.
struct Pair {
    int mine = -1;
    int peer = -1;
    // A failed socketpair leaves both ends at -1, which then shows up as a failed bind in the
    // test.
    Pair() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            mine = sv[0];
            peer = sv[1];
        }
    }
    ~Pair() {
        // A test that closes an end itself must set it to -1, or this would close a number that
        // may already belong to another descriptor.
        if (mine >= 0) ::close(mine);
        if (peer >= 0) ::close(peer);
    }
    // ASSERT_EQ leaves only this function, not the calling test, and needs it to return void.
    void Send(const std::string& s) const { ASSERT_EQ(::write(peer, s.data(), s.size()), ssize_t(s.size())); }
};

// Owns one port for the length of a test. Locals die in reverse order, so a Pair declared after
// the Port closes its sockets while the port still exists; that is why tests unbind in their body.
// A test that closes the port early sets "h" to null to prevent a second CloseHandle.
struct Port {
    HANDLE h = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 4);
    ~Port() {
        if (h) CloseHandle(h);
    }
};

// What one wait produced. The 0xDEAD values survive when the call writes nothing, which lets a
// test tell an untouched field from a delivered 0.
struct Completion {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD bytes = 0xDEAD;
    ULONG_PTR key = 0xDEAD;
    OVERLAPPED* ov = nullptr;
};

// Reads the error directly after the wait, on the same thread, before another call can replace it.
// Look at "error" only when "ok" is FALSE.
Completion Take(HANDLE port, DWORD timeout_ms) {
    Completion c;
    c.ok = GetQueuedCompletionStatus(port, &c.bytes, &c.key, &c.ov, timeout_ms);
    c.error = GetLastError();
    return c;
}

// Polls without blocking. A hang-up or error on the descriptor counts as well, since poll reports
// those even when only POLLIN is asked for.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(CompletionPort, PostedPacketsComeOutInOrderThenTheWaitTimesOut) {
    Port port;
    ASSERT_NE(port.h, nullptr);
    OVERLAPPED a{}, b{};
    ASSERT_TRUE(PostQueuedCompletionStatus(port.h, 7, 1, &a));
    ASSERT_TRUE(PostQueuedCompletionStatus(port.h, 0, 2, &b));
    ASSERT_TRUE(PostQueuedCompletionStatus(port.h, 9, 3, nullptr));

    // The second packet has 0 bytes and the third a null record, yet both must arrive as TRUE:
    // neither value on its own means that the wait came back empty.
    const struct {
        DWORD bytes;
        ULONG_PTR key;
        OVERLAPPED* ov;
    } want[] = {{7, 1, &a}, {0, 2, &b}, {9, 3, nullptr}};
    for (const auto& w : want) {
        Completion c = Take(port.h, 0);
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.bytes, w.bytes);
        EXPECT_EQ(c.key, w.key);
        EXPECT_EQ(c.ov, w.ov);
    }
    Completion none = Take(port.h, 0);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, WAIT_TIMEOUT);
    EXPECT_EQ(none.ov, nullptr);
    EXPECT_EQ(none.bytes, 0xDEADu) << "nothing is written without a completion";

    // Only the lower bound is checked, as a loaded machine may wake the thread much later than 60
    // ms.
    auto start = Clock::now();
    Completion late = Take(port.h, 60);
    EXPECT_EQ(late.error, WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));
}

TEST(CompletionPort, OneCompletionPerArmedReadAndNoneUntilReArmed) {
    Port port;
    Pair s;
    ASSERT_EQ(CreateIoCompletionPort(s.mine, port.h, 42, 0), port.h);
    char buf[4] = {};
    OVERLAPPED ov{};
    EXPECT_FALSE(ReadFile(s.mine, buf, 1, nullptr, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(Take(port.h, 30).error, WAIT_TIMEOUT) << "no data yet";

    // Three bytes arrive for a read of one: the completion takes 'a', and "bc" stays in the
    // socket.
    s.Send("abc");
    Completion c = Take(port.h, 2000);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.bytes, 1u);
    EXPECT_EQ(c.key, 42u);
    EXPECT_EQ(c.ov, &ov);
    EXPECT_EQ(buf[0], 'a');
    // The byte count is also stored in the caller's record, not just handed out by the wait.
    EXPECT_EQ(ov.InternalHigh, 1u);
    EXPECT_EQ(Take(port.h, 50).error, WAIT_TIMEOUT) << "more data waits, but the read was not re-armed";

    // The owner reads the rest itself, then arms the next one-byte read.
    ASSERT_EQ(::recv(s.mine, buf + 1, 2, 0), 2);
    // buf[0] came from the completion and buf[1] and buf[2] from recv, so together they show that
    // the port consumed exactly one byte.
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_FALSE(ReadFile(s.mine, buf, 1, nullptr, &ov));
    EXPECT_EQ(Take(port.h, 30).error, WAIT_TIMEOUT) << "drained: the new read stays pending";
    ::close(s.peer);
    s.peer = -1;
    c = Take(port.h, 2000);
    EXPECT_TRUE(c.ok) << "end of stream is a successful read of 0 bytes";
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_EQ(c.ov, &ov);
    EXPECT_TRUE(UnbindIoCompletionPort(s.mine));
}

TEST(CompletionPort, PipesWorkAndResetsReportNetnameDeleted) {
    Port port;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(CreateIoCompletionPort(p[0], port.h, 5, 0), port.h);
    char b = 0;
    OVERLAPPED ov{};
    // The result is ignored: a read that starts also returns FALSE, so the completion below is the
    // real check.
    ReadFile(p[0], &b, 1, nullptr, &ov);
    ASSERT_EQ(::write(p[1], "z", 1), 1);
    Completion c = Take(port.h, 2000);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(b, 'z');
    // The sockets opened next may get the number of this pipe end, so its binding has to go before
    // the close.
    UnbindIoCompletionPort(p[0]);
    ::close(p[0]);
    ::close(p[1]);

    // A TCP peer that closes with a zero linger resets the connection.
    int lst = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address leaves the port number 0, so the kernel picks a free one; getsockname below
    // writes it back into "addr" for the connect.
    ASSERT_EQ(::bind(lst, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(lst, 1), 0);
    ASSERT_EQ(::getsockname(lst, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    int cli = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel finishes the handshake through the listen backlog, so one thread can connect
    // first and accept afterwards.
    ASSERT_EQ(::connect(cli, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int srv = ::accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(srv, 0);
    ASSERT_EQ(CreateIoCompletionPort(srv, port.h, 6, 0), port.h);
    ReadFile(srv, &b, 1, nullptr, &ov);
    // On with a timeout of 0: close then sends a reset. An ordinary close would end the stream
    // instead, and the read would succeed with 0 bytes.
    linger lg{1, 0};
    ::setsockopt(cli, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(cli);
    c = Take(port.h, 2000);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_NETNAME_DELETED));
    EXPECT_EQ(c.ov, &ov);
    EXPECT_EQ(c.key, 6u);
    EXPECT_EQ(c.bytes, 0u);
    UnbindIoCompletionPort(srv);
    ::close(srv);
    ::close(lst);
}

TEST(CompletionPort, CancelAndUnbindAbortThePendingReadOnce) {
    Port port;
    Pair s;
    ASSERT_EQ(CreateIoCompletionPort(s.mine, port.h, 3, 0), port.h);
    char b = 0;
    OVERLAPPED ov{}, other{};
    ReadFile(s.mine, &b, 1, nullptr, &ov);
    // A record that doesn't match must leave the pending read alone; the next cancel succeeds only
    // because of that.
    EXPECT_FALSE(CancelIoEx(s.mine, &other)) << "not that read";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_TRUE(CancelIoEx(s.mine, nullptr));
    EXPECT_FALSE(CancelIoEx(s.mine, nullptr)) << "nothing pending any more";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    s.Send("x");  // must not complete the cancelled read
    // The abort was queued by the cancel, so it arrives although data is now there. The byte 'x'
    // remains in the socket for the next read.
    Completion c = Take(port.h, 2000);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(c.ov, &ov);
    EXPECT_EQ(c.key, 3u);
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_EQ(Take(port.h, 50).error, WAIT_TIMEOUT);

    // Re-armed after the cancel, the read takes the byte that waited.
    ReadFile(s.mine, &b, 1, nullptr, &ov);
    c = Take(port.h, 2000);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(b, 'x');

    // Unbinding ends a pending read the same way; the descriptor may be bound again.
    ReadFile(s.mine, &b, 1, nullptr, &ov);
    EXPECT_TRUE(UnbindIoCompletionPort(s.mine));
    // Once unbound, the descriptor is refused outright, and no completion follows from this call.
    // The one taken below belongs to the read that the unbind ended.
    EXPECT_FALSE(ReadFile(s.mine, &b, 1, nullptr, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    s.Send("y");
    c = Take(port.h, 2000);
    EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(Take(port.h, 50).error, WAIT_TIMEOUT) << "an unbound descriptor's data completes nothing";
    // Key 4 replaces key 3, so the completion proves that the new binding is in use, while 'y'
    // shows that data sent between the bindings was kept.
    ASSERT_EQ(CreateIoCompletionPort(s.mine, port.h, 4, 0), port.h);
    ReadFile(s.mine, &b, 1, nullptr, &ov);
    c = Take(port.h, 2000);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.key, 4u);
    EXPECT_EQ(b, 'y');
    UnbindIoCompletionPort(s.mine);
}

TEST(CompletionPort, EachCallSetsItsError) {
    Port port;
    Pair s;
    char b;
    OVERLAPPED ov{};
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED* pov;
    // A valid handle of the wrong kind, for the rows that must reject anything but a port.
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Case {
        const char* name;
        std::function<bool()> call;  // true when the call succeeded
        DWORD want;
    };
    // The rows run in order and build on each other. Those before "bind" need the socket unbound,
    // those after it need it bound, and "first read" leaves the read pending that makes "second
    // read" busy. Moving a row changes the expected errors.
    const Case cases[] = {
        {"read of an unbound descriptor", [&] { return ReadFile(s.mine, &b, 1, nullptr, &ov) != FALSE; },
         ERROR_INVALID_HANDLE},
        {"cancel on an unbound descriptor", [&] { return CancelIoEx(s.mine, nullptr) != FALSE; },
         ERROR_INVALID_HANDLE},
        {"unbind of an unbound descriptor", [&] { return UnbindIoCompletionPort(s.mine) != FALSE; },
         ERROR_INVALID_HANDLE},
        {"bind without a port", [&] { return CreateIoCompletionPort(s.mine, nullptr, 0, 0) != nullptr; },
         ERROR_INVALID_PARAMETER},
        {"bind to an event", [&] { return CreateIoCompletionPort(s.mine, ev, 0, 0) != nullptr; },
         ERROR_INVALID_HANDLE},
        {"bind a closed descriptor", [&] { return CreateIoCompletionPort(1 << 20, port.h, 0, 0) != nullptr; },
         ERROR_INVALID_HANDLE},
        {"bind", [&] { return CreateIoCompletionPort(s.mine, port.h, 0, 0) != nullptr; }, ERROR_SUCCESS},
        {"bind twice", [&] { return CreateIoCompletionPort(s.mine, port.h, 0, 0) != nullptr; },
         ERROR_INVALID_PARAMETER},
        {"null buffer", [&] { return ReadFile(s.mine, nullptr, 1, nullptr, &ov) != FALSE; },
         ERROR_INVALID_PARAMETER},
        {"zero bytes", [&] { return ReadFile(s.mine, &b, 0, nullptr, &ov) != FALSE; },
         ERROR_INVALID_PARAMETER},
        {"null overlapped", [&] { return ReadFile(s.mine, &b, 1, nullptr, nullptr) != FALSE; },
         ERROR_INVALID_PARAMETER},
        {"first read", [&] { return ReadFile(s.mine, &b, 1, nullptr, &ov) != FALSE; }, ERROR_IO_PENDING},
        {"second read", [&] { return ReadFile(s.mine, &b, 1, nullptr, &ov) != FALSE; }, ERROR_BUSY},
        {"port from a file", [&] { return CreateIoCompletionPort(ev, nullptr, 0, 0) != nullptr; },
         ERROR_INVALID_PARAMETER},
        {"wait on an event", [&] { return GetQueuedCompletionStatus(ev, &bytes, &key, &pov, 0) != FALSE; },
         ERROR_INVALID_HANDLE},
        {"wait without OUT",
         [&] { return GetQueuedCompletionStatus(port.h, nullptr, &key, &pov, 0) != FALSE; },
         ERROR_INVALID_PARAMETER},
        {"post to an event", [&] { return PostQueuedCompletionStatus(ev, 0, 0, nullptr) != FALSE; },
         ERROR_INVALID_HANDLE},
        {"wait fd of an event", [&] { return CompletionPortWaitFd(ev) >= 0; }, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker shows that each call set the error itself. That includes the successful bind,
        // which must leave ERROR_SUCCESS rather than 0xBEEF.
        SetLastError(0xBEEF);
        bool ok = c.call();
        // "first read" counts as not ok although it started, because its call returns FALSE with
        // ERROR_IO_PENDING.
        EXPECT_EQ(ok, c.want == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), c.want);
    }
    UnbindIoCompletionPort(s.mine);
    CloseHandle(ev);
}

TEST(CompletionPort, WaitFdIsReadableWhileACompletionWaits) {
    Port port;
    Pair s;
    int fd = CompletionPortWaitFd(port.h);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    PostQueuedCompletionStatus(port.h, 0, 0, nullptr);
    EXPECT_TRUE(Readable(fd));
    EXPECT_TRUE(Take(port.h, 0).ok);
    EXPECT_FALSE(Readable(fd)) << "the queue is empty again";

    CreateIoCompletionPort(s.mine, port.h, 1, 0);
    char b;
    OVERLAPPED ov{};
    ReadFile(s.mine, &b, 1, nullptr, &ov);
    EXPECT_FALSE(Readable(fd));
    s.Send("q");
    // Polls with a limit of 2 seconds instead of using Readable, to give the socket's readiness
    // time to reach the port's descriptor.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1) << "a bound descriptor's readiness shows through";
    EXPECT_TRUE(Take(port.h, 0).ok);
    UnbindIoCompletionPort(s.mine);
}

TEST(CompletionPort, ClosingThePortWakesEveryWaiter) {
    // A bare handle, since closing it is the step under test.
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    Pair s;
    ASSERT_EQ(CreateIoCompletionPort(s.mine, port, 1, 0), port);
    constexpr int kWaiters = 16;
    std::atomic<int> waiting{0};
    // Each thread writes only its own element, and the elements are read after the joins, so no
    // lock is needed.
    std::array<Completion, kWaiters> got;
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&, i] {
            // Counted before the wait starts, so 16 means only that every thread is about to wait.
            // The extra sleep below covers the gap.
            ++waiting;
            got[i] = Take(port, INFINITE);
        });
    }
    for (int i = 0; i < 500 && waiting < kWaiters; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let them reach epoll_wait
    ASSERT_TRUE(CloseHandle(port));
    for (auto& t : threads) t.join();
    for (const auto& c : got) {
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_ABANDONED_WAIT_0));
        EXPECT_EQ(c.ov, nullptr);
    }
    // The port is gone: its handle and its bindings with it.
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED* ov;
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &ov, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Fails because closing the port already removed the binding, without an unbind by the owner.
    EXPECT_FALSE(UnbindIoCompletionPort(s.mine));
}

// The directory's use: workers on one port, connections whose next one-byte
// read is armed only after the request they carry has been handled.
TEST(CompletionPort, ManyWorkersServeEachConnectionOneRequestAtATime) {
    constexpr int kConns = 48;
    constexpr int kRequests = 25;
    constexpr int kWorkers = 8;
    Port port;
    std::vector<std::unique_ptr<Pair>> conns;
    // State of one connection. The atomic makes it neither copyable nor movable, and pending reads
    // point into it, so the vector is created at full size and never grows.
    struct Slot {
        char byte = 0;
        OVERLAPPED ov{};
        std::atomic<int> in_work{0};
        std::vector<int> seen;  // touched only by the worker that holds the slot
    };
    std::vector<Slot> slots(kConns);
    for (int i = 0; i < kConns; ++i) {
        conns.push_back(std::make_unique<Pair>());
        ASSERT_EQ(CreateIoCompletionPort(conns[i]->mine, port.h, ULONG_PTR(i), kWorkers), port.h);
        ReadFile(conns[i]->mine, &slots[i].byte, 1, nullptr, &slots[i].ov);
    }
    std::atomic<int> handled{0}, overlaps{0}, failures{0}, quits{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (;;) {
                Completion c = Take(port.h, 10000);
                // FALSE with a null record means no completion at all: a timeout loops again,
                // while the closed port ends the worker. FALSE with a record is a failed read and
                // falls to the next check.
                if (!c.ok && c.ov == nullptr) {
                    if (c.error == ERROR_ABANDONED_WAIT_0) ++quits;
                    if (c.error != WAIT_TIMEOUT) return;
                    continue;
                }
                if (!c.ok || c.bytes != 1 || c.key >= kConns) {
                    ++failures;
                    continue;
                }
                Slot& s = slots[c.key];
                // fetch_add returns the value before the addition, so anything but 0 means that
                // another worker is inside the same slot.
                if (s.in_work.fetch_add(1) != 0) ++overlaps;
                s.seen.push_back(s.byte);
                std::this_thread::yield();  // a request takes a while
                s.in_work.fetch_sub(1);
                ++handled;
                // Must come last. Until the read is armed no other worker can receive this
                // connection, which is what protects "byte" and "seen" without a lock; armed
                // earlier, the next request could overwrite them mid-use.
                ReadFile(conns[c.key]->mine, &s.byte, 1, nullptr, &s.ov);
            }
        });
    }
    // Clients send their requests back to back, each its own burst.
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            // Client t serves connections t, t+4, t+8 and so on, 12 each. With a single writer per
            // connection, the order of its bytes is the order of its requests.
            for (int i = t; i < kConns; i += 4) {
                for (int r = 0; r < kRequests; ++r) {
                    char b = static_cast<char>(r);
                    if (::write(conns[i]->peer, &b, 1) != 1) ++failures;
                }
            }
        });
    }
    for (auto& c : clients) c.join();
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (handled < kConns * kRequests && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // any stray completion would show now
    EXPECT_EQ(handled, kConns * kRequests);
    ASSERT_TRUE(CloseHandle(port.h));
    port.h = nullptr;
    // The joins also make the plain "seen" vectors readable here without a race.
    for (auto& w : workers) w.join();
    EXPECT_EQ(quits, kWorkers) << "closing the port woke every worker";
    EXPECT_EQ(overlaps, 0) << "a connection was in two workers at once";
    EXPECT_EQ(failures, 0);
    for (int i = 0; i < kConns; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(slots[i].seen.size(), size_t(kRequests));
        for (int r = 0; r < kRequests; ++r) EXPECT_EQ(slots[i].seen[r], r) << "requests in order, each once";
    }
}

TEST(CompletionPort, PacketsFromManyPostersKeepEachPostersOrder) {
    Port port;
    constexpr int kPosters = 4;
    constexpr int kPackets = 2000;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPackets; ++i)
                PostQueuedCompletionStatus(port.h, DWORD(i), ULONG_PTR(p), nullptr);
        });
    }
    std::array<int, kPosters> next{};
    int taken = 0, disorder = 0;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (taken < kPosters * kPackets && Clock::now() < deadline) {
        Completion c = Take(port.h, 1000);
        if (!c.ok) continue;
        ASSERT_LT(c.key, ULONG_PTR(kPosters));
        // The key names the poster and the byte count is its sequence number. If poster 2 is due 5
        // and 7 arrives, that adds one to "disorder" and 8 is expected next, so one gap isn't
        // counted again for every later packet.
        if (c.bytes != DWORD(next[c.key])) ++disorder;
        next[c.key] = int(c.bytes) + 1;
        ++taken;
    }
    for (auto& t : posters) t.join();
    EXPECT_EQ(taken, kPosters * kPackets);
    EXPECT_EQ(disorder, 0);
    EXPECT_EQ(Take(port.h, 0).error, WAIT_TIMEOUT);
}

// Cancel and unbind race with the worker that is completing the same read: in
// every round the armed read completes exactly once, by data or by the abort.
TEST(CompletionPort, UnbindRacingTheDataCompletesEachReadExactlyOnce) {
    constexpr int kRounds = 300;
    constexpr int kWorkers = 4;
    Port port;
    std::vector<std::atomic<int>> completions(kRounds);
    std::atomic<int> total{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (;;) {
                Completion c = Take(port.h, 10000);
                // Tests the record and not "ok": an aborted read is FALSE too but carries its
                // record, and it has to count like one that got data.
                if (c.ov == nullptr) {
                    if (c.error == WAIT_TIMEOUT) continue;
                    return;
                }
                if (c.key < ULONG_PTR(kRounds)) ++completions[c.key];
                ++total;
            }
        });
    }
    // Sized for all rounds up front, because a completion may be taken after its round has ended;
    // the byte and the record must still be there.
    std::vector<char> bytes(kRounds);
    std::vector<OVERLAPPED> ovs(kRounds);
    for (int r = 0; r < kRounds; ++r) {
        Pair s;
        ASSERT_EQ(CreateIoCompletionPort(s.mine, port.h, ULONG_PTR(r), 0), port.h);
        ReadFile(s.mine, &bytes[r], 1, nullptr, &ovs[r]);
        std::thread sender([&] { s.Send("d"); });
        // Odd rounds give the sender a head start, so that data and unbind meet in varying order.
        if (r % 2) std::this_thread::yield();
        // Succeeds whether the data or the abort won. After it returns no port thread touches the
        // socket, so the Pair may close it at the end of the round.
        ASSERT_TRUE(UnbindIoCompletionPort(s.mine));
        sender.join();
    }  // each Pair closes its descriptors only after the unbind
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (total < kRounds && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Leaves time for a second completion of some read to be counted; the loop above stops as soon
    // as the total reaches 300.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CloseHandle(port.h);
    port.h = nullptr;
    for (auto& w : workers) w.join();
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(completions[r].load(), 1) << "round " << r;
}

}  // namespace
