/*
 * Drives the shared views, lists and queues through their C calls, from one process and from
 * forked children that share the objects by name. The fixture gives a test its own temporary root
 * and an attached segment, and detaches everything afterwards. A forked child starts with a copy
 * of its parent's handles, so it calls DetachAll and attaches anew where it has to count as a
 * process of its own. Pipes order the steps between processes: a child reports that it has
 * attached or taken a lock before the parent counts or kills it. The damage tests write straight
 * into mapped records, whose first four bytes are the link to the next one.
 */
#include "platform/shmdr/qxshmdr.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/shared_memory.h"
#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;
constexpr char kSegment[] = "/VFViewStorage";
constexpr std::uint32_t kSize = 1u << 20;

// The attach names depend on the root, so root_ is built before SetUp runs, and it is destroyed
// only after TearDown has let go of the shared memory.
class Shmdr : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(QXshm_SegmentAttach(kSegment, kSize), 0); }
    void TearDown() override { qx::shmdr::testing::DetachAll(); }
    // The tag sits in bytes 13 to 16, clear of bytes 0 to 11 that the list writes itself. The 0xEE
    // filler makes a position that was never written show up as 0xEEEEEEEE, not as a plausible
    // small number.
    static std::vector<std::uint8_t> Record(std::uint32_t tag) {
        std::vector<std::uint8_t> r(QXvf_kRecordBytes, 0xEE);
        std::memcpy(r.data() + 13, &tag, 4);
        return r;
    }
    // Offset 13 is not aligned for a 32-bit read, hence the memcpy.
    static std::uint32_t TagOf(void* entry) {
        std::uint32_t t;
        std::memcpy(&t, static_cast<std::uint8_t*>(entry) + 13, 4);
        return t;
    }
    // Bytes 8 to 11 hold the position that ListAdd stored, counted from 1.
    static std::uint32_t PositionOf(void* entry) {
        std::uint32_t p;
        std::memcpy(&p, static_cast<std::uint8_t*>(entry) + 8, 4);
        return p;
    }
    TempRoot root_;
};

