/*
 * Exercises shared memory with real processes: the tests fork or run children that open an object,
 * write to it and then end in different ways. Outcomes are judged by exit codes, by the text in
 * the payload and by whether the name is still in /dev/shm. A TempRoot comes first in each test
 * because object names hash the root's path. Children leave through _exit or FatalExit, so their
 * handles' destructors don't run and the attachment table has to cope with what they leave behind.
 */
#include "platform/win/shared_memory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/fatal.h"
#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;
using qx::win::SharedMemory;

TEST(SharedMemory, ContentsAreSharedAndGoWithTheLastProcess) {
    TempRoot root;
    auto a = SharedMemory::Open("test-area", 1, 128);
    ASSERT_TRUE(a.ok()) << a.status().ToString();
    EXPECT_TRUE(a.value()->created());
    std::strcpy(static_cast<char*>(a.value()->payload()), "hello");

    // The child inherits the mapping of "a", but the table names only the parent. Its own Open
    // adds a second record, and created() is false there because the parent's record is live.
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        // If the child hangs, SIGALRM ends it, so WIFEXITED is false in the parent and the test
        // fails instead of waiting forever.
        alarm(20);
        auto b = SharedMemory::Open("test-area", 1, 128);
        bool ok = b.ok() && !b.value()->created() &&
                  std::strcmp(static_cast<char*>(b.value()->payload()), "hello") == 0;
        if (ok) {
            b.value()->Lock();
            std::strcpy(static_cast<char*>(b.value()->payload()), "from child");
            b.value()->Unlock();
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_STREQ(static_cast<char*>(a.value()->payload()), "from child");

    // The child left by _exit, so its record is still in the table. This detach drops the parent's
    // record, then prunes the child's, finds nobody left and unlinks the name.
    a.value().reset();
    auto again = SharedMemory::Open("test-area", 1, 128);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value()->created());
    EXPECT_EQ(static_cast<char*>(again.value()->payload())[0], 0);
}

TEST(SharedMemory, OpenersCheckTheHeader) {
    TempRoot root;
    auto a = SharedMemory::Open("checked", 3, 64);
    ASSERT_TRUE(a.ok());
    struct Case {
        const char* name;
        std::uint32_t version;
        std::size_t size;
        qx::Status::Code want;
    };
    // The object is version 3 with 64 payload bytes. Version 4 passes the file size check and
    // fails on the header, while 65 bytes already differs in file size. Sizes 0 and limit + 1 are
    // refused before any object is looked up.
    const Case kCases[] = {
        {"same", 3, 64, qx::Status::Code::kOk},
        {"other_version", 4, 64, qx::Status::Code::kCorruption},
        {"other_size", 3, 65, qx::Status::Code::kCorruption},
        {"zero_size", 3, 0, qx::Status::Code::kInvalidArgument},
        {"huge", 3, qx::win::kMaxSharedMemoryBytes + 1, qx::Status::Code::kInvalidArgument},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // In the "same" case this process is attached twice: its count goes from 1 to 2, and back
        // to 1 when "b" is destroyed, so "a" keeps its attachment for the later cases.
        auto b = SharedMemory::Open("checked", c.version, c.size);
        EXPECT_EQ(b.status().code(), c.want) << b.status().ToString();
    }
    auto other = SharedMemory::OpenKind("shm", "never-made", 1, 8, true, nullptr, nullptr);
    EXPECT_TRUE(other.status().IsNotFound());
}

TEST(SharedMemory, ALockHolderThatDiesDoesNotBlockOthers) {
    TempRoot root;
    auto a = SharedMemory::Open("robust", 1, 16);
    ASSERT_TRUE(a.ok());
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        auto b = SharedMemory::Open("robust", 1, 16);
        if (!b.ok()) _exit(1);
        b.value()->Lock();
        _exit(0);  // dies holding the lock
    }
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    // The robust mutex reports EOWNERDEAD here, and LockRobust marks it consistent. Without that
    // mark the following unlock would make the mutex permanently unusable.
    a.value()->Lock();  // recovered, not dead-locked
    a.value()->Unlock();
}

