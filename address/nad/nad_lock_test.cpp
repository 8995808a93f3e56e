#include "address/nad/nad_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "address/address_fixture.h"
#include "address/nad/nad_context.h"

namespace {

using qx::address::NadLock;
using qx::address::NadToken;
using qx::address::SetLockTimeoutForTest;
using qx::address::testing::AddressTest;
using namespace std::chrono_literals;

class NadLockTest : public AddressTest {
  protected:
    void SetUp() override {
        AddressTest::SetUp();
        ctx = QXadd_ProcessContext();
        ASSERT_NE(ctx, nullptr);
    }
    QXadd_tNADContext* ctx = nullptr;
};

TEST_F(NadLockTest, TwentyReadersAtOnceAndTheTwentyFirstWaitsForOneToLeave) {
    SetLockTimeoutForTest(300);
    std::atomic<int> inside{0};
    std::atomic<bool> leave{false};
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < kQXadd_ReadMutexes; ++i) {
        readers.emplace_back([&] {
            NadToken t;
            if (EnterNAD(ctx, kQXadd_LockRead, 1, &t) != 0) return;
            ++inside;
            for (int n = 0; n < 2000 && !leave; ++n) std::this_thread::sleep_for(1ms);
            LeaveNAD(ctx, kQXadd_LockRead, 1, t);
        });
    }
    for (int n = 0; n < 2000 && inside < static_cast<int>(kQXadd_ReadMutexes); ++n)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(inside.load(), static_cast<int>(kQXadd_ReadMutexes));
    NadToken t;
    EXPECT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &t), QXadd_eFAILED);
    leave = true;
    for (auto& r : readers) r.join();
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &t), 0u);
    EXPECT_EQ(LeaveNAD(ctx, kQXadd_LockRead, 1, t), 0u);
    const std::string log = Events();
    EXPECT_NE(log.find("ObjLockSem - Wait for one NAD read handle timeout [60 sec]. rc=101"),
              std::string::npos);
    EXPECT_NE(log.find("ObjLockSem - Calling routine ID: rc=101"), std::string::npos);
    EXPECT_NE(log.find("ObjLockSem - WAIT_ABANDONED_0: rc=128"), std::string::npos);
    EXPECT_NE(log.find("EnterNAD - ObjLockSem can't lock a NAD mutex for read."), std::string::npos);
}

TEST_F(NadLockTest, AWaitingWriterIsServedBeforeReadersThatComeAfterIt) {
    NadToken first;
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockRead, 1, &first), 0u);
    std::atomic<int> order{0}, writer_at{0}, reader_at{0};
    std::thread writer([&] {
        NadToken t;
        if (EnterNAD(ctx, kQXadd_LockWrite, 1, &t) != 0) return;
        writer_at = ++order;
        std::this_thread::sleep_for(20ms);
        LeaveNAD(ctx, kQXadd_LockWrite, 1, t);
    });
    std::this_thread::sleep_for(50ms);  // the writer holds the central mutex and waits for us
    std::thread reader([&] {
        NadToken t;
        if (EnterNAD(ctx, kQXadd_LockRead, 1, &t) != 0) return;
        reader_at = ++order;
        LeaveNAD(ctx, kQXadd_LockRead, 1, t);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(order.load(), 0);
    LeaveNAD(ctx, kQXadd_LockRead, 1, first);
    writer.join();
    reader.join();
    EXPECT_EQ(writer_at.load(), 1);
    EXPECT_EQ(reader_at.load(), 2);
}

TEST_F(NadLockTest, ABadModeIsRefusedAndTheCentralMutexIsReleased) {
    NadToken t;
    EXPECT_EQ(EnterNAD(ctx, 2, 1, &t), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(LeaveNAD(ctx, 2, 1, t), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(EnterNAD(nullptr, kQXadd_LockRead, 1, &t), QXadd_eINVALID_HANDLE);
    SetLockTimeoutForTest(300);
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockWrite, 1, &t), 0u);
    EXPECT_EQ(LeaveNAD(ctx, kQXadd_LockWrite, 1, t), 0u);
    EXPECT_EQ(LeaveAndReturn(ctx, 2, 1, 77, t), 77u);
}

TEST_F(NadLockTest, OnlyTheOwnerReleasesTheCentralMutex) {
    ASSERT_EQ(ctx->lock->ObjLockMutex(), 0u);
    QXadd_tStatus other = 0;
    std::thread([&] { other = ctx->lock->ObjUnLockMutex(); }).join();
    EXPECT_EQ(other, QXadd_eObjSEM_NOT_OWNER);
    EXPECT_EQ(ctx->lock->ObjUnLockMutex(), 0u);
    EXPECT_NE(Events().find("ObjUnLockMutex - Attempt to release mutex not owned by caller rc=55567"),
              std::string::npos);
}

TEST_F(NadLockTest, AReadMutexLeftByADeadProcessDoesNotBlockAWriter) {
    int rc = qx::testing::RunInChild([] {
        std::unique_ptr<NadLock> lock;
        int index = -1;
        if (NadLock::Open(&lock) != 0 || lock->ObjLockSem(false, kQXadd_RoutineEnterRead, &index) != 0)
            return 1;
        lock.release();             // it dies with its mapping, as a crashed process does
        return index == 0 ? 0 : 2;  // ends holding read mutex 1
    });
    ASSERT_EQ(rc, 0);
    SetLockTimeoutForTest(2000);
    NadToken t;
    ASSERT_EQ(EnterNAD(ctx, kQXadd_LockWrite, 1, &t), 0u) << Events();
    EXPECT_EQ(LeaveNAD(ctx, kQXadd_LockWrite, 1, t), 0u);
}

}  // namespace