TEST_F(Shmdr, AListKeepsOrderPositionsAndOneCursor) {
    std::uint32_t v = QXvf_ViewAttach("inbox");
    ASSERT_NE(v, 0u);
    void* e = nullptr;
    EXPECT_EQ(QXvf_ListIsEmpty(v), 1);
    EXPECT_EQ(QXvf_ListFirst(v, &e), QXvf_eNONE);
    EXPECT_EQ(QXvf_ListNext(v, &e), QXvf_eNONE);
    for (std::uint32_t i = 1; i <= 5; ++i) ASSERT_EQ(QXvf_ListAdd(v, Record(100 + i).data()), 0);
    EXPECT_EQ(QXvf_ListSize(v), 5u);
    // Adding does not move the cursor: after five adds it still stands before the first record, so
    // the walk below begins at tag 101.
    EXPECT_EQ(QXvf_ListIsStart(v), 1);
    std::vector<std::uint32_t> seen;
    while (QXvf_ListNext(v, &e) == 0) {
        seen.push_back(TagOf(e));
        // The tag is pushed first, so size is the one-based position: tag 101 is checked against 1
        // and tag 105 against 5.
        EXPECT_EQ(PositionOf(e), seen.size());
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{101, 102, 103, 104, 105}));
    // The ListNext that found nothing moved the cursor past the last record. That is a state of
    // its own, with no current entry, from which ListPrev steps back onto 105.
    EXPECT_EQ(QXvf_ListIsEnd(v), 1);
    EXPECT_EQ(QXvf_ListGetCurrent(v, &e), QXvf_eNONE);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(QXvf_ListPrev(v, &e), 0) << "from the end backwards: the last";
    EXPECT_EQ(TagOf(e), 105u);
    ASSERT_EQ(QXvf_ListFirst(v, &e), 0);
    EXPECT_EQ(QXvf_ListPrev(v, &e), QXvf_eNONE) << "before the first is the start";
    EXPECT_EQ(QXvf_ListIsStart(v), 1);
    ASSERT_EQ(QXvf_ListLast(v, &e), 0);
    EXPECT_EQ(TagOf(e), 105u);
    ASSERT_EQ(QXvf_ListGetCurrent(v, &e), 0);
    EXPECT_EQ(TagOf(e), 105u);
    // Another handle of the same view shares the list and its cursor.
    std::uint32_t same = QXvf_ViewAttach("inbox");
    // The cursor belongs to the view and not to the handle: ListLast through v is what this handle
    // sees.
    ASSERT_EQ(QXvf_ListGetCurrent(same, &e), 0);
    EXPECT_EQ(TagOf(e), 105u);
    std::uint32_t other = QXvf_ViewAttach("outbox");
    EXPECT_EQ(QXvf_ListSize(other), 0u) << "views are apart";
    EXPECT_EQ(QXvf_ListErase(v), 0);
    EXPECT_EQ(QXvf_ListSize(same), 0u);
    // Erasing also puts the cursor back at the start, so it cannot stay on a record that went back
    // to the pool.
    EXPECT_EQ(QXvf_ListIsStart(v), 1);
    for (std::uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(QXvf_ListAdd(v, Record(i).data()), 0);
    ASSERT_EQ(QXvf_ListFirst(v, &e), 0);
    EXPECT_EQ(PositionOf(e), 1u) << "positions start again";
    // Eight characters and a terminator need nine bytes, one more than QXvf_kViewNameBytes.
    EXPECT_EQ(QXvf_ViewAttach("toolong8"), 0u);
    EXPECT_EQ(QXvf_ListAdd(0, Record(1).data()), QXvf_eBAD_HANDLE);
    QXvf_ViewDetach(v);
    // The view still holds three records through the other handle, so the 0 comes from the dead
    // handle. ListSize returns a count and no error code, so a bad handle reads like an empty
    // list.
    EXPECT_EQ(QXvf_ListSize(v), 0u) << "a detached handle is no handle";
    QXvf_ViewDetach(same);
    QXvf_ViewDetach(other);
}

TEST_F(Shmdr, AFullPoolRefusesAndAnEraseGivesTheRecordsBack) {
    std::uint32_t v = QXvf_ViewAttach("big");
    int added = 0;
    while (QXvf_ListAdd(v, Record(added).data()) == 0) ++added;
    // The loop stops on any failure; this call pins down that the reason is a full pool.
    EXPECT_EQ(QXvf_ListAdd(v, Record(0).data()), QXvf_eFULL);
    EXPECT_GT(added, 3000);
    // kSize / 256 is 4096 records, which at 256 bytes each would fill the whole segment and leave
    // no room for its header and view table.
    EXPECT_LT(added, static_cast<int>(kSize / 256));
    ASSERT_EQ(QXvf_ListErase(v), 0);
    int again = 0;
    while (QXvf_ListAdd(v, Record(again).data()) == 0) ++again;
    // An equal count shows that the erase returned every record; one lost on the way would make
    // the second fill shorter.
    EXPECT_EQ(again, added);
    QXvf_ViewDetach(v);
}