TEST(SharedMemory, NamesDependOnRootAndName) {
    std::string n1, n2, n3;
    {
        TempRoot r;
        n1 = qx::win::SharedObjectName("shm", "a/b");
        // Both names sanitise to "a_b"; only the trailing hash, taken over the raw name, tells
        // them apart.
        n2 = qx::win::SharedObjectName("shm", "a_b");
    }
    {
        TempRoot r;
        n3 = qx::win::SharedObjectName("shm", "a/b");
    }
    EXPECT_NE(n1, n2) << "names that sanitise alike still differ";
    EXPECT_NE(n1, n3) << "another root, another name";
    // The search starts at 1 because index 0 is the leading slash that shm_open names carry. A
    // second slash would not be portable.
    EXPECT_EQ(n1.find('/', 1), std::string::npos);
    EXPECT_LT(n1.size(), 255u);
}

bool ObjectExists(const std::string& name) {
    return std::filesystem::exists("/dev/shm" + name);
}

// The parent process of the test run is alive and holds its pid, but it never
// opened the object: a record of its pid with another start time is one left
// by an ended process whose pid the system has given again.
TEST(SharedMemoryRegression, ARecordOfAReusedPidKeepsNothingAlive) {
    TempRoot root;
    auto a = SharedMemory::Open("reused-pid", 1, 64);
    ASSERT_TRUE(a.ok()) << a.status().ToString();
    std::strcpy(static_cast<char*>(a.value()->payload()), "stale");
    // Start time 1 does not match the parent's real one, so Alive() rejects the record although
    // the pid is running. This relies on start times being readable; otherwise Alive() judges by
    // pid alone.
    a.value()->RecordAttachForTest(static_cast<int>(::getppid()), 1);
    a.value().reset();
    // Must be checked before the next Open, which would create the same name again.
    EXPECT_FALSE(ObjectExists(qx::win::SharedObjectName("shm", "reused-pid")))
        << "removed with its last user";
    auto b = SharedMemory::Open("reused-pid", 1, 64);
    ASSERT_TRUE(b.ok());
    EXPECT_TRUE(b.value()->created());
    EXPECT_EQ(static_cast<char*>(b.value()->payload())[0], 0) << "the old contents are gone";
}

// A process that ended without detaching and is not reaped yet (a zombie)
// still answers kill(pid, 0), but holds nothing.
TEST(SharedMemoryRegression, AnEndedProcessNotYetReapedHoldsNothing) {
    TempRoot root;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        alarm(20);
        auto b = SharedMemory::Open("zombie", 1, 64);
        if (b.ok()) std::strcpy(static_cast<char*>(b.value()->payload()), "stale");
        (void)!::write(ready[1], "x", 1);
        _exit(b.ok() ? 0 : 1);  // no detach: as a crash would end it
    }
    ::close(ready[1]);
    char c = 0;
    // Returns 1 once the child has attached and written. If the child dies earlier, its write end
    // closes and the read gives 0, which fails the assertion instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // Wait (bounded) until it has ended, without reaping it.
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, the state under test; a plain waitpid would reap it and
    // free its pid.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(kid), &info, WEXITED | WNOWAIT), 0);
    auto a = SharedMemory::Open("zombie", 1, 64);
    ASSERT_TRUE(a.ok());
    // The name still exists, so Open takes the existing object, prunes the only record and zeroes
    // the payload. created() reports fresh contents, not a newly made object.
    EXPECT_TRUE(a.value()->created());
    EXPECT_EQ(static_cast<char*>(a.value()->payload())[0], 0);
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A fatal end detaches as the orderly one does: the object goes with its
// last process instead of waiting in /dev/shm for the next start's sweep.
TEST(SharedMemory, AFatalExitDetachesLikeAnOrderlyEnd) {
    TempRoot root;
    const std::string name = qx::win::SharedObjectName("shm", "fatal");
    EXPECT_EQ(qx::testing::RunInChild([] {
                  auto b = SharedMemory::Open("fatal", 1, 64);
                  if (!b.ok()) return 1;
                  // Shows that the name exists while attached, so its absence after the exit is
                  // due to the detach. Codes 1 and 2 stay distinct from the expected 7.
                  if (!std::filesystem::exists("/dev/shm" + qx::win::SharedObjectName("shm", "fatal")))
                      return 2;
                  auto kept = std::move(b.value());  // never destroyed: FatalExit runs no destructor
                  (void)kept.release();
                  qx::FatalExit(7);
              }),
              7);
    EXPECT_FALSE(ObjectExists(name));
    // Another process still attached keeps it, with what the ended one wrote.
    auto a = SharedMemory::Open("fatal", 1, 64);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(qx::testing::RunInChild([] {
                  auto b = SharedMemory::Open("fatal", 1, 64);
                  if (!b.ok()) return 1;
                  std::strcpy(static_cast<char*>(b.value()->payload()), "left");
                  (void)b.value().release();
                  qx::FatalExit(8);
              }),
              8);
    // The child's exit removes only its own record. The parent's survives the pruning, so the
    // attached count stays at 1 and the name is not unlinked.
    EXPECT_TRUE(ObjectExists(name));
    EXPECT_STREQ(static_cast<char*>(a.value()->payload()), "left");
}

