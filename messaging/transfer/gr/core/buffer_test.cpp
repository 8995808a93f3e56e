// The user replication buffer and its timer: replacement by time stamp, order
// within a key, the holder count and the caretaker, expiry and stopping of
// key timers with a lowered period, the buffer lock across processes, and the
// destruction of a buffer while one of its keys expires.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/transfer/gr/core/gr_timer.h"
#include "messaging/transfer/gr/core/qxmta_gr_buffer.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/win/named_mutex.h"
#include "platform/win/wrappers.h"
#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;
using qx::transfer::gr::BufferTesting;
using qx::transfer::gr::SetBufferPeriodForTesting;
using qx::transfer::gr::Timer;

struct TestElem : UserReplicationBufferElem {
    TestElem(KeyBuf k, std::u16string n, std::uint64_t t, int i)
        : key(std::move(k)), name(std::move(n)), time(t), id(i) {}
    QXmta_tStatus AddToDB(std::uint32_t) override { return 0; }
    KeyBuf GetKey() override { return key; }
    std::u16string GetName() override { return name; }
    std::uint64_t GetTime() override { return time; }
    KeyBuf key;
    std::u16string name;
    std::uint64_t time;
    int id;
};

std::shared_ptr<TestElem> Elem(const KeyBuf& key, std::u16string name, std::uint64_t time, int id) {
    return std::make_shared<TestElem>(key, std::move(name), time, id);
}

std::vector<int> Ids(const std::vector<UserReplicationBuffer::ElemPtr>& elems) {
    std::vector<int> out;
    for (const auto& e : elems) out.push_back(static_cast<TestElem*>(e.get())->id);
    return out;
}