TEST_F(Shmdr, ADamagedLinkOrMagicIsRefusedAndNeverFollowed) {
    std::uint32_t v = QXvf_ViewAttach("inbox");
    for (std::uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(QXvf_ListAdd(v, Record(i).data()), 0);
    void* first = nullptr;
    ASSERT_EQ(QXvf_ListFirst(v, &first), 0);
    struct Case {
        const char* what;
        std::uint32_t link;
    };
    const Case kCases[] = {
        {"beyond the segment", 0x7FFFFFF0},
        {"inside the header", 16},
        {"between two records", 0},  // filled in: the real next link plus 8
    };
    // The real link is kept to build the third case and to mend the list afterwards. It stays
    // right although the loop adds records, because those go in at the tail and not after the
    // first record.
    std::uint32_t good = 0;
    std::memcpy(&good, first, 4);
    for (Case c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.link == 0) c.link = good + 8;
        std::memcpy(first, &c.link, 4);
        // The first record is reached through the list's head, so its own broken link does not
        // matter until ListNext has to follow it.
        ASSERT_EQ(QXvf_ListFirst(v, &first), 0);
        void* e = nullptr;
        EXPECT_EQ(QXvf_ListNext(v, &e), QXvf_eCORRUPT);
        EXPECT_EQ(QXvf_ListAdd(v, Record(9).data()), 0) << "the tail is still sound";
    }
    std::memcpy(first, &good, 4);
    // A segment whose own magic is wrong is refused to the next process that attaches.
    auto* magic = static_cast<std::uint32_t*>(qx::shmdr::testing::SegmentPayload());
    *magic ^= 0xFFFF;
    // The same attach runs twice, with the magic changed and then restored. The second must
    // succeed, so the refusal can only come from the magic.
    int rc = qx::testing::RunInChild([] { return QXshm_SegmentAttach(kSegment, kSize); });
    EXPECT_EQ(rc, QXvf_eCORRUPT);
    *magic ^= 0xFFFF;
    rc = qx::testing::RunInChild([] { return QXshm_SegmentAttach(kSegment, kSize); });
    EXPECT_EQ(rc, 0);
    QXvf_ViewDetach(v);
}

TEST_F(Shmdr, UsersAreTheLiveProcessesAttachedToTheView) {
    std::uint32_t v = QXvf_ViewAttach("inbox");
    std::uint32_t again = QXvf_ViewAttach("inbox");
    std::uint32_t n = 0;
    ASSERT_EQ(QXvf_ViewUsers(v, &n), 0);
    EXPECT_EQ(n, 1u) << "one process, two handles";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        // Without this the child would go on with handles copied from its parent and not be
        // entered as a second user.
        qx::shmdr::testing::DetachAll();
        char ok = QXshm_SegmentAttach(kSegment, kSize) == 0 && QXvf_ViewAttach("inbox") ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    ASSERT_EQ(QXvf_ViewUsers(v, &n), 0);
    EXPECT_EQ(n, 2u);
    ::kill(kid, SIGKILL);
    ::waitpid(kid, nullptr, 0);
    // The child was killed and reaped without running a detach, so the count drops from 2 to 1
    // only if dead processes are left out.
    ASSERT_EQ(QXvf_ViewUsers(v, &n), 0);
    EXPECT_EQ(n, 1u) << "a dead process is no user";
    // One of two handles goes; the process remains a user through v.
    QXvf_ViewDetach(again);
    ASSERT_EQ(QXvf_ViewUsers(v, &n), 0);
    EXPECT_EQ(n, 1u);
    ::close(ready[0]);
    ::close(ready[1]);
    QXvf_ViewDetach(v);
}

