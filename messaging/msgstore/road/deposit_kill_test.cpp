// A writer killed (SIGKILL) while it deposits voice messages into the
// transfer agent's box, over and over: whatever the moment, the box lists only
// whole messages with the content their writer gave them, its counters agree
// with its entries, nothing shows in the writer's own folder, and the next
// writer deposits as before. And one killed for certain between handing its
// message over and the box's add (the test holds the box's writer lock).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/msgstore/core/counters.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/delivery/deposit.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "messaging/msgstore/road/road_fixture.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"

namespace qx::msgstore::road {
namespace {

constexpr std::uint32_t kBlock = 8192;
constexpr std::uint32_t kBlocks = 4;
constexpr char16_t kBox[] = u"_F1\\server\\MTABox";
constexpr char16_t kFolder[] = u"_F1\\cust\\cust1\\killed";

// One deposit of a message whose subject names the seed of its audio. 0 or the failing code.
std::int32_t DepositOne(QXmsg_tFolderHandle* folder, unsigned seed) {
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    if (std::int32_t rc = QXmsg_CreateMessage(folder, name, 1, 0, &m); rc != 0) return rc;
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    std::int32_t rc = QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 1, &d, &p);
    if (rc == 0) {
        QXmsg_tHeader h{};
        rc = QXmsg_GetHeader(p, &h);
        const std::u16string subject = text::FromUtf8("seed " + std::to_string(seed));
        std::memcpy(h.subject, subject.c_str(), (subject.size() + 1) * 2);
        if (rc == 0) rc = QXmsg_SetHeader(p, &h);
        if (std::int32_t c = QXmsg_ClosePart(&p); rc == 0) rc = c;
    }
    if (rc == 0) rc = QXmsg_CreatePart(m, -1, QXmsg_ctAudio, 2, &d, &p);
    if (rc == 0) {
        const std::vector<unsigned char> audio = RoadFixture::Pattern(kBlocks * kBlock, seed);
        for (std::uint32_t b = 0; b < kBlocks && rc == 0; ++b)
            rc = QXmsg_WritePart(p, kBlock, audio.data() + b * kBlock, 0);
        if (std::int32_t c = QXmsg_ClosePart(&p); rc == 0) rc = c;
    }
    if (rc != 0) {
        QXmsg_CloseMessage(&m, 1);
        return rc;
    }
    return QXmsg_DepositToMTA(&m, seed);
}

std::uint32_t BoxEntries() {
    QXmsg_tFolderData d{};
    if (QXmsg_QueryFolder(kBox, &d) != 0) return 0;
    return d.entries;
}

class DepositKillTest : public RoadFixture {
  protected:
    void SetUp() override {
        RoadFixture::SetUp();
        ASSERT_EQ(Tool("qxmmfs create-volume 1"), 0);
        ASSERT_EQ(Tool("qxmsgtool boxes 1"), 0);
        char16_t path[QXmsg_kFolderPathChars] = u"killed";
        QXmsg_tFolderHandle* f = nullptr;
        ASSERT_EQ(QXmsg_CreateFolder(u"1", 4, path, &f), 0);
        ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
    }

