// The volume survey over a volume configuration of the test's own, the
// volume weights of the hardware configuration, and the mailbox files on a
// real volume with failures injected through the message library stand-in
// and the system-file and mutex calls.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "directory/objectclass/msglib/mmfs_msg_library.h"
#include "directory/objectclass/user/user_files.h"
#include "directory/objectclass/user/volume_info.h"
#include "platform/mmfs/testing/mmfs_fixture.h"
#include "platform/text/text.h"
#include "platform/win/named_mutex.h"

namespace {

// ---------------------------------------------------------------- the survey

struct FakeVolume {
    // The number after "_F" is the volume's id, so "_F102" is chosen as "102".
    const char16_t* name;
    std::uint32_t weight;
    int mailboxes;           // -1: no "users" cabinet
    // 1000 KB total with 20 KB free is exactly 2 percent, the limit that the cases below test from
    // both sides.
    std::uint64_t total_kb;  // both figures alike unless second_* is set
    std::uint64_t free_kb;
    // 0 means not set, and VolumeInfo then uses total_kb as the count of units. The share of free
    // space comes out the same as in the first figure, so a case has to set these two only when
    // the figures are meant to disagree.
    std::uint64_t second_total = 0;  // in units of 8192
    std::uint64_t second_free = 0;
};

// Stands in for the hardware and file system calls of the survey and answers from volumes, in
// their order. The counters let a test check which calls were made and that acquire and release
// balance.
class FakeSurvey : public CQXVolumeSurvey {
  public:
    std::vector<FakeVolume> volumes;
    bool hal_fails = false;
    int open_failure = 0;  // the cabinet open's code for every volume
    int list_calls = 0;
    int acquired = 0, released = 0;

    // 0 is the failure answer and is not counted as acquired, so acquired and released stay equal
    // as long as each real handle is given back.
    KWhal_Iface AcquireHal() override {
        if (hal_fails) return 0;
        ++acquired;
        return 7;
    }
    // Writes only the four bytes of each weight, at the entry's stride, and leaves the rest of the
    // block as the caller passed it. The limit keeps a test with more volumes than the block has
    // entries from writing past its end.
    int GetVolConfig(KWhal_Iface, void* block) override {
        auto* b = static_cast<unsigned char*>(block);
        for (std::size_t i = 0; i < volumes.size() && i < kKWhal_MaxVolumes; ++i)
            std::memcpy(b + kKWhal_VolWeightOffset + kKWhal_VolEntryBytes * i, &volumes[i].weight, 4);
        return 0;
    }
    void ReleaseHal(KWhal_Iface) override { ++released; }
    // Builds a list of zero-terminated names closed by one more zero. "_F1" takes 4 characters and
    // needs 5 free, hence the + 2; a name that does not fit ends the list instead of being cut.
    int VolumeList(char16_t* buffer) override {
        ++list_calls;
        std::size_t at = 0;
        for (const FakeVolume& v : volumes) {
            std::u16string n(v.name);
            if (at + n.size() + 2 > kVolumeListChars) break;
            std::memcpy(buffer + at, n.data(), n.size() * 2);
            at += n.size();
            buffer[at++] = 0;
        }
        buffer[at] = 0;
        return 0;
    }
    // The path starts with the volume's name, so what comes before the first backslash finds the
    // volume. A cabinet that is missing is reported as KWosa_eFILE_NOT_FOUND and *count stays
    // untouched, which differs from an empty cabinet with a count of 0.
    int CountMailboxes(const char16_t* path, std::uint32_t* count) override {
        const FakeVolume* v = Find(std::u16string(path).substr(0, std::u16string(path).find(u'\\')));
        if (open_failure) return open_failure;
        if (v->mailboxes < 0) return KWosa_eFILE_NOT_FOUND;
        *count = static_cast<std::uint32_t>(v->mailboxes);
        return 0;
    }
    // Fills both pairs of figures, one in bytes from KB and one from units of 8192, each split
    // into a high and a low half of 32 bits. 1000 KB gives 1024000 in the low half and 0 in the
    // high one.
    int VolumeInfo(const char16_t* name, KWosa_tVolumeInfo* info) override {
        const FakeVolume* v = Find(name);
        auto put = [](std::uint64_t value, std::uint32_t* hi, std::uint32_t* lo) {
            *hi = static_cast<std::uint32_t>(value >> 32);
            *lo = static_cast<std::uint32_t>(value);
        };
        put(v->total_kb * 1024, &info->totalHi, &info->totalLo);
        put(v->free_kb * 1024, &info->freeHi, &info->freeLo);
        put((v->second_total ? v->second_total : v->total_kb) * 8192, &info->fsTotalHi, &info->fsTotalLo);
        put((v->second_free ? v->second_free : v->free_kb) * 8192, &info->fsFreeHi, &info->fsFreeLo);
        return 0;
    }