TEST_F(Shmdr, AProcessKilledHoldingTheViewLockHangsNobody) {
    std::uint32_t v = QXvf_ViewAttach("inbox");
    for (std::uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(QXvf_ListAdd(v, Record(i).data()), 0);
    struct Case {
        const char* what;
        bool damage;  // the holder leaves a broken link behind
        std::uint32_t size_after;
    };
    // The order matters: the first case leaves its three records for the second, which damages and
    // loses them.
    for (const Case& c :
         {Case{"a whole list stays", false, 3}, Case{"a half-changed list is emptied", true, 0}}) {
        SCOPED_TRACE(c.what);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t kid = ::fork();
        if (kid == 0) {
            ::alarm(qx::testing::kChildAlarmSeconds);
            qx::shmdr::testing::DetachAll();
            std::uint32_t mine = QXshm_SegmentAttach(kSegment, kSize) == 0 ? QXvf_ViewAttach("inbox") : 0;
            char ok = mine && QXvf_ViewLock(mine) == 0 ? 'y' : 'n';
            if (c.damage) {
                void* e = nullptr;
                QXvf_ListFirst(mine, &e);
                // Offset 3 lies on no record boundary, so the check made by the next locker must
                // reject it. The ready byte is written after this, so the kill cannot come before
                // the damage.
                std::uint32_t bad = 3;
                std::memcpy(e, &bad, 4);
            }
            (void)!::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ASSERT_EQ(ok, 'y');
        ::kill(kid, SIGKILL);
        ::waitpid(kid, nullptr, 0);
        // The dead child still owned the mutex. This lock has to take it over, check the list and
        // keep 3 records or empty it to 0.
        ASSERT_EQ(QXvf_ViewLock(v), 0);
        EXPECT_EQ(QXvf_ListSize(v), c.size_after);
        ASSERT_EQ(QXvf_ViewLock(v), 0) << "re-entrant";
        // The mutex is recursive, so two locks need two unlocks before another process can have
        // it.
        EXPECT_EQ(QXvf_ViewUnlock(v), 0);
        EXPECT_EQ(QXvf_ViewUnlock(v), 0);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    QXvf_ViewDetach(v);
}

TEST_F(Shmdr, TheObjectsAreNamedAfterTheRootAndTwoRootsNeverShare) {
    std::uint32_t v = QXvf_ViewAttach("inbox");
    ASSERT_EQ(QXvf_ListAdd(v, Record(1).data()), 0);
    std::uint32_t q = QXvf_QueueAttach("/VFQueueStorage", 1000);
    ASSERT_NE(q, 0u);
    std::string seg = qx::win::SharedObjectName("vf", kSegment);
    std::string queue = qx::win::SharedObjectName("vq", "/VFQueueStorage");
    EXPECT_TRUE(std::filesystem::exists("/dev/shm" + seg)) << seg;
    EXPECT_TRUE(std::filesystem::exists("/dev/shm" + queue)) << queue;
    // Cuts the name before its kind mark, leaving the part made from the root. If the mark were
    // missing, the whole segment name would be the prefix and the next check would fail.
    std::string prefix = seg.substr(0, seg.find(".vf."));
    EXPECT_EQ(queue.rfind(prefix, 0), 0u) << "one prefix for the root";
    int rc = qx::testing::RunInChild([&] {
        // Must come before the new root: a later attach under the same name keeps the first one
        // and would reach the parent's segment.
        qx::shmdr::testing::DetachAll();
        TempRoot other;
        if (qx::win::SharedObjectName("vf", kSegment) == seg) return 1;
        if (QXshm_SegmentAttach(kSegment, kSize) != 0) return 2;
        std::uint32_t mine = QXvf_ViewAttach("inbox");
        // The parent's list of the same name holds one record, so a size of 0 shows the two are
        // apart. The codes 1 to 3 tell which step failed.
        return mine && QXvf_ListSize(mine) == 0 ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    QXvf_QueueDetach(q);
    QXvf_ViewDetach(v);
}

TEST_F(Shmdr, EachQueueRecordReachesOneReceiverOfAnyProcess) {
    std::uint32_t q = QXvf_QueueAttach("/VFQueueStorage", 1000);
    ASSERT_NE(q, 0u);
    EXPECT_EQ(QXvf_QueueAttach("/VFQueueStorage", 10), 0u) << "another capacity";
    // 300 records fit into the 1000 slots even if no receiver has started, so no send may report a
    // full queue. The stop value is outside the ids 0 to 299.
    constexpr std::uint32_t kRecords = 300;
    constexpr std::uint32_t kStop = 0xFFFFFFFF;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::vector<pid_t> kids;
    for (int k = 0; k < 2; ++k) {
        pid_t kid = ::fork();
        if (kid == 0) {
            ::alarm(qx::testing::kChildAlarmSeconds);
            qx::shmdr::testing::DetachAll();
            std::uint32_t mine = QXvf_QueueAttach("/VFQueueStorage", 1000);
            std::uint32_t rec[8];
            while (mine && QXvf_QueueRecv(mine, rec) == 0 && rec[0] != kStop)
                (void)!::write(out[1], &rec[0], 4);
            ::_exit(0);
        }
        kids.push_back(kid);
    }
    for (std::uint32_t i = 0; i < kRecords; ++i) {
        std::uint32_t rec[8] = {i, 1, 2, 3, 4, 5, 6, 7};
        ASSERT_EQ(QXvf_QueueSend(q, rec), 0);
    }
    // One stop record for each child: a child leaves at the first it takes, so the other one
    // remains for its sibling.
    for (int k = 0; k < 2; ++k) {
        std::uint32_t stop[8] = {kStop};
        while (QXvf_QueueSend(q, stop) == QXvf_eFULL) ::usleep(1000);
    }
    for (pid_t kid : kids) ::waitpid(kid, nullptr, 0);
    ::close(out[1]);
    // The read loop ends at end of file, which needs all write ends closed: the children have
    // exited and the parent has closed its own. A multiset keeps duplicates visible.
    std::multiset<std::uint32_t> got;
    std::uint32_t id = 0;
    while (::read(out[0], &id, 4) == 4) got.insert(id);
    ::close(out[0]);
    EXPECT_EQ(got.size(), kRecords) << "none twice, none lost";
    // The total alone could hide an error: id 5 twice and id 6 never would still make 300.
    for (std::uint32_t i = 0; i < kRecords; ++i) EXPECT_EQ(got.count(i), 1u) << i;
    QXvf_QueueDetach(q);
}

TEST_F(Shmdr, AFullQueueRefusesAndADetachWakesItsOwnReceiver) {
    std::uint32_t q = QXvf_QueueAttach("/VFSmallQueue", 2);
    ASSERT_NE(q, 0u);
    std::uint32_t rec[8] = {1};
    EXPECT_EQ(QXvf_QueueSend(q, rec), 0);
    EXPECT_EQ(QXvf_QueueSend(q, rec), 0);
    EXPECT_EQ(QXvf_QueueSend(q, rec), QXvf_eFULL);
    std::uint32_t got[8];
    EXPECT_EQ(QXvf_QueueRecv(q, got), 0);
    EXPECT_EQ(QXvf_QueueRecv(q, got), 0);
    int result = -1;
    // The queue was emptied above, so this receive finds nothing to take and can end only through
    // the detach. The join makes result readable here.
    std::thread receiver([&] { result = QXvf_QueueRecv(q, got); });
    QXvf_QueueDetach(q);
    receiver.join();
    // Waiting already (woken) or not yet (the handle is gone): the receive fails, nothing hangs.
    EXPECT_TRUE(result == QXvf_eCLOSED || result == QXvf_eBAD_HANDLE) << result;
    EXPECT_EQ(QXvf_QueueSend(q, rec), QXvf_eBAD_HANDLE);
}

TEST_F(Shmdr, AReceiverKilledWhileItWaitsStopsNoSenderOrDetach) {
    std::uint32_t q = QXvf_QueueAttach("/VFQueueStorage", 1000);
    ASSERT_NE(q, 0u);
    // The parent's handle keeps the queue alive through the rounds, so traces of the killed
    // receivers add up in the same queue.
    for (int round = 0; round < 3; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t kid = ::fork();
        if (kid == 0) {
            ::alarm(qx::testing::kChildAlarmSeconds);
            qx::shmdr::testing::DetachAll();
            std::uint32_t mine = QXvf_QueueAttach("/VFQueueStorage", 1000);
            (void)!::write(ready[1], "r", 1);
            std::uint32_t rec[8];
            while (mine && QXvf_QueueRecv(mine, rec) == 0) {
            }
            ::_exit(0);
        }
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1);
        ::kill(kid, SIGKILL);
        ::waitpid(kid, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    std::uint32_t rec[8] = {7};
    EXPECT_EQ(QXvf_QueueSend(q, rec), 0);
    std::uint32_t got[8] = {};
    // The record must come to this process: a receiver that died waiting may not keep a claim on
    // it.
    EXPECT_EQ(QXvf_QueueRecv(q, got), 0);
    EXPECT_EQ(got[0], 7u);
    QXvf_QueueDetach(q);  // wakes every sleeper: none of the dead ones may hold it up
}

}  // namespace