    // A writer that deposits messages seeded from "first" on, until it is killed.
    pid_t StartWriter(unsigned first) {
        mmfs::CloseAllVolumes();  // the child opens its own connections
        pid_t kid = ::fork();
        if (kid == 0) {
            QXmsg_tFolderHandle* f = nullptr;
            if (QXmsg_OpenFolder(kFolder, nullptr, &f) != 0) ::_exit(2);
            for (unsigned seed = first;; ++seed)
                if (DepositOne(f, seed) != 0) ::_exit(3);
        }
        return kid;
    }
};

TEST_F(DepositKillTest, AWriterKilledMidDepositLeavesOnlyWholeMessagesInTheBox) {
    // Each round lets the writer finish a few deposits, then kills it in the middle of the next.
    constexpr unsigned kRounds = 10;
    constexpr std::uint32_t kPerRound = 3;
    std::uint32_t before = 0;
    for (unsigned round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        pid_t kid = StartWriter(1000 * (round + 1));
        ASSERT_GT(kid, 0);
        for (int i = 0; i < 6000 && BoxEntries() < before + kPerRound; ++i) ::usleep(5000);
        ::kill(kid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(kid, &status, 0), kid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << WEXITSTATUS(status);
        mmfs::CloseAllVolumes();
        const std::uint32_t now = BoxEntries();
        ASSERT_GE(now, before + kPerRound);
        before = now;
    }

    // Every message the box lists is whole: its subject names the seed its audio was made from.
    QXmsg_tFolderHandle* box = nullptr;
    ASSERT_EQ(QXmsg_OpenFolder(kBox, nullptr, &box), 0);
    std::vector<std::u16string> names = Names(box);
    EXPECT_EQ(names.size(), before);
    for (const std::u16string& name : names) {
        SCOPED_TRACE(text::ToUtf8(name));
        QXmsg_tMessageHandle* m = nullptr;
        ASSERT_EQ(QXmsg_OpenMessage(box, name.c_str(), 0, &m), 0);
        QXmsg_tMsgData d{};
        ASSERT_EQ(QXmsg_QueryMessageHandle(m, &d), 0);
        EXPECT_NE(d.systemTags & QXmsg_DepositedSysTag, 0u);
        const std::string subject = text::ToUtf8(UnitsAt(d.header + offsetof(QXmsg_tHeader, subject), 257));
        unsigned seed = 0;
        ASSERT_EQ(std::sscanf(subject.c_str(), "seed %u", &seed), 1) << subject;
        QXmsg_tPartHandle* p = nullptr;
        ASSERT_EQ(QXmsg_OpenPart(m, 2, &p), 0);
        std::vector<unsigned char> got(kBlocks * kBlock + kBlock);
        std::uint32_t read = 0, total = 0;
        while (QXmsg_ReadPart(p, kBlock, got.data() + total, &read, 0) == 0 && read != 0) total += read;
        got.resize(total);
        EXPECT_EQ(got, Pattern(kBlocks * kBlock, seed));
        QXmsg_ClosePart(&p);
        QXmsg_CloseMessage(&m, 1);
    }
    std::uint32_t verdict = 0, repaired = 0;
    ASSERT_EQ(QXmsg_AuditFolder(box, 1, 0, &verdict, &repaired), 0);
    EXPECT_EQ(verdict, 1u) << "the box's counters agree with its entries";
    ASSERT_EQ(QXmsg_CloseFolder(&box), 0);
    EXPECT_EQ(Entries("_F1\\server\\MTABox").size(), before) << "the service's own tool reads the same box";

    // Nothing is listed in the writer's folder, and a new writer is not kept out.
    QXmsg_tFolderHandle* f = nullptr;
    ASSERT_EQ(QXmsg_OpenFolder(kFolder, nullptr, &f), 0);
    EXPECT_TRUE(Names(f).empty());
    EXPECT_EQ(DepositOne(f, 7), 0);
    ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
    EXPECT_EQ(BoxEntries(), before + 1);
}

// Waits (bounded) for one byte on "fd"; false when none came.
bool AwaitByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    char b = 0;
    return ::poll(&p, 1, 60000) == 1 && ::read(fd, &b, 1) == 1;
}

TEST_F(DepositKillTest, AWriterKilledAfterTheHandOverAndBeforeTheAddLeavesTheBoxAsItWas) {
    // A process of its own holds the box's writer lock, which keeps every add
    // out: a writer that has handed its message over waits for it inside the deposit.
    KWosa_tVolumeInfo vi{};
    ASSERT_EQ(KWosa_FileVolumeGetInfo(u"_F1", &vi), 0);
    const std::uint32_t files_before = vi.entries;
    mmfs::CloseAllVolumes();  // each child opens its own connections
    int up[2];
    ASSERT_EQ(::pipe(up), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        KWosa_tCabHandle held = KWosa_NilCabHandle;
        if (KWosa_FileCabinetOpen(kBox, KWosa_kAccessRead, 0, KWosa_NilClientID, &held) != 0 ||
            KWosa_FileCabinetChangeMode(held, KWosa_kAccessWrite, 4) != 0)
            ::_exit(2);
        (void)!::write(up[1], "h", 1);
        for (;;) ::pause();  // holds the lock until it is killed
    }
    ASSERT_TRUE(AwaitByte(up[0])) << "the lock holder never got the lock";
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        mmfs::testing::SetLockWaitMs(24 * 3600 * 1000);  // waits for the lock until it is killed
        QXmsg_tFolderHandle* f = nullptr;
        if (QXmsg_OpenFolder(kFolder, nullptr, &f) != 0) ::_exit(2);
        (void)!::write(up[1], "r", 1);
        ::_exit(DepositOne(f, 5) == 0 ? 0 : 3);
    }
    ::close(up[1]);
    ASSERT_TRUE(AwaitByte(up[0])) << "the writer never got going";
    // Let it write its message and reach the lock; wherever it is, no add can have happened.
    for (int i = 0; i < 40 && BoxEntries() == 0; ++i) ::usleep(5000);
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer is still inside its deposit";
    ::kill(writer, SIGKILL);
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << WEXITSTATUS(status);
    ::kill(holder, SIGKILL);
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ::close(up[0]);
    mmfs::CloseAllVolumes();

    EXPECT_EQ(BoxEntries(), 0u);
    EXPECT_TRUE(Entries("_F1\\server\\MTABox").empty());
    ASSERT_EQ(KWosa_FileVolumeGetInfo(u"_F1", &vi), 0);
    EXPECT_GE(vi.entries, files_before) << "the message file it wrote may stay, listed nowhere";
    QXmsg_tFolderHandle* f = nullptr;
    ASSERT_EQ(QXmsg_OpenFolder(kFolder, nullptr, &f), 0);
    EXPECT_TRUE(Names(f).empty());
    // Neither dead process holds anything: the next deposit goes through whole.
    EXPECT_EQ(DepositOne(f, 9), 0);
    ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
    EXPECT_EQ(BoxEntries(), 1u);
    QXmsg_tFolderHandle* box = nullptr;
    ASSERT_EQ(QXmsg_OpenFolder(kBox, nullptr, &box), 0);
    std::uint32_t verdict = 0, repaired = 0;
    ASSERT_EQ(QXmsg_AuditFolder(box, 1, 0, &verdict, &repaired), 0);
    EXPECT_EQ(verdict, 1u);
    ASSERT_EQ(QXmsg_CloseFolder(&box), 0);
}

}  // namespace
}  // namespace qx::msgstore::road