  private:
    const FakeVolume* Find(std::u16string_view name) const {
        for (const FakeVolume& v : volumes)
            if (name == v.name) return &v;
        // A name that is not in volumes means the survey misread the list, and the exception makes
        // the test fail at that point.
        throw std::runtime_error("unknown volume");
    }
};

class SurveyTest : public ::testing::Test {
  protected:
    void SetUp() override { SetVolumeSurvey(&fake_); }
    void TearDown() override { SetVolumeSurvey(nullptr); }
    // Builds a new survey from the current state of fake_. GetVolumeId leaves its argument alone
    // when no volume qualifies, so the preset text "unchanged" coming back means that none was
    // chosen.
    std::u16string Chosen() {
        CQXVolumeInfo info;
        std::u16string id = u"unchanged";
        info.GetVolumeId(id);
        return id;
    }
    FakeSurvey fake_;
};

// The rating is the weight divided by the number of mailboxes. In the first case 100 / 10 is 10
// and 100 / 4 is 25, so volume 2 wins; in the second, 100 / 5 and 200 / 10 are both 20 and the
// earlier one stays. Without a cabinet or with an empty one nothing is divided, and 60 beats 100 /
// 2.
TEST_F(SurveyTest, TheBestWeightPerMailboxWithMoreThanTwoPercentFreeIsChosen) {
    struct Case {
        const char* name;
        // The order counts, as it decides ties. A volume that fails the space test drops out
        // whatever its rating: with 10 of 1000 KB free, the first of three is passed over and 10 /
        // 1 beats 5 / 1.
        std::vector<FakeVolume> volumes;
        const char16_t* chosen;  // "unchanged": none chosen
    } cases[] = {
        {"weight per mailbox", {{u"_F1", 100, 10, 1000, 500}, {u"_F2", 100, 4, 1000, 500}}, u"2"},
        {"ties keep the earlier", {{u"_F1", 100, 5, 1000, 500}, {u"_F2", 200, 10, 1000, 500}}, u"1"},
        {"no users cabinet: the full weight",
         {{u"_F1", 100, 2, 1000, 500}, {u"_F2", 60, -1, 1000, 500}},
         u"2"},
        {"an empty cabinet: the full weight",
         {{u"_F1", 100, 2, 1000, 500}, {u"_F2", 60, 0, 1000, 500}},
         u"2"},
        // 2 percent of 1000 KB is 20 KB: exactly that is not enough.
        {"exactly 2 percent free fails", {{u"_F1", 100, 0, 1000, 20}}, u"unchanged"},
        {"just above 2 percent passes", {{u"_F1", 100, 0, 1000, 21}}, u"1"},
        {"the second figure is tested too", {{u"_F1", 100, 0, 1000, 500, 1000, 20}}, u"unchanged"},
        {"the best but full is skipped",
         {{u"_F1", 100, 1, 1000, 10}, {u"_F2", 10, 1, 1000, 500}, {u"_F3", 5, 1, 1000, 500}},
         u"2"},
        {"every volume full", {{u"_F1", 100, 1, 1000, 10}, {u"_F2", 100, 1, 1000, 20}}, u"unchanged"},
        {"a rating of 0 is never chosen", {{u"_F1", 0, 0, 1000, 500}}, u"unchanged"},
        {"the number of the name", {{u"_F102", 100, 0, 1000, 500}}, u"102"},
    };
    for (const Case& c : cases) {
        fake_.volumes = c.volumes;
        EXPECT_EQ(qx::text::ToUtf8(Chosen()), qx::text::ToUtf8(c.chosen)) << c.name;
    }
}

TEST_F(SurveyTest, FailuresOfTheSurveyChooseNothing) {
    fake_.volumes = {{u"_F1", 100, 0, 1000, 500}};
    fake_.hal_fails = true;
    EXPECT_EQ(qx::text::ToUtf8(Chosen()), "unchanged");
    EXPECT_EQ(fake_.list_calls, 0) << "nothing else is read without the hardware configuration";
    fake_.hal_fails = false;
    // Only a missing cabinet counts as no mailboxes. Any other failure to open it ends the survey
    // without a choice, since the count would be unknown.
    fake_.open_failure = KWosa_eCORRUPT;
    EXPECT_EQ(qx::text::ToUtf8(Chosen()), "unchanged");
    EXPECT_EQ(fake_.acquired, fake_.released) << "the configuration interface is always released";
}

// Seventeen volumes are offered. _F16 and _F102 come after the fifteenth and are not surveyed, so
// their ids are refused although the volumes exist.
TEST_F(SurveyTest, OnlyFifteenVolumesAreSurveyedAndCheckVolumeIdNamesASurveyedOne) {
    static const char16_t* names[] = {u"_F1",  u"_F2",  u"_F3",  u"_F4",  u"_F5",  u"_F6",
                                      u"_F7",  u"_F8",  u"_F9",  u"_F10", u"_F11", u"_F12",
                                      u"_F13", u"_F14", u"_F15", u"_F16", u"_F102"};
    for (const char16_t* n : names) fake_.volumes.push_back({n, 100, 5, 1000, 500});
    CQXVolumeInfo info;
    EXPECT_EQ(info.Count(), 15);
    EXPECT_TRUE(info.CheckVolumeId(u"15"));
    EXPECT_FALSE(info.CheckVolumeId(u"16")) << "beyond the fifteenth";
    EXPECT_FALSE(info.CheckVolumeId(u"102"));
    // An id is the number alone; the full volume name is not accepted in its place.
    EXPECT_FALSE(info.CheckVolumeId(u"_F1"));
    EXPECT_FALSE(info.CheckVolumeId(u""));
    // Changing the fake does not affect info, which was built before; a new object surveys the one
    // volume that is left.
    fake_.volumes = {{u"_F102", 100, 5, 1000, 500}};
    CQXVolumeInfo one;
    EXPECT_TRUE(one.CheckVolumeId(u"102"));
    // "10" is the beginning of "102", so the whole number has to match and not just its first
    // digits.
    EXPECT_FALSE(one.CheckVolumeId(u"10"));
    char16_t name[kVolumeNameChars];
    one.GetVolumeName(name);
    EXPECT_EQ(qx::text::ToUtf8(name), "_F102");
}

// ---------------------------------------------------------------- volume weights

TEST(VolumeWeights, ComeFromTheConfigurationFileWithADefault) {
    qx::testing::TempRoot root;
    // Copies the four bytes out of the raw block, which avoids reading an integer through a
    // pointer that may not be aligned for it.
    auto weight = [](const unsigned char* block, int i) {
        std::uint32_t w = 0;
        std::memcpy(&w, block + kKWhal_VolWeightOffset + kKWhal_VolEntryBytes * i, 4);
        return w;
    };
    unsigned char block[kKWhal_VolConfigBytes];
    KWhal_Iface h = KWhal_cfgAcquireInterface(0, 0);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(KWhal_cfgPlatformGetVolConfig(h, kKWhal_VolConfigId, block, sizeof block), 0);
    EXPECT_EQ(weight(block, 0), kKWhal_DefaultVolumeWeight) << "no file";
    std::filesystem::create_directories(root.path() / "etc");
    {
        // The inner scope closes the stream, so the text is on disk before the configuration is
        // read again.
        std::ofstream f(root.path() / "etc" / "kwhal.conf");
        // The line about a span and the text after # must be skipped. Volume 1 has no line and
        // keeps the default even though the file exists.
        f << "span 1 T1\nvolume 0 250 # the fast disk\nvolume 14 7\n";
    }
    ASSERT_EQ(KWhal_cfgPlatformGetVolConfig(h, kKWhal_VolConfigId, block, sizeof block), 0);
    EXPECT_EQ(weight(block, 0), 250u);
    EXPECT_EQ(weight(block, 1), kKWhal_DefaultVolumeWeight);
    EXPECT_EQ(weight(block, 14), 7u);
    // The volumes run from 0 to 14, so 15 is out of range. The others lack a weight, have one that
    // is no number, have 4294967296, which is 2 to the 32nd and does not fit 32 bits, or have a
    // word too many.
    for (const char* bad :
         {"volume 15 1\n", "volume 0\n", "volume 0 x\n", "volume 0 4294967296\n", "volume 0 1 2\n"}) {
        // The temporary stream ends with this statement, so the file is replaced and closed before
        // the next call reads it.
        std::ofstream(root.path() / "etc" / "kwhal.conf") << bad;
        EXPECT_EQ(KWhal_cfgPlatformGetVolConfig(h, kKWhal_VolConfigId, block, sizeof block),
                  kKWhal_ErrBadConfig)
            << bad;
    }
    // The last bad file is still in place, yet the answer is the bad argument: the unknown block
    // id is refused ahead of the file's content.
    EXPECT_EQ(KWhal_cfgPlatformGetVolConfig(h, 1, block, sizeof block), kKWhal_ErrBadArg);
    EXPECT_EQ(KWhal_cfgReleaseInterface(h), 0);
    EXPECT_EQ(KWhal_cfgPlatformGetVolConfig(h, kKWhal_VolConfigId, block, sizeof block), kKWhal_ErrBadDevice);
}

// ---------------------------------------------------------------- mailbox files

class FakePlatform : public CQXUserFilesPlatform {
  public:
    // Like delete_fails, a non-zero value is returned as the call's status and the real call is
    // not made; 0 lets it through to the volume.
    int create_fails = 0;
    int delete_fails = 0;
    bool mutex_throws = false;
    const char16_t* forced_id = nullptr;
    std::uint32_t wait_ms = kUserFilesMutexWaitMs;
    // Calls are noted before any failure is injected, so an empty list proves that the step was
    // not even tried.
    std::vector<std::string> calls;
    std::vector<long> faults;

