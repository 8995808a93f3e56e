#include "platform/qxvm/qxvm.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

std::string T(const char16_t* s) {
    return qx::text::ToUtf8(s);
}

AppVersionRecord Locker(const char* user, const char* pc, int volume = 1) {
    AppVersionRecord r{};
    qx::text::CopyBounded(r.lockingUser, kQXVMTextChars, qx::text::FromUtf8(user));
    qx::text::CopyBounded(r.lockingPC, kQXVMTextChars, qx::text::FromUtf8(pc));
    r.volumeId = volume;
    return r;
}

class QxvmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int v : {1, 102}) ASSERT_TRUE(qx::mmfs::CreateVolume(v).ok());
    }
    void Write(const char* name, const char* text) { std::ofstream(root_.path() / "run" / name) << text; }
    qx::testing::TempRoot root_;
};

TEST_F(QxvmTest, CreateFillsFirstVersionPaths) {
    AppVersionRecord r = Locker("u", "p", 102);
    ASSERT_EQ(QXVMCreateApplication(1, 1000, 16, &r), kQXVMOk);
    EXPECT_EQ(r.currentVersion, kQXVMNoVersion);
    EXPECT_EQ(r.newVersion, 1);
    EXPECT_EQ(r.volumeId, 102);
    EXPECT_EQ(T(r.newAppFile), "_F102\\MISA\\1000\\1\\1000");
    EXPECT_EQ(T(r.currentAppFile), "");
    EXPECT_EQ(T(r.currentEditFile), T(r.newAppFile));
    EXPECT_EQ(T(r.runFile), "D:\\apps\\run\\1000\\1\\1000.run");
    EXPECT_EQ(T(r.rllFile), "D:\\apps\\rll\\1000\\1\\1000.rll");
    KWosa_tCabHandle top = 0;  // the volume's top cabinet was made
    ASSERT_EQ(KWosa_FileCabinetOpen(u"_F102\\MISA", KWosa_kAccessRead, 0, KWosa_NilClientID, &top), 0);
    KWosa_FileCabinetClose(top, 0);
    AppVersionRecord again = Locker("u", "p");
    EXPECT_EQ(QXVMCreateApplication(1, 1000, 16, &again), kQXVMExists);
}

TEST_F(QxvmTest, LockCommitUnlockWalkTheVersions) {
    AppVersionRecord r = Locker("u", "p");
    ASSERT_EQ(QXVMCreateApplication(1, 1000, 16, &r), kQXVMOk);
    // The creator holds the lock: another user is refused, the creator commits.
    AppVersionRecord other = Locker("v", "p");
    EXPECT_EQ(QXVMLock(1, 1000, 16, &other), kQXVMLockedByOther);
    AppVersionRecord other_pc = Locker("u", "q");
    EXPECT_EQ(QXVMCommit(1, 1000, 16, &other_pc), kQXVMLockedByOther);
    AppVersionRecord c = Locker("u", "p");
    ASSERT_EQ(QXVMCommit(1, 1000, 16, &c), kQXVMOk);
    EXPECT_EQ(c.currentVersion, 1);
    EXPECT_EQ(c.newVersion, 2);
    EXPECT_EQ(T(c.currentAppFile), "_F1\\MISA\\1000\\1\\1000");
    EXPECT_EQ(T(c.newAppFile), "_F1\\MISA\\1000\\2\\1000");
    ASSERT_EQ(QXVMUnlock(1, 1000, 16), kQXVMOk);
    EXPECT_EQ(QXVMCommit(1, 1000, 16, &c), kQXVMNotLocked);
    // Unlocked, anyone may lock on the application's volume, and then holds it.
    AppVersionRecord wrong_volume = Locker("v", "q", 103);
    EXPECT_EQ(QXVMLock(1, 1000, 16, &wrong_volume), kQXVMBadArgument);
    AppVersionRecord l = Locker("v", "q");
    ASSERT_EQ(QXVMLock(1, 1000, 16, &l), kQXVMOk);
    EXPECT_EQ(l.currentVersion, 2);
    EXPECT_EQ(l.newVersion, 3);
    AppVersionRecord first = Locker("u", "p");
    EXPECT_EQ(QXVMLock(1, 1000, 16, &first), kQXVMLockedByOther);
    AppVersionRecord same = Locker("V", "Q");  // the same locker in capitals
    EXPECT_EQ(QXVMLock(1, 1000, 16, &same), kQXVMOk);
    EXPECT_EQ(same.newVersion, 4);
}