// Waits (generously) until "done" holds.
bool WaitFor(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A root, a period for the test's timers, and no buffer left behind.
class BufferTest : public ::testing::Test {
  protected:
    explicit BufferTest(std::uint32_t period_ms = 3600000) { SetBufferPeriodForTesting(period_ms); }
    ~BufferTest() override {
        if (UserReplicationBuffer* b = UserReplicationBuffer::ptrbuf.load()) b->Destroy();
        UserReplicationBuffer::ref.store(0);
        SetBufferPeriodForTesting(0);
        qx::transfer::gr::SetTimerThreadFailureForTesting(false);
    }
    TempRoot root_;
};

const KeyBuf kKey{u"1", u"1000"};

TEST_F(BufferTest, SameNameKeepsTheGreaterTimeStampAndOtherNamesKeepTheirOrder) {
    struct Step {
        const char16_t* name;
        std::uint64_t time;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;  // element i gets the id i
        std::vector<int> expected;
    } cases[] = {
        {"newer replaces and moves behind the others", {{u"A", 5}, {u"B", 1}, {u"A", 6}}, {1, 2}},
        {"older is not stored", {{u"A", 5}, {u"B", 1}, {u"A", 4}}, {0, 1}},
        {"equal: the first stays", {{u"A", 5}, {u"A", 5}}, {0}},
        {"unsigned comparison", {{u"A", 0x7FFFFFFFFFFFFFFFull}, {u"A", 0x8000000000000000ull}}, {1}},
        {"names are compared exactly", {{u"A", 5}, {u"a", 1}, {u"A ", 1}}, {0, 1, 2}},
        {"two families in storing order", {{u"MSGRULE", 9}, {u"EMAILACCOUNT", 1}}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserReplicationBufferHolder holder;
        ASSERT_NE(holder.get(), nullptr);
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            holder->Add(Elem(kKey, c.steps[i].name, c.steps[i].time, static_cast<int>(i)));
        EXPECT_EQ(Ids(holder->Get(kKey)), c.expected);
        holder->Delete(kKey);
        EXPECT_TRUE(holder->Get(kKey).empty());
    }
}

TEST_F(BufferTest, KeysAreTheirTwoTextsExactly) {
    UserReplicationBufferHolder holder;
    ASSERT_NE(holder.get(), nullptr);
    const KeyBuf keys[] = {{u"1", u"100"}, {u"1", u"1000"}, {u"10", u"100"}, {u"", u"1100"}, {u"11", u"00"}};
    for (int i = 0; i < 5; ++i) holder->Add(Elem(keys[i], u"A", 1, i));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Ids(holder->Get(keys[i])), std::vector<int>{i});
    EXPECT_TRUE(holder->Get({u"1", u"10"}).empty());
    // A delete of a key without elements changes nothing else.
    holder->Delete({u"1", u"10"});
    EXPECT_EQ(BufferTesting::Size(holder.get()), 5u);
    holder->Delete(keys[1]);
    EXPECT_EQ(BufferTesting::Size(holder.get()), 4u);
    EXPECT_EQ(Ids(holder->Get(keys[0])), std::vector<int>{0});
}

TEST_F(BufferTest, ElementsLiveAsLongAsTheirLastHolder) {
    UserReplicationBufferHolder holder;
    ASSERT_NE(holder.get(), nullptr);
    std::weak_ptr<TestElem> replaced, refused, fetched;
    {
        auto a = Elem(kKey, u"A", 1, 0);
        replaced = a;
        holder->Add(a);
        auto b = Elem(kKey, u"A", 0, 1);
        refused = b;
        holder->Add(b);
    }
    EXPECT_TRUE(refused.expired()) << "an element Add did not store is the caller's alone";
    holder->Add(Elem(kKey, u"A", 2, 2));
    EXPECT_TRUE(replaced.expired());
    auto got = holder->Get(kKey);
    fetched = std::static_pointer_cast<TestElem>(got[0]);
    holder->Delete(kKey);
    EXPECT_FALSE(fetched.expired()) << "the caller of Get still holds it";
    got.clear();
    EXPECT_TRUE(fetched.expired());
}

TEST_F(BufferTest, TheLastHolderOfAnEmptyBufferDeletesItOneWithElementsStays) {
    UserReplicationBuffer* first = nullptr;
    {
        UserReplicationBufferHolder a;
        UserReplicationBufferHolder b;
        ASSERT_NE(a.get(), nullptr);
        EXPECT_EQ(a.get(), b.get());
        EXPECT_EQ(UserReplicationBuffer::ref.load(), 2);
        first = a.get();
        a->Add(Elem(kKey, u"A", 1, 7));
    }
    EXPECT_EQ(UserReplicationBuffer::ref.load(), 0);
    EXPECT_TRUE(UserReplicationBuffer::IsCreated()) << "elements keep the buffer";
    {
        UserReplicationBufferHolder again;
        EXPECT_EQ(again.get(), first);
        EXPECT_EQ(Ids(again->Get(kKey)), std::vector<int>{7});
        again->Delete(kKey);
    }
    EXPECT_FALSE(UserReplicationBuffer::IsCreated()) << "the last holder found it empty";
    EXPECT_EQ(UserReplicationBuffer::ptrbuf.load(), nullptr);
}

TEST_F(BufferTest, DestroyDropsTheBufferAndTheNextInstanceIsNewAndEmpty) {
    UserReplicationBuffer* b = UserReplicationBuffer::Instance();
    ASSERT_NE(b, nullptr);
    b->Add(Elem(kKey, u"A", 1, 0));
    b->FreeInstance();
    ASSERT_TRUE(UserReplicationBuffer::IsCreated());
    b->Destroy();
    EXPECT_FALSE(UserReplicationBuffer::IsCreated());
    UserReplicationBufferHolder fresh;
    ASSERT_NE(fresh.get(), nullptr);
    EXPECT_TRUE(fresh->Get(kKey).empty());
    EXPECT_EQ(BufferTesting::Size(fresh.get()), 0u);
}

TEST_F(BufferTest, ATimerThatCannotStartGivesNullAndLeavesNothing) {
    qx::transfer::testing::MonitoredRoot monitored;
    qx::transfer::gr::SetTimerThreadFailureForTesting(true);
    EXPECT_EQ(UserReplicationBuffer::Instance(), nullptr);
    EXPECT_FALSE(UserReplicationBuffer::IsCreated());
    EXPECT_EQ(UserReplicationBuffer::ref.load(), 0);
    {
        UserReplicationBufferHolder holder;
        EXPECT_EQ(holder.get(), nullptr);
    }
    EXPECT_EQ(UserReplicationBuffer::ref.load(), 0);
    auto events = monitored.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("event=54104 sev=33 value=0"), std::string::npos) << events[0];
    EXPECT_NE(
        events[0].find("text=\"UserReplicationBuffer::Instance(), rc=0, (Can not instance the buffer)\""),
        std::string::npos)
        << events[0];
    bool traced = false;
    for (const auto& line : monitored.monitor().Drain())
        traced = traced || line.Utf8() == "UserReplicationBuffer::Create: con not create buffer timer";
    EXPECT_TRUE(traced);
    qx::transfer::gr::SetTimerThreadFailureForTesting(false);
    UserReplicationBufferHolder holder;
    EXPECT_NE(holder.get(), nullptr);
}