    int CreateSystemFile(std::uint32_t customer, std::uint32_t kind, char16_t* id) override {
        calls.push_back("create");
        if (create_fails) return create_fails;
        // No file is made on this path; the identifier is just copied, cut to the 31 characters
        // given as the bound.
        if (forced_id) {
            qx::text::CopyBounded(id, 31, forced_id);
            return 0;
        }
        return CQXUserFilesPlatform::CreateSystemFile(customer, kind, id);
    }
    int DeleteSystemFile(std::uint32_t customer, std::uint32_t kind, const char16_t* id) override {
        calls.push_back("delete " + qx::text::ToUtf8(id));
        if (delete_fails) return delete_fails;
        return CQXUserFilesPlatform::DeleteSystemFile(customer, kind, id);
    }
    // The exception comes before body runs, as when the wait itself fails, so no system file call
    // is noted in calls.
    int WithMutex(const char16_t* name, std::uint32_t ms, int (*body)(void*), void* context) override {
        if (mutex_throws) throw std::runtime_error("timed out");
        return CQXUserFilesPlatform::WithMutex(name, ms, body, context);
    }
    std::uint32_t MutexWaitMs() const override { return wait_ms; }
    void ReportDeleteFault(long status) override { faults.push_back(status); }
};

class UserFilesTest : public qx::mmfs::testing::MmfsTest {
  protected:
    // The replaced library is kept in previous_ and put back in TearDown, because lib_ and
    // platform_ are members and must not be reachable once the fixture is gone.
    void SetUp() override {
        MmfsTest::SetUp();
        previous_ = SetMsgLibrary(&lib_);
        SetUserFilesPlatform(&platform_);
    }
    void TearDown() override {
        SetUserFilesPlatform(nullptr);
        SetMsgLibrary(previous_);
        MmfsTest::TearDown();
    }
    // A cabinet that cannot be opened counts as 0 entries. That covers the time before the first
    // creation, when the cabinet does not exist yet, and lets the tests compare counts before and
    // after.
    static long Entries(const std::u16string& path) {
        KWosa_tCabHandle cab = KWosa_NilCabHandle;
        if (KWosa_FileCabinetOpen(path.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &cab) != 0) return 0;
        KWosa_tFileInfo info = KWosa_NilFileInfo;
        KWosa_FileCabinetGetInfo(cab, &info, 0);
        KWosa_FileCabinetClose(cab, 0);
        return info.entries;
    }
    static long FoldersMade() { return Entries(u"_F1\\users"); }
    static long SpokenNames() { return Entries(u"_F1\\system\\cust1"); }
    bool Called(const std::string& name) const {
        const auto calls = lib_.Calls();
        return std::find(calls.begin(), calls.end(), name) != calls.end();
    }

