/*
 * Exercises cabinets and the volume's quota through the public calls, on volume _F1 of the test
 * fixture. CabinetTest installs a summary and a filter callback for the category kFolder and
 * builds the cabinet bob in that category, so adds, removals and searches in bob run through them.
 * The summary callback keeps running totals in the cabinet's record, which the tests read back
 * with CabInfo; the filter callback narrows what a search returns.
 */
#include <cstring>
#include <string>

#include "platform/mmfs/testing/mmfs_fixture.h"
#include "platform/text/text.h"

namespace qx::mmfs::testing {
namespace {

constexpr std::uint32_t kFolder = KWosa_kCallbackMessages;

std::uint32_t Word(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void PutWord(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

// A summary callback of our own: word 0 counts entries, word 4 sums blocks,
// word 8 sums the serial words; it refuses entries named "refused".
int CountingSummary(std::uint8_t* summary, const KWosa_tFileInfo* entry, int direction) {
    if (NameOf(*entry) == u"refused") return KWosa_eINVALID_ARG;
    // direction is positive for an add and negative for a removal. The unsigned sum wraps, so 2 +
    // (-1) gives 1.
    PutWord(summary, Word(summary) + direction);
    PutWord(summary + 4, Word(summary + 4) + direction * static_cast<int>(entry->blocks));
    // Serials are added but not taken off again, so this word does not go down after a removal.
    if (direction > 0) PutWord(summary + 8, Word(summary + 8) + entry->serial);
    return 0;
}

// A filter callback of our own: the base filter, then even message numbers only.
int EvenNumbers(const KWosa_tFileFilter* filter, const KWosa_tFileInfo* entry, std::uint32_t flags,
                int* match) {
    int rc = KWosa_FileBaseFilter(filter, entry, flags, match);
    if (rc != 0 || !*match) return rc;
    // The even-number rule needs both a context and bit 0x80 in flags. 233 (0xE9) and 505 (0x1F9)
    // both have that bit, so in the searches below the context decides.
    if (filter->context && (flags & 0x80)) *match = entry->msgNumber % 2 == 0;
    return 0;
}

class CabinetTest : public MmfsTest {
  protected:
    void SetUp() override {
        MmfsTest::SetUp();
        // Callbacks are installed per category, not per cabinet, and before bob is made. TearDown
        // passes null to take them out again before the base fixture goes.
        ASSERT_EQ(KWosa_FileInstallSummaryFunction(kFolder, 0, CountingSummary), 0);
        ASSERT_EQ(KWosa_FileInstallFilterFunction(kFolder, 0, EvenNumbers), 0);
        MakeCab(u"_F1", u"users", 1020);
        MakeCab(u"_F1\\users", u"bob", kFolder);
    }
    void TearDown() override {
        KWosa_FileInstallSummaryFunction(kFolder, 0, nullptr);
        KWosa_FileInstallFilterFunction(kFolder, 0, nullptr);
        MmfsTest::TearDown();
    }
    KWosa_tFileInfo CabInfo(std::u16string_view path) {
        KWosa_tCabHandle c = OpenCab(path);
        KWosa_tFileInfo info{};
        EXPECT_EQ(KWosa_FileCabinetGetInfo(c, &info, 0), 0);
        EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
        return info;
    }
    // Adds a new file as "name" with "blocks" and "number"; returns the add's code.
    int Add(std::u16string_view name, std::uint32_t blocks = 1, std::uint16_t number = 0,
            std::uint32_t attributes = 1) {
        // The file is created on its own first and then listed in bob. If the add is refused, the
        // file is closed with the discard flag. The write handle is closed before returning, so
        // each call takes and gives up the writer lock by itself.
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        EXPECT_EQ(KWosa_FileCreate(u"_F1", 0, &f), 0);
        KWosa_tCabHandle c = OpenCab(u"_F1\\users\\bob", KWosa_kAccessWrite);
        KWosa_tFileInfo info = InfoNamed(name, attributes);
        info.word0 = 0x1d0;
        info.blocks = blocks;
        info.msgNumber = number;
        int rc = KWosa_FileAdd(c, f, &info, 0x1d0);
        EXPECT_EQ(KWosa_FileClose(f, rc == 0 ? 0 : KWosa_kCloseDiscard), 0);
        EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
        return rc;
    }
    // The result points into info, so info must outlive it; keep the record in a local variable,
    // not in a temporary.
    const std::uint8_t* Summary(const KWosa_tFileInfo& info) {
        return reinterpret_cast<const std::uint8_t*>(&info) + KWosa_kSummaryOffset;
    }
};

TEST_F(CabinetTest, OpenByPathOrIdAndTheCodesOfMissingCabinets) {
    KWosa_tFID bob = CabInfo(u"_F1\\users\\bob").fid;
    EXPECT_EQ(bob.w0 & 0xFFFF, 1u);
    EXPECT_EQ(+CabInfo(IdName(bob)).fid.w1, +bob.w1);
    std::u16string file = MakeFile(u"_F1", u"plain", {});
    // The code tells which part of the path failed: the last name, a folder before it, an entry
    // that is a plain file, the volume, or a path with no volume at all.
    struct Case {
        std::u16string path;
        int want;
    } cases[] = {
        {u"_F1\\users\\absent", KWosa_eFILE_NOT_FOUND},
        {u"_F1\\none\\bob", KWosa_ePATH_NOT_FOUND},
        {u"_F1\\plain", KWosa_eCAB_NOT_FOUND},
        {file, KWosa_eCAB_NOT_FOUND},
        {u"_F7", KWosa_eNO_VOLUME},
        {u"users", KWosa_eBAD_PATH},
    };
    for (const Case& c : cases) {
        KWosa_tCabHandle h = KWosa_NilCabHandle;
        EXPECT_EQ(KWosa_FileCabinetOpen(c.path.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &h), c.want);
    }
    KWosa_tCabHandle users = OpenCab(u"_F1\\users");
    // Names clash without regard to case, so BOB is refused because of bob, and the count of users
    // must stay at 1.
    KWosa_tFileInfo again = InfoNamed(u"BOB", kFolder);
    EXPECT_EQ(KWosa_FileCabinetCreate(users, 0, KWosa_NilClientID, &again), KWosa_eDUPLICATE_NAME);
    EXPECT_EQ(KWosa_FileCabinetClose(users, 0), 0);
    EXPECT_EQ(CabInfo(u"_F1\\users").entries, 1u);
}

TEST_F(CabinetTest, AddAndRemoveRunTheSummaryCallbackAndKeepTheCounts) {
    ASSERT_EQ(Add(u"m1", 2), 0);
    ASSERT_EQ(Add(u"m2", 3, 0, 1 | KWosa_kMarkedBit), 0);
    KWosa_tFileInfo info = CabInfo(u"_F1\\users\\bob");
    EXPECT_EQ(info.entries, 2u);
    EXPECT_EQ(info.marked, 1u);
    // Two entries with 2 and 3 blocks give 5, and a serial of 1 in each gives 2.
    EXPECT_EQ(Word(Summary(info)), 2u);
    EXPECT_EQ(Word(Summary(info) + 4), 5u);
    EXPECT_EQ(Word(Summary(info) + 8), 2u) << "the word at 24 is non-zero for every stored file";
    KWosa_tCabHandle c = OpenCab(u"_F1\\users\\bob", KWosa_kAccessWrite);
    KWosa_tFileInfo named = InfoNamed(u"m2");
    ASSERT_EQ(KWosa_FileRemove(c, KWosa_NilFileHandle, &named, 0), 0);
    EXPECT_EQ(KWosa_FileRemove(c, KWosa_NilFileHandle, &named, 0), KWosa_eFILE_NOT_FOUND);
    EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
    info = CabInfo(u"_F1\\users\\bob");
    EXPECT_EQ(info.entries, 1u);
    EXPECT_EQ(info.marked, 0u);
    // The callback ran with -1 for m2, which leaves 2 - 1 entries and 5 - 3 blocks.
    EXPECT_EQ(Word(Summary(info)), 1u);
    EXPECT_EQ(Word(Summary(info) + 4), 2u);
}

TEST_F(CabinetTest, AFailedAddLeavesNeitherEntryNorSummaryChange) {
    ASSERT_EQ(Add(u"m1", 2), 0);
    KWosa_tFileInfo before = CabInfo(u"_F1\\users\\bob");
    struct Case {
        const char* why;
        const char16_t* name;
        int want;
    } cases[] = {{"the callback refuses", u"refused", KWosa_eINVALID_ARG},
                 {"the name exists", u"M1", KWosa_eDUPLICATE_NAME},
                 {"the name is bad", u"a\\b", KWosa_eBAD_PATH}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        // Nine blocks would show in the summary if a refused add had reached the stored record.
        // The comparison below covers the whole record byte for byte, so the counts must be
        // unchanged too.
        EXPECT_EQ(Add(k.name, 9), k.want);
        KWosa_tFileInfo after = CabInfo(u"_F1\\users\\bob");
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        EXPECT_EQ(Names(u"_F1\\users\\bob"), std::vector<std::u16string>{u"m1"});
    }
}

TEST_F(CabinetTest, TheFilterCallbackChoosesEntries) {
    for (std::uint16_t n = 1000; n < 1006; ++n)
        ASSERT_EQ(Add(u"m" + std::u16string(1, u'0' + n % 10), 1, n), 0);
    int context = 0;
    KWosa_tFileFilter filter = KWosa_NilFileFilter;
    filter.context = &context;
    KWosa_tCabHandle c = OpenCab(u"_F1\\users\\bob");
    std::vector<std::uint16_t> got;
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
    KWosa_tFileInfo info;
    // Three numbers pass, so the fourth call ends the loop; guard stops a search that would not
    // end.
    for (int guard = 0; guard < 20 && KWosa_FileCabinetFilter(c, &filter, 233, &find, &info) == 0; ++guard) {
        got.push_back(info.msgNumber);
    }
    EXPECT_EQ(got, (std::vector<std::uint16_t>{1000, 1002, 1004}));
    EXPECT_EQ(KWosa_FileCabinetFilter(c, &filter, 233, &find, &info), KWosa_eFILE_NOT_FOUND);
    EXPECT_EQ(KWosa_FileFindClose(find), 0);
    EXPECT_EQ(KWosa_FileFindClose(find), KWosa_eFIND_CLOSED);
    // By name and by file id the look-up goes straight to the entry.
    KWosa_tFileInfo byname = InfoNamed(u"M3");
    KWosa_tFileFilter f2 = KWosa_NilFileFilter;
    // Copies three UTF-16 units, 'M', '3' and the zero, at 2 bytes each. The rest of the filter
    // keeps its nil values.
    std::memcpy(reinterpret_cast<char*>(&f2) + offsetof(KWosa_tFileFilter, name),
                reinterpret_cast<const char*>(&byname) + offsetof(KWosa_tFileInfo, name), 2 * 3);
    find = KWosa_NilFileFindHandle;
    ASSERT_EQ(KWosa_FileCabinetFilter(c, &f2, 505, &find, &info), 0);
    EXPECT_EQ(info.msgNumber, 1003) << "without a context the callback leaves the base filter's choice";
    KWosa_FileFindClose(find);
    KWosa_tFileFilter f3 = KWosa_NilFileFilter;
    f3.fid = info.fid;
    find = KWosa_NilFileFindHandle;
    ASSERT_EQ(KWosa_FileCabinetFilter(c, &f3, 505, &find, &info), 0);
    EXPECT_EQ(info.msgNumber, 1003);
    // The search has moved past the sole entry with this file id, so a second call finds no more.
    EXPECT_EQ(KWosa_FileCabinetFilter(c, &f3, 505, &find, &info), KWosa_eFILE_NOT_FOUND);
    KWosa_FileFindClose(find);
    // The id still leads to the entry, but the filter turns it down for its category. The failed
    // call has set a handle all the same, which is closed below.
    f3.category = 2;
    find = KWosa_NilFileFindHandle;
    EXPECT_EQ(KWosa_FileCabinetFilter(c, &f3, 505, &find, &info), KWosa_eFILE_NOT_FOUND);
    KWosa_FileFindClose(find);
    EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
}

TEST_F(CabinetTest, AWalkPastSeveralBatchesMissesNothingAndSkipsWhatWasRemoved) {
    constexpr int kEntries = 600;  // more than two read-ahead batches
    for (int i = 0; i < kEntries; ++i) ASSERT_EQ(Add(u"e" + qx::text::FormatUInt(i)), 0);
    KWosa_tCabHandle c = OpenCab(u"_F1\\users\\bob", KWosa_kAccessWrite);
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
    KWosa_tFileInfo info;
    ASSERT_EQ(KWosa_FileCabinetFilter(c, nullptr, 233, &find, &info), 0);
    EXPECT_EQ(NameOf(info), u"e0");
    // The first call has read 256 entries ahead. e1 and e2 are therefore removed after they were
    // read and must be caught by the second look-up, while e300 and e599 go before their batches
    // are read and are absent from the rows.
    for (const char16_t* gone : {u"e1", u"e2", u"e300", u"e599"}) {
        KWosa_tFileInfo named = InfoNamed(gone);
        ASSERT_EQ(KWosa_FileRemove(c, KWosa_NilFileHandle, &named, 0), 0);
    }
    // Counts e0, which the first call returned; the loop has to add the other 595.
    int seen = 1;
    bool removed_seen = false;
    for (int guard = 0; guard < 2 * kEntries && KWosa_FileCabinetFilter(c, nullptr, 233, &find, &info) == 0;
         ++guard) {
        std::u16string n = NameOf(info);
        removed_seen |= n == u"e1" || n == u"e2" || n == u"e300" || n == u"e599";
        ++seen;
    }
    EXPECT_FALSE(removed_seen);
    EXPECT_EQ(seen, kEntries - 4);
    EXPECT_EQ(KWosa_FileFindClose(find), 0);
    EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
}

TEST_F(CabinetTest, UpdateInfoRenamesAndKeepsTheServiceFields) {
    ASSERT_EQ(Add(u"temp", 1), 0);
    ASSERT_EQ(Add(u"other", 1), 0);
    KWosa_tCabHandle c = OpenCab(u"_F1\\users\\bob", KWosa_kAccessWrite);
    KWosa_tFileInfo next = InfoNamed(u"57", 1 | KWosa_kMarkedBit);
    next.word0 = 64;
    // This 0 is not stored: the refresh below finds serial 1, while word0 and the name are taken
    // from this record.
    next.serial = 0;
    EXPECT_EQ(KWosa_FileUpdateInfo(c, KWosa_NilFileHandle, &next, u"nosuch", 0x2040), KWosa_eFILE_NOT_FOUND);
    ASSERT_EQ(KWosa_FileUpdateInfo(c, KWosa_NilFileHandle, &next, u"temp", 0x2040), 0);
    KWosa_tFileInfo clash = InfoNamed(u"other");
    EXPECT_EQ(KWosa_FileUpdateInfo(c, KWosa_NilFileHandle, &clash, u"57", 0), KWosa_eDUPLICATE_NAME);
    // The record carries a name but no file id, so the refresh looks it up by name and fills in
    // the rest.
    KWosa_tFileInfo stored = InfoNamed(u"57");
    ASSERT_EQ(KWosa_FileCabinetFIRRefresh(c, &stored, 272), 0);
    EXPECT_EQ(stored.word0, 64u);
    EXPECT_EQ(stored.serial, 1u);
    KWosa_tFID fid = stored.fid;
    EXPECT_NE(+fid.w1, 0u);
    EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
    EXPECT_EQ(Names(u"_F1\\users\\bob"), (std::vector<std::u16string>{u"57", u"other"}));
    // The entry was added without the marked bit, so the update that set it must also have raised
    // the cabinet's count.
    EXPECT_EQ(CabInfo(u"_F1\\users\\bob").marked, 1u);
}

TEST_F(CabinetTest, SetInfoStoresTheSummaryButNotTheServiceCounts) {
    ASSERT_EQ(Add(u"m1"), 0);
    KWosa_tCabHandle c = OpenCab(u"_F1\\users\\bob");
    // The cabinet was opened without asking for write access; the writer lock is taken here and
    // given up by the change back to read access below.
    ASSERT_EQ(KWosa_FileCabinetChangeMode(c, KWosa_kAccessWrite, 4), 0);
    KWosa_tFileInfo info{};
    ASSERT_EQ(KWosa_FileCabinetGetInfo(c, &info, 0), 0);
    info.entries = 99;
    std::uint8_t* s = reinterpret_cast<std::uint8_t*>(&info) + KWosa_kSummaryOffset;
    // CountingSummary writes at offsets 0, 4 and 8, so a value at 24 can come from the
    // KWosa_FileCabinetSetInfo call alone.
    PutWord(s + 24, 0xABCD);
    ASSERT_EQ(KWosa_FileCabinetSetInfo(c, &info, 0), 0);
    ASSERT_EQ(KWosa_FileCabinetChangeMode(c, KWosa_kAccessRead, 0), 0);
    EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
    KWosa_tFileInfo back = CabInfo(u"_F1\\users\\bob");
    EXPECT_EQ(back.entries, 1u);
    EXPECT_EQ(Word(Summary(back) + 24), 0xABCDu);
}

TEST_F(CabinetTest, RemovingACabinetTakesItsContentsAlong) {
    MakeCab(u"_F1\\users\\bob", u"sub", kFolder);
    std::u16string inner = MakeFile(u"_F1\\users\\bob\\sub", u"x", {{251, 2, "x"}});
    KWosa_tCabHandle users = OpenCab(u"_F1\\users", KWosa_kAccessWrite);
    KWosa_tFileInfo bob = InfoNamed(u"bob");
    ASSERT_EQ(KWosa_FileRemove(users, KWosa_NilFileHandle, &bob, 0), 0);
    EXPECT_EQ(KWosa_FileCabinetClose(users, 0), 0);
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    // inner is the path that MakeFile returned. It now gives KWosa_eNO_SUCH_FID, so the file
    // inside the nested cabinet is gone too, not merely unlisted.
    EXPECT_EQ(KWosa_FileOpen(inner.c_str(), KWosa_kAccessRead, 0, &f), KWosa_eNO_SUCH_FID);
    KWosa_tCabHandle h = KWosa_NilCabHandle;
    EXPECT_EQ(KWosa_FileCabinetOpen(u"_F1\\users\\bob", KWosa_kAccessRead, 0, 0, &h), KWosa_eFILE_NOT_FOUND);
    EXPECT_EQ(CabInfo(u"_F1\\users").entries, 0u);
}

TEST_F(CabinetTest, VolumeFiguresAndDiskFullAtTheQuota) {
    // The quota is 24576 bytes. The fixture's two cabinets take nothing from it, as the free
    // figure still equals the total.
    ASSERT_TRUE(qx::mmfs::SetVolumeQuota(1, 3 * 8192).ok());
    KWosa_tVolumeInfo v{};
    ASSERT_EQ(KWosa_FileVolumeGetInfo(u"_F1", &v), 0);
    EXPECT_EQ(v.totalLo, 3u * 8192);
    EXPECT_EQ(v.freeLo, 3u * 8192);
    std::string block(8192, 'b');
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    ASSERT_EQ(KWosa_FileCreate(u"_F1", 0, &f), 0);
    ASSERT_EQ(KWosa_FileRecordCreate(f, 253, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(KWosa_FileBlockWrite(f, 0, 8192, 0, block.data()), 0);
    ASSERT_EQ(KWosa_FileBlockWrite(f, 1, 8192, 0, block.data()), 0);
    // Two blocks leave 8192 bytes free, so 8193 is one too many.
    EXPECT_EQ(KWosa_FileBlockWrite(f, 2, 8192 + 1, 0, (block + "x").data()), KWosa_eDISK_FULL);
    // The last argument asks for 16384 bytes, which is refused at creation although no data is
    // written.
    EXPECT_EQ(KWosa_FileRecordCreate(f, 253, 2, 0, nullptr, 2 * 8192), KWosa_eDISK_FULL);
    ASSERT_EQ(KWosa_FileClose(f, 0), 0);
    ASSERT_EQ(KWosa_FileVolumeGetInfo(u"_F1", &v), 0);
    EXPECT_EQ(v.usedLo, 2u * 8192);
    EXPECT_EQ(v.freeLo, 1u * 8192);
    EXPECT_EQ(v.entries, 1u);
    EXPECT_EQ(KWosa_FileVolumeGetInfo(u"_F2", &v), KWosa_eNO_VOLUME);
    ASSERT_TRUE(qx::mmfs::CreateVolume(12).ok());
    EXPECT_FALSE(qx::mmfs::CreateVolume(12).ok());
    char16_t list[16];
    // Each name is listed with its zero, and one more zero ends the list: 4 + 5 + 1 = 10 units, so
    // a capacity of 9 is refused.
    ASSERT_EQ(KWosa_FileVolumeGetList(2, 16, list), 0);
    EXPECT_EQ(std::u16string(list, 10), std::u16string(u"_F1\0_F12\0\0", 10));
    EXPECT_EQ(KWosa_FileVolumeGetList(2, 9, list), KWosa_eINVALID_ARG);
}

}  // namespace
}  // namespace qx::mmfs::testing