TEST_F(QxvmTest, UnknownApplicationsAndBadArguments) {
    AppVersionRecord r = Locker("u", "p");
    struct Case {
        const char* name;
        int got, want;
    } const kCases[] = {
        {"lock unknown", QXVMLock(1, 7, 16, &r), kQXVMNoSuchApp},
        {"unlock unknown", QXVMUnlock(1, 7, 16), kQXVMNoSuchApp},
        {"commit unknown", QXVMCommit(1, 7, 16, &r), kQXVMNoSuchApp},
        {"delete unknown", QXVMDeleteApp(1, 7), kQXVMNoSuchApp},
        {"null record", QXVMCreateApplication(1, 7, 16, nullptr), kQXVMBadArgument},
        {"customer 0", QXVMCreateApplication(0, 7, 16, &r), kQXVMBadArgument},
        {"negative application", QXVMLock(1, -1, 16, &r), kQXVMBadArgument},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    AppVersionRecord no_volume = Locker("u", "p", 0);
    EXPECT_EQ(QXVMCreateApplication(1, 7, 16, &no_volume), kQXVMBadArgument);
    AppVersionRecord missing_volume = Locker("u", "p", 103);  // no such volume
    EXPECT_EQ(QXVMCreateApplication(1, 7, 16, &missing_volume), kQXVMBadArgument);
}

TEST_F(QxvmTest, DeleteForgetsTheApplication) {
    AppVersionRecord r = Locker("u", "p");
    ASSERT_EQ(QXVMCreateApplication(1, 1000, 16, &r), kQXVMOk);
    EXPECT_EQ(QXVMDeleteApp(1, 1000), kQXVMOk);
    EXPECT_EQ(QXVMDeleteApp(1, 1000), kQXVMNoSuchApp);
    AppVersionRecord again = Locker("x", "y");
    EXPECT_EQ(QXVMCreateApplication(1, 1000, 16, &again), kQXVMOk);
    EXPECT_EQ(again.newVersion, 1);
}

TEST_F(QxvmTest, AnAbandonedVersionIsOpenedAgain) {
    AppVersionRecord r = Locker("u", "p");
    ASSERT_EQ(QXVMCreateApplication(1, 1000, 16, &r), kQXVMOk);
    EXPECT_EQ(QXVMAbandonVersion(1, 1000, 16, &r), kQXVMBadArgument);  // version 1 is the application's
    AppVersionRecord l = Locker("u", "p");
    ASSERT_EQ(QXVMLock(1, 1000, 16, &l), kQXVMOk);
    ASSERT_EQ(l.newVersion, 2);
    ASSERT_EQ(QXVMAbandonVersion(1, 1000, 16, &l), kQXVMOk);
    EXPECT_EQ(QXVMAbandonVersion(1, 1000, 16, &l), kQXVMBadArgument);  // given back once
    // The lock stays: another locker is still refused, the holder gets version 2 again.
    AppVersionRecord other = Locker("v", "q");
    EXPECT_EQ(QXVMLock(1, 1000, 16, &other), kQXVMLockedByOther);
    AppVersionRecord again = Locker("u", "p");
    ASSERT_EQ(QXVMLock(1, 1000, 16, &again), kQXVMOk);
    EXPECT_EQ(again.currentVersion, 1);
    EXPECT_EQ(again.newVersion, 2);
    // A commit's version too; an older record no longer names the last version.
    AppVersionRecord c = Locker("u", "p");
    ASSERT_EQ(QXVMCommit(1, 1000, 16, &c), kQXVMOk);
    EXPECT_EQ(QXVMAbandonVersion(1, 1000, 16, &again), kQXVMBadArgument);
    ASSERT_EQ(QXVMAbandonVersion(1, 1000, 16, &c), kQXVMOk);
    AppVersionRecord next = Locker("u", "p");
    ASSERT_EQ(QXVMCommit(1, 1000, 16, &next), kQXVMOk);
    EXPECT_EQ(next.newVersion, 3);
    EXPECT_EQ(QXVMAbandonVersion(1, 7, 16, &next), kQXVMNoSuchApp);
    EXPECT_EQ(QXVMAbandonVersion(1, 1000, 16, nullptr), kQXVMBadArgument);
}

TEST_F(QxvmTest, StoppedSwitchAndInjectedFailures) {
    EXPECT_EQ(QXVMIsVMStarted(16), kQXVMOk);
    Write("qxvm.stopped", "");
    AppVersionRecord r = Locker("u", "p");
    EXPECT_EQ(QXVMIsVMStarted(16), kQXVMNotStarted);
    EXPECT_EQ(QXVMCreateApplication(1, 1000, 16, &r), kQXVMNotStarted);
    std::filesystem::remove(root_.path() / "run" / "qxvm.stopped");
    ASSERT_EQ(QXVMCreateApplication(1, 1000, 16, &r), kQXVMOk);

    Write("qxvm.fail", "Lock 41\nDeleteApp 42\n");
    AppVersionRecord l = Locker("u", "p");
    EXPECT_EQ(QXVMLock(1, 1000, 16, &l), 41);
    EXPECT_EQ(QXVMDeleteApp(1, 1000), 42);
    EXPECT_EQ(QXVMUnlock(1, 1000, 16), kQXVMOk);  // not named: works
    std::filesystem::remove(root_.path() / "run" / "qxvm.fail");
    // The failed lock changed nothing: the next lock opens version 2.
    ASSERT_EQ(QXVMLock(1, 1000, 16, &l), kQXVMOk);
    EXPECT_EQ(l.newVersion, 2);
    EXPECT_EQ(QXVMDeleteApp(1, 1000), kQXVMOk);
}

}  // namespace