// ---- The timer, with a lowered period ----

class ShortTimerTest : public BufferTest {
  protected:
    ShortTimerTest() : BufferTest(30) {}
};

TEST_F(ShortTimerTest, AnExpiryDropsTheKeysElementsAndItsTimerEntry) {
    UserReplicationBufferHolder holder;
    ASSERT_NE(holder.get(), nullptr);
    Timer* timer = BufferTesting::TimerOf(holder.get());
    holder->Add(Elem(kKey, u"A", 1, 0));
    holder->Add(Elem(kKey, u"B", 1, 1));
    ASSERT_TRUE(WaitFor([&] { return holder->Get(kKey).empty(); }));
    ASSERT_TRUE(WaitFor([&] { return timer->ListSizes().timers == 0; }));
    // Both Adds may come before the thread started the first timer: then the
    // key has two, the first expiry deletes the elements and stops the other.
    std::uint64_t started = timer->started();
    EXPECT_GE(started, 1u);
    EXPECT_EQ(timer->expired(), 1u);
    EXPECT_EQ(timer->expired() + timer->stopped(), started);
    EXPECT_EQ(timer->ListSizes().adds, 0u);
    EXPECT_EQ(timer->ListSizes().dels, 0u);
    // Stored again after its expiry: a new timer, which expires in its turn.
    holder->Add(Elem(kKey, u"A", 1, 2));
    ASSERT_TRUE(WaitFor([&] { return timer->expired() == 2; }));
    EXPECT_EQ(timer->started(), started + 1);
    EXPECT_TRUE(holder->Get(kKey).empty());
}

TEST_F(ShortTimerTest, AKeyDeletedBeforeItsExpiryLosesItsTimer) {
    SetBufferPeriodForTesting(400);
    UserReplicationBufferHolder holder;
    ASSERT_NE(holder.get(), nullptr);
    Timer* timer = BufferTesting::TimerOf(holder.get());
    const KeyBuf other{u"2", u"2000"};
    holder->Add(Elem(kKey, u"A", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return timer->started() == 1; }));
    holder->Delete(kKey);
    ASSERT_TRUE(WaitFor([&] { return timer->stopped() == 1; }));
    EXPECT_EQ(timer->ListSizes().timers, 0u);
    // The key gets new elements after the stop but before the killed timer's
    // deadline; a second key starts after it. Only that second key's timer and
    // the first key's new one expire: the killed one never fires.
    holder->Add(Elem(kKey, u"A", 2, 1));
    holder->Add(Elem(other, u"A", 1, 2));
    ASSERT_TRUE(WaitFor([&] { return timer->expired() == 2; }));
    EXPECT_EQ(timer->started(), 3u);
    EXPECT_TRUE(holder->Get(other).empty());
    EXPECT_TRUE(holder->Get(kKey).empty());
}

TEST_F(BufferTest, AReplacementOrASecondFamilyDoesNotRestartTheTimer) {
    UserReplicationBufferHolder holder;
    ASSERT_NE(holder.get(), nullptr);
    Timer* timer = BufferTesting::TimerOf(holder.get());
    holder->Add(Elem(kKey, u"A", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return timer->started() == 1; }));
    holder->Add(Elem(kKey, u"A", 2, 1));
    holder->Add(Elem(kKey, u"B", 1, 2));
    auto sizes = timer->ListSizes();
    EXPECT_EQ(sizes.adds, 0u) << "no second timer was asked for";
    EXPECT_EQ(sizes.timers, 1u);
    EXPECT_EQ(Ids(holder->Get(kKey)), (std::vector<int>{1, 2}));
}