    CQXMmfsMsgLibrary lib_;
    CQXMsgLibrary* previous_ = nullptr;
    FakePlatform platform_;
    // Preset to recognisable texts, so a test can see whether CreateUserFiles wrote to them or
    // left them as they were.
    std::u16string folder_ = u"keep-f", recordings_ = u"keep-r", spoken_ = u"keep-s";
};

// The type decides which files are made and the two constructor flags can only take away from
// that. 32 alone gets no folder, while 40, which is 32 + 8, gets one as 8 does.
TEST_F(UserFilesTest, EachUserTypeGetsItsFiles) {
    struct Case {
        std::int32_t type;
        bool skip_folder, skip_spoken;
        bool folder, spoken;
    } cases[] = {
        {8, false, false, true, true},      {8192, false, false, true, true},
        {40, false, false, true, true},     {16, false, false, false, true},
        {32, false, false, false, true},    {64, false, false, false, true},
        {256, false, false, false, false},  {2048, false, false, false, false},
        {1024, false, false, false, false}, {8, true, false, false, true},
        {8, true, true, false, false},      {8, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.skip_folder ? " skip folder" : "") +
                     (c.skip_spoken ? " skip spoken name" : ""));
        // The volume keeps the files of the earlier cases, so only the difference from these
        // counts is checked.
        const long folders = FoldersMade(), spoken = SpokenNames();
        CQXUserFiles files(c.skip_folder, c.skip_spoken);
        // Preset to "x" so that the empty folder and recordings names checked below show that they
        // were cleared, not merely left alone.
        std::u16string f = u"x", r = u"x", s = u"x";
        ASSERT_EQ(files.CreateUserFiles(1, c.type, u"1", f, r, s), 0);
        EXPECT_EQ(FoldersMade() - folders, c.folder ? 1 : 0);
        EXPECT_EQ(SpokenNames() - spoken, c.spoken ? 1 : 0);
        EXPECT_EQ(f.rfind(u"_F1.", 0) == 0, c.folder) << qx::text::ToUtf8(f);
        EXPECT_EQ(r.rfind(u"_F1.", 0) == 0, c.folder) << qx::text::ToUtf8(r);
        EXPECT_EQ(s.rfind(u"_F1.", 0) == 0, c.spoken) << qx::text::ToUtf8(s);
        if (!c.folder) {
            EXPECT_TRUE(f.empty() && r.empty());
        }
        if (c.folder) {
            // The recordings file lives in the folder.
            EXPECT_EQ(Names(f), std::vector<std::u16string>{u"recordings"});
        }
        EXPECT_EQ(lib_.OpenHandles(), 0u) << "the folder handle is closed";
    }
}

