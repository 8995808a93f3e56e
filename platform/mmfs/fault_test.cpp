// Every store step of making, adding and closing a file fails once in turn;
// the cabinet, its counts and its summary stay consistent after each.
#include <sqlite3.h>

#include <cstring>

#include "platform/mmfs/testing/mmfs_fixture.h"

namespace qx::mmfs::testing {
namespace {

// Makes the nth store step fail, for n = 1, 2, 3 and on, and runs one Round of create, write, add
// and close each time. After each round the fault is switched off and the listing, the stored
// counts, the summary and the file rows are compared with the number of rounds that succeeded. The
// loop ends at the first round that finishes before its fault is reached; the limit stops it if
// that never happens.
constexpr unsigned kMaxSteps = 200;  // far more store steps than one round has

// Copies the bytes, since p need not be aligned for a 32-bit read.
std::uint32_t Word(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

int CountEntries(std::uint8_t* summary, const KWosa_tFileInfo*, int direction) {
    // An add passes direction 1. A negative direction works too, since unsigned arithmetic wraps:
    // 3 plus -1 gives 2.
    std::uint32_t v = Word(summary) + direction;
    std::memcpy(summary, &v, 4);
    return 0;
}

class FaultTest : public MmfsTest {
  protected:
    void SetUp() override {
        MmfsTest::SetUp();
        ASSERT_EQ(KWosa_FileInstallSummaryFunction(KWosa_kCallbackMessages, 0, CountEntries), 0);
        MakeCab(u"_F1", u"box", KWosa_kCallbackMessages);
    }
    void TearDown() override {
        // Takes the counter out again, so that it does not run for cabinets of later tests.
        KWosa_FileInstallSummaryFunction(KWosa_kCallbackMessages, 0, nullptr);
        MmfsTest::TearDown();
    }
    // One round: create, write, add under "name", close. Returns the first failure.
    int Round(const std::u16string& name) {
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        int rc = KWosa_FileCreate(u"_F1", 0, &f);
        if (rc != 0) return rc;
        if ((rc = KWosa_FileRecordCreate(f, 5, 2, 0, nullptr, 0)) == 0) {
            rc = KWosa_FileSeekWrite(f, 0, "payload", 7, 0);
        }
        KWosa_tCabHandle c = KWosa_NilCabHandle;
        if (rc == 0) rc = KWosa_FileCabinetOpen(u"_F1\\box", KWosa_kAccessWrite, 0, 0, &c);
        if (rc == 0) {
            KWosa_tFileInfo info = InfoNamed(name, 1);
            rc = KWosa_FileAdd(c, f, &info, 0x1d0);
        }
        if (c != KWosa_NilCabHandle) KWosa_FileCabinetClose(c, 0);
        // After a failure the close discards, so the new file must vanish with the round.
        int close_rc = KWosa_FileClose(f, rc == 0 ? 0 : KWosa_kCloseDiscard);
        // An earlier failure wins over the code of the close.
        return rc != 0 ? rc : close_rc;
    }
    std::int64_t PlainFiles() {
        // Counts rows through a separate connection, so the volume is closed first; no handle of
        // the test may be open here.
        qx::mmfs::CloseAllVolumes();
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(qx::mmfs::VolumeDbPath(1).c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM files WHERE kind=0", -1, &st, nullptr);
        sqlite3_step(st);
        std::int64_t n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    }
};

TEST_F(FaultTest, EveryFailingStoreStepLeavesTheCabinetConsistent) {
    std::size_t kept = 0;
    unsigned n = 1;
    for (; n <= kMaxSteps; ++n) {
        SCOPED_TRACE(n);
        // Gives a different name for each n in range: 1 is "mBa", 26 is "mAb", 27 is "mBb". A
        // repeated name would fail as a duplicate instead of reaching the fault.
        std::u16string name = u"m" + std::u16string(1, static_cast<char16_t>(u'A' + n % 26)) +
                              std::u16string(1, static_cast<char16_t>(u'a' + n / 26));
        qx::mmfs::testing::FailStoreStep(n);
        int rc = Round(name);
        // Read before the injection is reset on the next line.
        bool hit = qx::mmfs::testing::InjectedFaultHit();
        qx::mmfs::testing::FailStoreStep(0);
        EXPECT_TRUE(rc == 0 || rc == KWosa_eIO) << rc;
        if (rc == 0) ++kept;
        std::vector<std::u16string> names = Names(u"_F1\\box");
        // A failed round may not leave an entry, and a successful one must have left its own.
        ASSERT_EQ(names.size(), kept);
        KWosa_tCabHandle c = OpenCab(u"_F1\\box");
        KWosa_tFileInfo info{};
        ASSERT_EQ(KWosa_FileCabinetGetInfo(c, &info, 0), 0);
        KWosa_FileCabinetClose(c, 0);
        EXPECT_EQ(info.entries, kept);
        EXPECT_EQ(Word(reinterpret_cast<const std::uint8_t*>(&info) + KWosa_kSummaryOffset), kept);
        EXPECT_EQ(PlainFiles(), static_cast<std::int64_t>(kept)) << "no file outlives a failed round";
        for (const std::u16string& e : names) {
            KWosa_tFileHandle f = KWosa_NilFileHandle;
            ASSERT_EQ(KWosa_FileOpen((u"_F1\\box\\" + e).c_str(), KWosa_kAccessRead, 0, &f), 0);
            // Seven bytes are read into eight zeroed ones, so the text stays terminated for the
            // comparison.
            char buf[8] = {};
            std::uint32_t got = 0;
            EXPECT_EQ(KWosa_FileRecordFind(f, 5, 2, 1, 1), 0);
            EXPECT_EQ(KWosa_FileSeekRead(f, 0, buf, 7, &got), 0);
            EXPECT_STREQ(buf, "payload");
            KWosa_FileClose(f, 0);
        }
        if (!hit) break;
    }
    // If every round hits its fault, n ends at 201.
    EXPECT_LT(n, kMaxSteps) << "the loop reached a round without a fault";
    EXPECT_GT(n, 5u) << "a round has several store steps";
    EXPECT_GE(kept, 1u);
}

}  // namespace
}  // namespace qx::mmfs::testing