TEST_F(BufferTest, AKeyStoredAgainBeforeItsTimerStoppedKeepsATimer) {
    UserReplicationBufferHolder holder;
    ASSERT_NE(holder.get(), nullptr);
    Timer* timer = BufferTesting::TimerOf(holder.get());
    holder->Add(Elem(kKey, u"A", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return timer->started() == 1; }));
    {
        // Holding the timer lock keeps the thread from serving the requests
        // until both are queued: the stop, then the new start.
        Wrappers::CreateAndWaitMutex hold(Timer::TimerMutexName.c_str(), INFINITE);
        holder->Delete(kKey);
        holder->Add(Elem(kKey, u"A", 2, 1));
        auto sizes = timer->ListSizes();
        EXPECT_EQ(sizes.dels, 1u);
        EXPECT_EQ(sizes.adds, 1u) << "the stored key asks for a timer of its own";
    }
    ASSERT_TRUE(WaitFor([&] { return timer->Idle(); }));
    EXPECT_EQ(timer->stopped(), 1u);
    EXPECT_EQ(timer->started(), 2u);
    EXPECT_EQ(timer->ListSizes().timers, 1u);
    EXPECT_EQ(Ids(holder->Get(kKey)), std::vector<int>{1});
    // And a key stored, deleted and stored again while the thread waits gets
    // exactly one timer.
    const KeyBuf other{u"3", u"3000"};
    {
        Wrappers::CreateAndWaitMutex hold(Timer::TimerMutexName.c_str(), INFINITE);
        holder->Add(Elem(other, u"A", 1, 2));
        holder->Delete(other);
        holder->Add(Elem(other, u"A", 1, 3));
        holder->Add(Elem(other, u"B", 1, 4));
    }
    ASSERT_TRUE(WaitFor([&] { return timer->Idle(); }));
    EXPECT_EQ(timer->ListSizes().timers, 2u);
    EXPECT_EQ(timer->started(), 4u);
    EXPECT_EQ(timer->stopped(), 2u);
}

TEST_F(BufferTest, StrayTimerAndStopMessagesChangeNothingButTheTraces) {
    qx::transfer::testing::MonitoredRoot monitored;
    UserReplicationBufferHolder holder;
    ASSERT_NE(holder.get(), nullptr);
    Timer* timer = BufferTesting::TimerOf(holder.get());
    holder->Add(Elem(kKey, u"A", 1, 0));
    ASSERT_TRUE(WaitFor([&] { return timer->started() == 1; }));
    ASSERT_TRUE(timer->PostForTesting(qx::transfer::gr::kWmTimer, 987654));
    ASSERT_TRUE(timer->PostForTesting(qx::transfer::gr::kWmDelOldTimer, 0));
    ASSERT_TRUE(timer->PostForTesting(4242, 0));
    // The messages are handled in order; the unknown one comes last.
    std::vector<std::string> seen;
    while (auto line = monitored.monitor().Receive(30000)) {
        std::string text = line->Utf8();
        if (text == "Timer: TimerThread, WM_TIMER command has been received") seen.clear();
        if (text.rfind("Timer: TimerThread", 0) == 0) seen.push_back(text);
        if (text == "Timer: TimerThread, unknown command") break;
    }
    const std::vector<std::string> expected = {
        "Timer: TimerThread, WM_TIMER command has been received",
        "Timer: TimerThread, TimerList = 1, AddList = 0, DelList = 0",
        "Timer: TimerThread, WM_DelOldTimer command has been received",
        "Timer: TimerThread, TimerList = 1, AddList = 0, DelList = 0",
        "Timer: TimerThread, unknown command",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(timer->expired(), 0u);
    EXPECT_EQ(timer->stopped(), 0u);
    EXPECT_EQ(Ids(holder->Get(kKey)), std::vector<int>{0});
}

TEST_F(BufferTest, BufferOperationsTraceTheSizeAndTheKey) {
    qx::transfer::testing::MonitoredRoot monitored;
    UserReplicationBufferHolder holder;
    ASSERT_NE(holder.get(), nullptr);
    monitored.monitor().Drain();
    holder->Add(Elem(kKey, u"A", 1, 0));
    holder->Get(kKey);
    holder->Delete(kKey);
    std::vector<std::string> buffer_lines;
    for (const auto& line : monitored.monitor().Drain())
        if (line.Utf8().rfind("UserReplicationBuffer::", 0) == 0) buffer_lines.push_back(line.Utf8());
    const std::vector<std::string> expected = {
        "UserReplicationBuffer::Add, size = 0, location = 1, mbox = 1000",
        "UserReplicationBuffer::Get, size = 1, location = 1, mbox = 1000",
        "UserReplicationBuffer::Del, size = 0, location = 1, mbox = 1000",
    };
    EXPECT_EQ(buffer_lines, expected);
}

// ---- Destruction while a key expires ----

TEST_F(BufferTest, DestroyingTheBufferWhileKeysExpireNeitherHangsNorTouchesFreedMemory) {
    // Period 1 ms: the timer thread is expiring keys (and about to delete them
    // in the buffer) while the last holder's caretaker, or Destroy, removes
    // the buffer. The sanitizer jobs run this too.
    SetBufferPeriodForTesting(1);
    for (int round = 0; round < 150; ++round) {
        UserReplicationBuffer* b = UserReplicationBuffer::Instance();
        ASSERT_NE(b, nullptr);
        for (int k = 0; k < 4; ++k) b->Add(Elem({u"1", std::u16string(1, char16_t(u'0' + k))}, u"A", 1, k));
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 8)));
        if (round % 2 == 0) {
            // Drain as the replication does; the caretaker then deletes the
            // buffer under way of an expiry.
            for (int k = 0; k < 4; ++k) b->Delete({u"1", std::u16string(1, char16_t(u'0' + k))});
            b->FreeInstance();
        } else {
            b->FreeInstance();
            if (UserReplicationBuffer* left = UserReplicationBuffer::ptrbuf.load()) left->Destroy();
        }
        ASSERT_FALSE(UserReplicationBuffer::IsCreated()) << "round " << round;
    }
}