// CreateUserFiles does not clean up after itself. It reports kUserCreateSNFile and leaves the
// folder, and the caller has to call UndoCreate on the same object, which remembers what it made.
TEST_F(UserFilesTest, ASpokenNameFailureAfterTheFolderIsUndoneWithTheObjectsOwnIdentifiers) {
    struct Case {
        const char* name;
        bool mutex_throws;
        int create_fails;
    } cases[] = {
        {"the mutex wait fails", true, 0},
        {"the system file cannot be made", false, KWosa_eDISK_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are written for each case, so the failure of one does not carry over into
        // the next.
        platform_.mutex_throws = c.mutex_throws;
        platform_.create_fails = c.create_fails;
        CQXUserFiles files(false, false);
        EXPECT_EQ(files.CreateUserFiles(1, 8, u"1", folder_, recordings_, spoken_), kUserCreateSNFile);
        EXPECT_TRUE(files.FolderCreated());
        EXPECT_TRUE(files.RecordingsCreated());
        EXPECT_FALSE(files.SpokenNameCreated());
        // The three texts are joined, so one comparison shows that none of them was written, not
        // even the folder's, which does exist.
        EXPECT_EQ(qx::text::ToUtf8(folder_ + recordings_ + spoken_), "keep-fkeep-rkeep-s")
            << "no identifier is handed back";
        EXPECT_EQ(FoldersMade(), 1);
        EXPECT_EQ(lib_.OpenHandles(), 0u);
        // The request holds no folder name: the object removes what it made all the same.
        EXPECT_EQ(files.UndoCreate(1, u"", u""), 0);
        EXPECT_EQ(FoldersMade(), 0);
        // The undo resets the flags, so the object no longer claims files that are gone.
        EXPECT_FALSE(files.FolderCreated());
        EXPECT_FALSE(files.RecordingsCreated());
    }
}

// Both steps report the same kUserCreateFolder. The difference is on the volume: when
// CreateUserFile fails the folder is already there, and the undo has to remove it.
TEST_F(UserFilesTest, AFolderOrRecordingsFailureStopsTheLaterSteps) {
    struct Case {
        const char* call;
        bool folder_left;  // before the undo
    } cases[] = {{"CreateFolder", false}, {"CreateUserFile", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        platform_.calls.clear();
        // Makes the first call of that name fail with a resource limit; the other library calls
        // still work.
        lib_.FailCall(c.call, 1, QXmsg_eRESOURCE_LIMIT);
        CQXUserFiles files(false, false);
        EXPECT_EQ(files.CreateUserFiles(1, 8, u"1", folder_, recordings_, spoken_), kUserCreateFolder);
        EXPECT_TRUE(platform_.calls.empty()) << "no spoken name after a folder failure";
        EXPECT_EQ(FoldersMade(), c.folder_left ? 1 : 0);
        EXPECT_EQ(lib_.OpenHandles(), 0u);
        EXPECT_EQ(files.UndoCreate(1, u"", u""), 0);
        EXPECT_EQ(FoldersMade(), 0);
    }
}

TEST_F(UserFilesTest, TheMutexWaitGivesUpWhileAnotherThreadHoldsIt) {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread holder([&] {
        // TRUE makes this thread the owner at once. A mutex belongs to a thread, so the same
        // thread has to release it, which is why it waits here until the test is done.
        HANDLE m = CreateMutexW(nullptr, TRUE, kUserFilesMutexName);
        {
            std::lock_guard<std::mutex> lock(mu);
            held = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return done; });
        ReleaseMutex(m);
        CloseHandle(m);
    });
    {
        // Waits until the other thread reports that it owns the mutex; otherwise the creation
        // below could get there first and succeed.
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return held; });
    }
    // One millisecond is enough to see the wait give up, and the test does not have to sit through
    // the normal time.
    platform_.wait_ms = 1;
    CQXUserFiles files(true, false);
    EXPECT_EQ(files.CreateUserFiles(1, 16, u"1", folder_, recordings_, spoken_), kUserCreateSNFile);
    EXPECT_TRUE(platform_.calls.empty()) << "no system file without the mutex";
    {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
    }
    cv.notify_all();
    // After the join the mutex is certainly released, so the 1 ms that still applies is enough for
    // the next creation.
    holder.join();
    // Free again: the next waiter gets it.
    CQXUserFiles again(true, false);
    EXPECT_EQ(again.CreateUserFiles(1, 16, u"1", folder_, recordings_, spoken_), 0);
    EXPECT_EQ(SpokenNames(), 1);
}