// An orderly end by _exit detaches first: a process that still runs afterwards
// (here, one that waits to be told to go) keeps nothing alive.
TEST(SharedMemory, DetachAtExitLeavesTheObjectToNobody) {
    TempRoot root;
    // "ready" tells the parent that the child has detached; "go" keeps the child running until the
    // parent has made its checks.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        alarm(20);
        ::close(go[1]);
        auto b = SharedMemory::Open("orderly", 1, 64);
        if (b.ok()) std::strcpy(static_cast<char*>(b.value()->payload()), "kept");
        qx::win::DetachSharedMemoryAtExit();
        // The first call set detached_, so this one returns before it touches the table.
        qx::win::DetachSharedMemoryAtExit();  // twice is once
        (void)!::write(ready[1], "x", 1);
        // Blocks until the parent closes its end of "go". The child closed its own copy of go[1]
        // above; with that still open the read would never see end of file.
        char c = 0;
        (void)!::read(go[0], &c, 1);
        // Unlinking removes only the name, and the detach does not unmap. The parent's later Open
        // makes a separate object, so zeroing that one cannot disturb "kept" here.
        _exit(b.ok() && std::strcmp(static_cast<char*>(b.value()->payload()), "kept") == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_FALSE(ObjectExists(qx::win::SharedObjectName("shm", "orderly")));
    auto a = SharedMemory::Open("orderly", 1, 64);
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE(a.value()->created());
    ::close(go[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the mapping stayed usable";
}

}  // namespace

namespace {

TEST(SharedMemoryStress, ProcessesComingAndGoingAtOnceAlwaysGetAGoodObject) {
    TempRoot root;
    constexpr int kKids = 4, kRounds = 150;
    pid_t kids[kKids];
    for (int c = 0; c < kKids; ++c) {
        kids[c] = fork();
        ASSERT_GE(kids[c], 0);
        if (kids[c] == 0) {
            alarm(60);
            for (int i = 0; i < kRounds; ++i) {
                // The handle is destroyed at the end of each round, so a child is often the last
                // to leave and unlinks the name while others are opening it. That drives Open's
                // retries for a vanished name and for a header marked dead.
                auto shm = SharedMemory::Open("churn", 1, 64);
                if (!shm.ok()) {
                    std::fprintf(stderr, "round %d: %s\n", i, shm.status().ToString().c_str());
                    _exit(1);
                }
                shm.value()->Lock();
                // The total is not checked: the counter restarts at zero whenever all the children
                // happen to be detached at once.
                ++*static_cast<int*>(shm.value()->payload());
                shm.value()->Unlock();
            }
            _exit(0);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Everyone left: the next opener starts afresh.
    auto last = SharedMemory::Open("churn", 1, 64);
    ASSERT_TRUE(last.ok());
    EXPECT_TRUE(last.value()->created());
}

}  // namespace

namespace {

TEST(SharedMemorySweep, RemovesObjectsOfDeadProcessesOnly) {
    TempRoot root;
    auto live = SharedMemory::Open("held", 1, 16);
    ASSERT_TRUE(live.ok());
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        auto shm = SharedMemory::Open("abandoned", 1, 16);
        if (shm.ok()) (void)shm.value().release();  // dies attached, as a crash would
        _exit(shm.ok() ? 0 : 1);
    }
    int status = 0;
    // The child must have ended before the sweep, or its record would still count as live.
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string abandoned = "/dev/shm" + qx::win::SharedObjectName("shm", "abandoned");
    std::string held = "/dev/shm" + qx::win::SharedObjectName("shm", "held");
    ASSERT_TRUE(std::filesystem::exists(abandoned));
    // Age 0 admits objects made a moment ago, and limiting the sweep to this root keeps leftovers
    // of other roots out of the count. "held" is examined too, but this process's live record
    // keeps it.
    EXPECT_EQ(qx::win::SweepAbandonedSharedMemory(0, true), 1u);
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::exists(held));
    EXPECT_EQ(qx::win::SweepAbandonedSharedMemory(3600, true), 0u) << "young objects are left alone";
}

}  // namespace