// Registered before the buffer exists, so it runs after the buffer's own
// exit handler: the timer's thread must have been stopped by then.
void ExitWithTheTimersState() {
    UserReplicationBuffer* b = UserReplicationBuffer::ptrbuf.load();
    Timer* timer = b != nullptr ? BufferTesting::TimerOf(b) : nullptr;
    _exit(timer != nullptr && timer->Quitting() ? 0 : 3);
}

TEST_F(BufferTest, AProcessEndingWithBufferedElementsEndsTheTimersThreadBeforeItsStaticsGo) {
    // A fresh process (the death test's re-run), so the buffer's exit handler
    // is registered after this one. The buffer outlives its holder: it keeps
    // an element, so only the exit handler can end the thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(&ExitWithTheTimersState);
            UserReplicationBufferHolder holder;
            if (holder.get() == nullptr) _exit(4);
            holder->Add(Elem(kKey, u"A", 1, 1));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- The buffer lock across processes ----

TEST_F(BufferTest, AnotherProcessHoldingTheBufferLockHoldsUpAddUntilItLetsGo) {
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        {
            Wrappers::CreateAndWaitMutex lock(UserReplicationBuffer::BufferMutexName.c_str(), INFINITE);
            (void)!::write(ready[1], "y", 1);
            char c = 0;
            (void)!::read(go[0], &c, 1);
        }
        ::_exit(0);
    }
    ASSERT_GT(kid, 0);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::atomic<int> step{0};
    std::thread adder([&] {
        UserReplicationBufferHolder holder;
        step = 1;
        holder->Add(Elem(kKey, u"A", 1, 0));
        holder->Delete(kKey);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(step.load(), 0) << "Instance waited for the other process";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    adder.join();
    EXPECT_EQ(step.load(), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST_F(BufferTest, AnOwnerKilledWhileHoldingTheBufferLockGivesWaitAbandonedOnce) {
    // This process keeps the mutex alive past its killed owner.
    HANDLE keep = CreateMutexW(nullptr, FALSE, UserReplicationBuffer::BufferMutexName.c_str());
    ASSERT_NE(keep, nullptr);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        Wrappers::CreateAndWaitMutex lock(UserReplicationBuffer::BufferMutexName.c_str(), INFINITE);
        (void)!::write(ready[1], "y", 1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(kid, 0);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(::kill(kid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_THROW(UserReplicationBuffer::Instance(), Wrappers::CreateAndWaitMutex::WaitAbandonedError);
    EXPECT_EQ(UserReplicationBuffer::ref.load(), 0) << "the count went back with the exception";
    EXPECT_FALSE(UserReplicationBuffer::IsCreated());
    {
        UserReplicationBufferHolder holder;
        ASSERT_NE(holder.get(), nullptr) << "the mutex was given up again";
        holder->Add(Elem(kKey, u"A", 1, 0));
        EXPECT_EQ(Ids(holder->Get(kKey)), std::vector<int>{0});
        holder->Delete(kKey);
    }
    EXPECT_FALSE(UserReplicationBuffer::IsCreated());
    CloseHandle(keep);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