TEST_F(UserFilesTest, AMutexLeftByAHolderThatDiedFailsOneCreationOnly) {
    // This process keeps the mutex alive; a child owns it and dies.
    HANDLE keep = CreateMutexW(nullptr, FALSE, kUserFilesMutexName);
    // This handle matters: without it the named mutex could disappear together with the child, and
    // the next creation would find a new one instead of one left behind.
    ASSERT_NE(keep, nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE m = CreateMutexW(nullptr, FALSE, kUserFilesMutexName);
        // _exit ends the child without releasing the mutex and without running the test's
        // destructors on the copied state. The exit code tells the parent whether the child really
        // owned it.
        _exit(m != nullptr && WaitForSingleObject(m, 0) == WAIT_OBJECT_0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CQXUserFiles first(true, false);
    // The first creation after the death fails and makes no file, but it does not leave the mutex
    // blocked: the second one gets it and succeeds.
    EXPECT_EQ(first.CreateUserFiles(1, 16, u"1", folder_, recordings_, spoken_), kUserCreateSNFile);
    EXPECT_TRUE(platform_.calls.empty());
    CQXUserFiles second(true, false);
    EXPECT_EQ(second.CreateUserFiles(1, 16, u"1", folder_, recordings_, spoken_), 0);
    EXPECT_EQ(SpokenNames(), 1);
    CloseHandle(keep);
}

// The file counts as created even though its identifier is held back, so the flag and the returned
// text have to be checked separately.
TEST_F(UserFilesTest, AnIdentifierThatBeginsWithZeroIsNotHandedBack) {
    platform_.forced_id = u"0.17";
    CQXUserFiles files(true, false);
    ASSERT_EQ(files.CreateUserFiles(1, 16, u"1", folder_, recordings_, spoken_), 0);
    EXPECT_EQ(qx::text::ToUtf8(spoken_), "keep-s");
    EXPECT_TRUE(files.SpokenNameCreated());
}

// The identifiers passed in look valid, but this object has created nothing and must not delete
// files it did not make.
TEST_F(UserFilesTest, UndoOfNothingCallsNothing) {
    CQXUserFiles files(false, false);
    // Drops what SetUp may have recorded, so an empty list speaks for UndoCreate alone.
    lib_.ClearCalls();
    EXPECT_EQ(files.UndoCreate(1, u"_F1.5", u"_F1.6"), 0);
    EXPECT_TRUE(lib_.Calls().empty());
    EXPECT_TRUE(platform_.calls.empty());
}

TEST_F(UserFilesTest, DeleteRemovesTheSpokenNameThenTheFolderAndReportsAFailedSpokenName) {
    CQXUserFiles made(false, false);
    std::u16string f, r, s;
    ASSERT_EQ(made.CreateUserFiles(1, 8, u"1", f, r, s), 0);
    // A failing spoken-name delete keeps the folder and raises the operator's event.
    platform_.delete_fails = KWosa_eIO;
    // A different object from the one that created the files: a delete works from the identifiers
    // it is given and not from the object's memory, unlike UndoCreate.
    CQXUserFiles del(false, false);
    EXPECT_EQ(del.DeleteUserFiles(1, 8, f, s), kUserDeleteSNFile);
    EXPECT_EQ(platform_.faults, std::vector<long>{KWosa_eIO});
    // The folder is still there because the spoken name goes first and its failure stops the rest.
    // The same call can then be repeated with the same identifiers, as it is below.
    EXPECT_EQ(FoldersMade(), 1);
    platform_.delete_fails = 0;
    EXPECT_EQ(del.DeleteUserFiles(1, 8, f, s), 0);
    EXPECT_EQ(FoldersMade(), 0);
    EXPECT_EQ(SpokenNames(), 0);
    // Type 256 has a spoken name only; a user without one still loses its folder.
    CQXUserFiles list(true, false);
    // Creation makes no spoken name for type 256, so the file to be deleted under that type is
    // made with type 16.
    ASSERT_EQ(list.CreateUserFiles(1, 16, u"1", f, r, s), 0);
    EXPECT_EQ(del.DeleteUserFiles(1, 256, u"", s), 0);
    EXPECT_EQ(SpokenNames(), 0);
    CQXUserFiles no_name(false, true);
    std::u16string f2, r2, s2;
    ASSERT_EQ(no_name.CreateUserFiles(1, 8, u"1", f2, r2, s2), 0);
    EXPECT_TRUE(s2.empty());
    // s2 is empty, so there is no spoken name to delete; that must not count as a failure, or the
    // folder would stay.
    EXPECT_EQ(del.DeleteUserFiles(1, 8, f2, s2), 0);
    EXPECT_EQ(FoldersMade(), 0);
}

}  // namespace
