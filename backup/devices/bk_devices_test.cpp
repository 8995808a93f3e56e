/*
 * Tests the backup devices from end to end in a temporary root: device definitions, virtual tape,
 * disk backups, the restore's syncing thread and the exception lists. The fixture creates the key,
 * a tape and a data file, and in its tests D: paths lead into that root. BackUp writes report.txt
 * and its directory to a device, and RestoreAndCompare deletes the file and brings it back from
 * the node BackUp filled or a directory gave back. The last test stands outside the fixture
 * because its registry accesses have to stay out of the test process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "backup/devices/bk_device_def.h"
#include "backup/devices/bk_item.h"
#include "backup/devices/bk_tape.h"
#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

// A file that cannot be opened reads as an empty string, so a caller that needs content has to
// check for it.
std::string Slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Each test gets its own root, key, tape and data file. root_ is declared first and so destroyed
// last, after the members that were set up from it.
class DevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The key comes first because storing or loading a definition with a user name or password
        // fails with kBkNoKey without it.
        ASSERT_EQ(qx::backup::CreateBackupKey(), 0);
        tape_file_ = root_.path().string() + "/tape0.vt";
        ASSERT_EQ(qx::win::tape::CreateVirtualTape(tape_file_, 512, 1000), 0u);
        // Ties the device name TAPE0, which tape_def_ uses as its path below, to the virtual tape
        // file made above.
        SetValue(u"SOFTWARE\\Dravik\\KTRZ\\Tape", u"TAPE0", u"virtual:tape0.vt");
        tape_def_.SetType(KWbkp_cDEVICE_TAPE);
        tape_def_.SetPath(BKString(u"\\\\.\\TAPE0"));
        std::filesystem::create_directories(root_.path() / "data");
        // 1300 times 'r' plus "end" makes the 1303 bytes that BackUp expects as its byte count.
        std::ofstream(root_.path() / "data" / "report.txt", std::ios::binary)
            << std::string(1300, 'r') << "end";
    }
    // The ASSERTs leave only this helper when they fail; the calling test goes on with the failure
    // recorded.
    void SetValue(const char16_t* key_name, const char16_t* name, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  0);
        // The size is in bytes and includes the terminating zero: the 16 characters of
        // "virtual:tape0.vt" give (16 + 1) * 2 = 34.
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * 2)),
                  0);
        RegCloseKey(key);
    }
    // The disk device D:\backups (its folder made) with its definition in disk_def_.
    std::unique_ptr<BKTape> NewDisk() {
        std::filesystem::create_directories(root_.path() / "backups");
        disk_def_.SetType(KWbkp_cDEVICE_DISK);
        disk_def_.SetPath(BKString(u"D:\\backups"));
        return BKTape::Create(KWbkp_cDEVICE_DISK, nullptr, nullptr, disk_def_.GetPath());
    }
    // Backs up D:\data\report.txt through "device" into a specification.
    std::unique_ptr<CKWbkp_BSpec> BackUp(BKTape* device, const char16_t* id) {
        // The checks in this function are EXPECTs because googletest's ASSERTs work only in
        // functions that return void.
        auto spec = std::make_unique<CKWbkp_BSpec>(u"App");
        spec->header.backup_id = id;
        auto* node = new CKWbkp_Node;
        node->physical.type = KWbkp_cNTFSFILE;
        node->physical.path = u"D:\\data\\report.txt";
        spec->SetRootNode(node);
        auto item = BKBackupItem::Create(KWbkp_cNTFSFILE);
        item->Init(0, node, device, nullptr);
        _KWbkp_tErr err;
        EXPECT_EQ(item->GetParameters(u"D:\\data\\report.txt", &err), 0);
        EXPECT_EQ(item->DoBackup(&err, 0, 0), 0);
        EXPECT_EQ(node->backup_result.status, KWbkp_cSUCCESS);
        EXPECT_EQ(item->GetByteCount(), 1303u);
        EXPECT_EQ(node->backup_sizes.actual, 2u);
        // The directory goes out after the data, when the node inside the specification already
        // carries the status and sizes that DoBackup left in it.
        EXPECT_EQ(device->WriteBackupDir(*spec, &err), 0);
        return spec;
    }
    void RestoreAndCompare(BKTape* device, CKWbkp_Node* node) {
        const std::string before = Slurp(root_.path() / "data" / "report.txt");
        const auto before_time = std::filesystem::last_write_time(root_.path() / "data" / "report.txt");
        // With the original gone, the comparison below can only succeed on a file that the restore
        // created itself. Its bytes and time therefore have to be taken before this line.
        std::filesystem::remove(root_.path() / "data" / "report.txt");
        auto item = BKBackupItem::Create(KWbkp_cNTFSFILE);
        item->Init(0, node, device, nullptr);
        _KWbkp_tErr err;
        ASSERT_EQ(item->SkipData(&err), 0);
        ASSERT_EQ(item->DoRestore(&err), 0) << err.code;
        EXPECT_EQ(Slurp(root_.path() / "data" / "report.txt"), before);
        // Times travel as FILETIMEs: to the 100 ns.
        const auto after_time = std::filesystem::last_write_time(root_.path() / "data" / "report.txt");
        // A time cut to 100 ns steps loses up to 99 ns: one ending in 789 ns comes back ending in
        // 700. One microsecond allows for that and still catches a time that was not restored.
        EXPECT_LT(std::chrono::abs(after_time - before_time), std::chrono::microseconds(1));
        // The temporary name beside the target must be gone once the restore has finished.
        EXPECT_FALSE(std::filesystem::exists(root_.path() / "data" / "report.txt.tmp"));
    }

    qx::testing::TempRoot root_;
    std::string tape_file_;
    CKWbkp_Device tape_def_;
    CKWbkp_Device disk_def_;  // set by NewDisk
    // Receives the error details of the device calls. Tests reuse it from call to call, so it is
    // read right after the call it belongs to.
    _KWbkp_tErr err_;
};

// An unsupported kind gives a null pointer instead of an object that fails later. That includes
// device type 3, which CKWbkp_Device itself accepts and keeps remote fields for.
TEST_F(DevicesTest, TheFactoryKnowsTapeAndDiskOnly) {
    EXPECT_NE(BKTape::Create(1, nullptr, nullptr, BKString()), nullptr);
    EXPECT_NE(BKTape::Create(2, nullptr, nullptr, BKString(u"D:\\b")), nullptr);
    EXPECT_EQ(BKTape::Create(3, nullptr, nullptr, BKString()), nullptr);
    EXPECT_EQ(BKTape::Create(0, nullptr, nullptr, BKString()), nullptr);
    for (std::uint32_t t : {0u, 2u, 4u, 8u, 16u, 128u, 129u})
        EXPECT_EQ(BKBackupItem::Create(t), nullptr) << t;
    for (std::uint32_t t : {32u, 64u, 130u}) EXPECT_NE(BKBackupItem::Create(t), nullptr) << t;
}

// Puts two backups on one tape, finds the second by its id and restores it, then checks which
// codes the moves give when they run into marks or the end of the data.
TEST_F(DevicesTest, AFileGoesToTheVirtualTapeAndBackWithItsBytesAndTimes) {
    auto tape = BKTape::Create(KWbkp_cDEVICE_TAPE, nullptr, nullptr, BKString());
    ASSERT_EQ(tape->Format(tape_def_, &err_), 0);
    EXPECT_EQ(tape->TapeType(), kBkTapeOwn);
    auto first = BackUp(tape.get(), u"Weekly SRV1 050307 1432 X");
    auto second = BackUp(tape.get(), u"Daily SRV1 050308 0100 X");
    // Find the second backup by its id in any case, as the restore does.
    ASSERT_EQ(tape->ReadTapeDir(&err_), 0);
    EXPECT_EQ(tape->TapeType(), kBkTapeOwn);
    std::unique_ptr<CKWbkp_BSpec> found;
    // Each turn passes one setmark and reads the directory behind it. The first turn meets the
    // Weekly backup and the second the Daily one; the limit of 5 ends the search if neither
    // matches.
    for (int i = 0; i < 5 && !found; ++i) {
        ASSERT_EQ(tape->SpaceSetmarks(1, &err_), 0) << i;
        int code = 0;
        auto spec = tape->ReadBackupDir(&err_, &code);
        ASSERT_NE(spec, nullptr) << code;
        if (spec->header.backup_id.CompareNoCase(u"DAILY srv1 050308 0100 x") == 0) found = std::move(spec);
    }
    ASSERT_NE(found, nullptr);
    // Back over the directory's two setmarks to the end of the backup's data.
    ASSERT_EQ(tape->SpaceSetmarks(-2, &err_), 0);
    RestoreAndCompare(tape.get(), found->RootNode());
    // The restore leaves the tape in front of the directory's two setmarks, so a move over three
    // runs into the end of the data.
    EXPECT_EQ(tape->SpaceSetmarks(3, &err_), ERROR_NO_DATA_DETECTED);
    EXPECT_EQ(tape->LastError(), ERROR_NO_DATA_DETECTED);
    ASSERT_EQ(tape->Rewind(&err_), 0);
    // A move by blocks stops at a mark even if blocks are still to go. The first call runs into a
    // filemark, and the second goes on behind it until it meets a setmark.
    EXPECT_EQ(tape->SpaceBlocks(50, &err_), ERROR_FILEMARK_DETECTED);
    EXPECT_EQ(tape->SpaceBlocks(50, &err_), ERROR_SETMARK_DETECTED);
}

// Takes one tape through blank, foreign, own and missing. ReadTapeDir succeeds on a blank or
// foreign tape too; TapeType tells them apart.
TEST_F(DevicesTest, TapeTypesTellBlankForeignAndOwnTapes) {
    auto tape = BKTape::Create(KWbkp_cDEVICE_TAPE, nullptr, nullptr, BKString());
    ASSERT_EQ(tape->Open(tape_def_, BKString(), kBkOpenWrite, &err_), 0);
    ASSERT_EQ(tape->ReadTapeDir(&err_), 0);
    EXPECT_EQ(tape->TapeType(), kBkTapeBlank);
    // These bytes do not begin with kTapeMagic, so the tape counts as another program's. The rest
    // of the array is zero.
    const std::uint8_t foreign[16] = {'T', 'A', 'P', 'E', 'X'};
    // Write puts its block at the current position, so the tape is rewound first to make this the
    // first block. ReadTapeDir needs no such call before it.
    ASSERT_EQ(tape->Rewind(&err_), 0);
    ASSERT_EQ(tape->Write(foreign, sizeof foreign, &err_), 0);
    ASSERT_EQ(tape->ReadTapeDir(&err_), 0);
    EXPECT_EQ(tape->TapeType(), kBkTapeUnknown);
    ASSERT_EQ(tape->Rewind(&err_), 0);
    ASSERT_EQ(tape->WriteTapeDir(&err_), 0);
    ASSERT_EQ(tape->ReadTapeDir(&err_), 0);
    EXPECT_EQ(tape->TapeType(), kBkTapeOwn);
    // With these flags the drive refuses writes; with both false, further down, it reports that no
    // medium is there.
    ASSERT_EQ(qx::win::tape::SetVirtualMedium(tape_file_, true, true), 0u);
    const std::uint8_t data[8] = {};
    EXPECT_EQ(tape->Write(data, sizeof data, &err_), ERROR_ACCESS_DENIED);
    // The error structure carries the same number as the return value: ERROR_ACCESS_DENIED is 5.
    EXPECT_EQ(err_.code, 5u);
    ASSERT_EQ(qx::win::tape::SetVirtualMedium(tape_file_, false, false), 0u);
    EXPECT_EQ(tape->ReadTapeDir(&err_), ERROR_NO_MEDIA_IN_DRIVE);
    EXPECT_EQ(tape->TapeType(), kBkTapeNone);
}

// Follows a disk backup through its two files: the id names both, the .bkp holds the directory
// alone and the .dat holds the stream with the same directory in it.
TEST_F(DevicesTest, ADiskBackupIsADatAndABkpFile) {
    auto disk = NewDisk();
    // Refers to the member that NewDisk has just filled, so NewDisk has to be called first.
    const CKWbkp_Device& disk_def = disk_def_;
    const BKString id(u"user_12 050307 1432 X");
    ASSERT_EQ(disk->Open(disk_def, id, kBkOpenWrite, &err_), 0);
    EXPECT_TRUE(disk->IsBackupOpen());
    auto spec = BackUp(disk.get(), id.c_str());
    ASSERT_EQ(disk->Close(&err_), 0);
    // The .bkp holds the directory block: 0xBABE, 0, the block count, the id at +12.
    const std::string bkp = Slurp(root_.path() / "backups" / "user_12 050307 1432 X.bkp");
    // The id has 21 UTF-16 units, so it covers bytes 12 to 53. This has to be an ASSERT because
    // the read below would run past the end of a shorter file.
    ASSERT_GT(bkp.size(), 12u + 2 * 21);
    // The length 8 is given because the literal contains zeros and would otherwise end at the
    // first one.
    EXPECT_EQ(bkp.substr(0, 8), std::string("\xbe\xba\x00\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(qx::text::ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(bkp.data() + 12), 21)),
              id.ToUtf8());
    const std::string dat = Slurp(root_.path() / "backups" / "user_12 050307 1432 X.dat");
    // The first 40 bytes are the 12 in front of the id and its first 14 characters, "user_12
    // 050307", which is enough to tell this block from the file's data.
    EXPECT_NE(dat.find(bkp.substr(0, 40)), std::string::npos);  // the same block ends the medium stream
    ASSERT_EQ(disk->ReadTapeDir(&err_), 0);
    ASSERT_EQ(disk->Backups().size(), 1u);
    EXPECT_EQ(disk->Backups()[0].ToUtf8(), id.ToUtf8());
    ASSERT_EQ(disk->Open(disk_def, id, kBkOpenRead, &err_), 0);
    int code = 0;
    auto back = disk->ReadBackupDir(&err_, &code);
    ASSERT_NE(back, nullptr) << code;
    RestoreAndCompare(disk.get(), back->RootNode());
    // The id becomes part of a file name, so one that would lead out of the device's folder has to
    // be refused.
    EXPECT_EQ(disk->Open(disk_def, BKString(u"..\\escape"), kBkOpenWrite, &err_), ERROR_INVALID_NAME);
}

// The writeback hint of the archive's writes promises nothing and fails soft.
TEST_F(DevicesTest, TheWritebackHintIsOnlyAHint) {
    // Clears the last error so that the code checked below can only come from the call under test.
    SetLastError(0);
    EXPECT_FALSE(StartWriteBack(INVALID_HANDLE_VALUE, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    HANDLE h = CreateFileW(u"D:\\data\\hinted.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string bytes(10000, 'h');
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr));
    // A length of zero is accepted, as is a range inside the file: 4096 bytes from 4096 end at
    // 8192 of 10000.
    EXPECT_TRUE(StartWriteBack(h, 0, 0));
    EXPECT_TRUE(StartWriteBack(h, 4096, 4096));
    EXPECT_FALSE(StartWriteBack(h, ~0ull, 1));  // past what a file offset holds
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(h);
    EXPECT_FALSE(StartWriteBack(h, 0, 0));  // a closed handle
    // The hints, accepted or refused, must leave the content as it was written.
    EXPECT_EQ(Slurp(root_.path() / "data" / "hinted.bin"), bytes);
}

// Atomic because the syncer's thread counts it down while the test's thread sets and reads it.
std::atomic<int> g_failed_syncs{0};  // syncs still to fail (EIO) before the real ones
int FailingSync(int fd) {
    // The first comparison keeps the counter at 0 in normal use; the second makes sure that each
    // failure is handed out once. From 1, the next sync fails and leaves 0, and the one after it
    // is real.
    if (g_failed_syncs > 0 && g_failed_syncs-- > 0) {
        errno = EIO;
        return -1;
    }
    return ::syncfs(fd);
}

// The restore's syncing thread: its rounds sync what was restored so far. A
// round whose sync failed makes the final sync answer that error, though the
// final sync itself succeeds (a file system reports a failed write to one sync
// only); a folder a round could not open is the final sync's to judge.
TEST_F(DevicesTest, ASyncRoundsFailureIsTheAnswerOfTheFinalSync) {
    auto disk = NewDisk();
    const CKWbkp_Device& disk_def = disk_def_;
    const BKString id(u"user_1 050307 1432 X");
    ASSERT_EQ(disk->Open(disk_def, id, kBkOpenWrite, &err_), 0);
    auto spec = BackUp(disk.get(), id.c_str());
    ASSERT_EQ(disk->Close(&err_), 0);
    // Waits at most 2000 * 10 ms = 20 seconds for the round counter to move past "after".
    const auto wait_round = [](std::uint64_t after) {
        for (int i = 0; i < 2000 && BKRestoreSyncer::Rounds() == after; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return BKRestoreSyncer::Rounds() > after;
    };
    BKRestoreSyncer::SetVolumeSyncForTest(FailingSync);
    enum Round { kPlain, kSyncFails, kFolderGone };
    for (const Round round : {kPlain, kSyncFails, kFolderGone}) {
        SCOPED_TRACE(round);
        // The list of restored files is shared by the whole process, so each case starts by
        // emptying it.
        BKBackupItem::ForgetRestoredFiles();
        ASSERT_EQ(disk->Open(disk_def, id, kBkOpenRead, &err_), 0);
        RestoreAndCompare(disk.get(), spec->RootNode());
        // Armed only after the restore, so that the failure falls to the syncer's round.
        if (round == kSyncFails) g_failed_syncs = 1;
        if (round == kFolderGone) std::filesystem::rename(root_.path() / "data", root_.path() / "data.away");
        // Read before the syncer exists; otherwise a fast first round could already be in the
        // number and the wait would need a second one.
        const std::uint64_t rounds = BKRestoreSyncer::Rounds();
        {
            BKRestoreSyncer syncer;
            EXPECT_EQ(BKRestoreSyncer::Running(), 1);
            EXPECT_TRUE(wait_round(rounds));
            // The folder is put back before Stop, so the final sync finds it and has nothing to
            // report.
            if (round == kFolderGone)
                std::filesystem::rename(root_.path() / "data.away", root_.path() / "data");
            syncer.Stop();
            EXPECT_EQ(BKRestoreSyncer::Running(), 0);
        }
        // The round has used up the planned failure, so an error from the final sync below can
        // only be the remembered one.
        EXPECT_EQ(g_failed_syncs, 0);
        EXPECT_EQ(BKBackupItem::SyncRestoredFiles(), round == kSyncFails ? WinErrorFromErrno(EIO) : 0u);
        EXPECT_EQ(BKBackupItem::SyncRestoredFiles(), 0u);  // nothing left, no error twice
    }
    // Takes the failing function out again, since the setting is static and would reach later
    // tests.
    BKRestoreSyncer::SetVolumeSyncForTest(nullptr);
}

TEST_F(DevicesTest, DirectoryBlocksAreRefusedWhenDamaged) {
    CKWbkp_BSpec spec;
    BKBackupDirBlock head;
    head.block_count = 7;
    head.id = u"x";
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(BKBackupDirBlock::Encode(head, spec, &bytes), 0);
    // The cuts leave nothing, one byte less than the 12 in front of the id, the head without its
    // specification, and everything but the last byte. Each has to be refused, with whatever code.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{11}, BKBackupDirBlock::kSpecOffset, bytes.size() - 1}) {
        CKWbkp_BSpec back;
        BKBackupDirBlock h;
        EXPECT_NE(BKBackupDirBlock::Decode(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut), &h,
                                           &back),
                  0)
            << cut;
    }
    // Turns the first byte from 0xBE into 0xBF, which breaks the marker while the length stays
    // right, so here the exact code is checked.
    bytes[0] ^= 1;
    CKWbkp_BSpec back;
    BKBackupDirBlock h;
    EXPECT_EQ(BKBackupDirBlock::Decode(bytes, &h, &back), ERROR_INVALID_DATA);
}

// Stores a definition, looks for its secrets in the raw bytes, stores a shorter one over it and
// then takes the key away and replaces it.
TEST_F(DevicesTest, DeviceFilesSealTheirSecretsAndLeaveNoOldTail) {
    CKWbkp_Device def;
    def.SetName(BKString(u"Share"));
    def.SetType(KWbkp_cDEVICE_DISK);
    def.SetPath(BKString(u"\\\\server\\backups"));
    def.SetUserName(BKString(u"backupuser"));
    def.SetPassword(BKString(u"Secr3t-Pa55"));
    def.disk_file = u"a long disk file name that makes the first file longer";
    ASSERT_EQ(def.Store(u"D:\\share.dev"), 0);
    const auto file = root_.path() / "share.dev";
    const std::string first = Slurp(file);
    // Looks for the start of the password as UTF-16LE, 9 bytes in all. "\0003" is the octal escape
    // \000 followed by the character 3. The next line looks for the one-byte form.
    EXPECT_EQ(first.find("S\0e\0c\0r\0003", 0, 9), std::string::npos);
    EXPECT_EQ(first.find("Secr3t"), std::string::npos);
    // The search goes on to the second "u" of "backupuser" because the path, stored in clear,
    // contains "backups" and would match a plain "backup".
    EXPECT_EQ(first.find("b\0a\0c\0k\0u\0p\0u", 0, 13), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    def.SetPath(BKString(u"\\\\server\\b"));  // clears the disk file name: a shorter file
    ASSERT_EQ(def.Store(u"D:\\share.dev"), 0);
    const std::string second = Slurp(file);
    EXPECT_LT(second.size(), first.size());
    CKWbkp_Device back;
    ASSERT_EQ(back.Load(u"D:\\share.dev"), 0);
    EXPECT_EQ(back.Password().ToUtf8(), "Secr3t-Pa55");
    EXPECT_EQ(back.UserName().ToUtf8(), "backupuser");
    EXPECT_TRUE(back.disk_file.IsEmpty());
    // Another installation's key cannot open them; without a key nothing is read or written.
    std::filesystem::remove(root_.path() / "etc" / "backup.key");
    EXPECT_EQ(back.Load(u"D:\\share.dev"), kBkNoKey);
    EXPECT_EQ(def.Store(u"D:\\other.dev"), kBkNoKey);
    // CreateBackupKey refuses to replace a key, so this works only because the old file was
    // removed above. The new random key then fails the tag check of the sealed fields.
    ASSERT_EQ(qx::backup::CreateBackupKey(), 0);
    EXPECT_EQ(back.Load(u"D:\\share.dev"), kBkSealBroken);
}

// A writer killed at any moment leaves the old definition or the new one,
// never a file that does not load.
TEST_F(DevicesTest, AKilledWriterNeverLeavesAHalfDeviceFile) {
    CKWbkp_Device first;
    first.SetName(BKString(u"first"));
    first.SetPassword(BKString(u"pw-one"));
    ASSERT_EQ(first.Store(u"D:\\killed.dev"), 0);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CKWbkp_Device d;
            d.disk_file = BKString(std::u16string(4000, u'x'));  // long enough to be caught mid-write
            // Has no exit: the child runs until the signal ends it and so never gets into the
            // parent's part of the test.
            for (int i = 0;; ++i) {
                d.SetName(BKString(i % 2 ? u"first" : u"second"));
                d.SetPassword(BKString(u"pw-two"));
                d.Store(u"D:\\killed.dev");
            }
        }
        // The delay grows from 1.0 ms to 14.3 ms over the 20 rounds, so the kills fall on
        // different moments of a store.
        usleep(1000 + 700 * round);
        kill(child, SIGKILL);
        // Waiting for the child makes sure that no writer is left when the file is loaded.
        waitpid(child, nullptr, 0);
        CKWbkp_Device back;
        ASSERT_EQ(back.Load(u"D:\\killed.dev"), 0) << "round " << round;
        const std::string name = back.Name().ToUtf8();
        EXPECT_TRUE(name == "first" || name == "second") << name;
    }
}

TEST_F(DevicesTest, DamagedDeviceFilesGiveCodesNeverCrashes) {
    CKWbkp_Device def;
    def.SetName(BKString(u"Share"));
    def.SetType(KWbkp_cDEVICE_DISK);
    def.SetPath(BKString(u"\\\\server\\b"));
    def.SetUserName(BKString(u"u"));
    def.SetPassword(BKString(u"p"));
    ASSERT_EQ(def.Store(u"D:\\good.dev"), 0);
    const std::string good = Slurp(root_.path() / "good.dev");
    auto load = [&](const std::string& bytes) {
        std::ofstream(root_.path() / "bad.dev", std::ios::binary | std::ios::trunc) << bytes;
        CKWbkp_Device back;
        return back.Load(u"D:\\bad.dev");
    };
    // Every shorter version of the file, from empty to one byte missing, has to be refused.
    for (std::size_t cut = 0; cut < good.size(); ++cut) EXPECT_NE(load(good.substr(0, cut)), 0) << cut;
    int refused = 0;
    // Changes one byte at a time. Not each change can be noticed, since one in the name may just
    // give another name, so the test asks only that the loads return and that some are refused.
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::string b = good;
        b[at] = static_cast<char>(b[at] ^ 0x5a);
        refused += load(b) != 0;
    }
    EXPECT_GT(refused, 0);
    // Bytes behind the last field are not looked at by a load.
    EXPECT_EQ(load(good + "trailing"), 0);
}

TEST_F(DevicesTest, TypeAndPathChangesClearWhatNoLongerApplies) {
    CKWbkp_Device d;
    d.SetType(3);
    d.remote_host = u"host";
    d.remote_port = 9;
    d.disk_file = u"f";
    d.disk_position = 4;
    // The same type again must keep the remote fields; only the real change to 2 below clears
    // them.
    d.SetType(3);
    EXPECT_EQ(d.remote_port, 9u);
    d.SetType(2);
    EXPECT_TRUE(d.remote_host.IsEmpty());
    EXPECT_TRUE(d.disk_file.IsEmpty());
    EXPECT_EQ(d.disk_position, 0u);
}

TEST_F(DevicesTest, ExceptionListsComeFromTheirMultiStringSettings) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\KTRZ\\Backup", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    // The length 32 is needed because the string contains zeros: 15 characters and a zero, 14 and
    // a zero, and the zero that ends the list.
    const std::u16string multi(u"C:\\pagefile.sys\0D:\\dravik\\temp\0\0", 32);
    ASSERT_EQ(
        RegSetValueExW(key, u"BackupExceptions", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                       static_cast<DWORD>(multi.size() * 2)),
        0);
    RegCloseKey(key);
    EXPECT_EQ(BKBackupItem::BuildRestoreExceptionsList(), 0);
    // The restore list does not take up the backup setting, so the same path is excepted only
    // after the backup list has been built.
    EXPECT_FALSE(BKBackupItem::IsExcepted(u"c:\\PAGEFILE.SYS"));
    EXPECT_EQ(BKBackupItem::BuildBackupExceptionsList(), 0);
    EXPECT_TRUE(BKBackupItem::IsExcepted(u"c:\\PAGEFILE.SYS"));
    EXPECT_TRUE(BKBackupItem::IsExcepted(u"D:\\DRAVIK\\temp"));
    // The list is static and outlives the test, so it is emptied at the end.
    BKBackupItem::ClearExceptionsList();
    EXPECT_FALSE(BKBackupItem::IsExcepted(u"D:\\dravik\\temp"));
}

// A store that cannot be read is no empty list: with registry.db held by
// another process's writer past the registry's busy time, building the list
// fails with 41837 and says why; once the writer lets go it is read again.
// Every registry access runs in a child of its own: a process that has the
// file open keeps the writer from taking it whole.
TEST(ExceptionListRegression, AListThatCannotBeReadIsAnErrorNotAnEmptyList) {
    qx::testing::TempRoot root;
    ASSERT_EQ(qx::testing::RunInChild([] {
                  const std::u16string multi(u"C:\\pagefile.sys\0\0", 17);
                  std::vector<BYTE> bytes(reinterpret_cast<const BYTE*>(multi.data()),
                                          reinterpret_cast<const BYTE*>(multi.data() + multi.size()));
                  return qx::reg::SetRaw(u"HKLM\\SOFTWARE\\Dravik\\KTRZ\\Backup", u"BackupExceptions",
                                         REG_MULTI_SZ, bytes)
                                 .ok()
                             ? 0
                             : 1;
              }),
              0);
    // Runs in a child and tells the outcome by its exit code: 0 the list was read and has the
    // entry, 1 it failed as expected and names the registry, 2 the entry is missing, 3 a wrong
    // code or an entry despite the failure, 4 no mention of the registry.
    auto read_list = [] {
        int rc = BKBackupItem::BuildBackupExceptionsList();
        if (rc == 0) return BKBackupItem::IsExcepted(u"C:\\pagefile.sys") ? 0 : 2;
        if (rc != kBkItemRegistryFailed || BKBackupItem::IsExcepted(u"C:\\pagefile.sys")) return 3;
        return BKBackupItem::ExceptionsListError().find("registry") != std::string::npos ? 1 : 4;
    };
    // "ready" tells the parent that the child has tried to lock the file; closing "go" tells the
    // child to let it go.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const std::string db_path = (root.path() / "registry.db").string();
    pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        ::alarm(120);
        ::close(ready[0]);
        ::close(go[1]);
        sqlite3* db = nullptr;
        char held = '0';
        // In SQLite's exclusive locking mode the lock taken by BEGIN EXCLUSIVE stays after COMMIT
        // until the connection is closed, so the file is held without an open transaction.
        if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr,
                         nullptr) == SQLITE_OK)
            held = '1';
        (void)!::write(ready[1], &held, 1);
        // Blocks until the parent closes its end of "go". The child has closed its own copy of
        // that end, without which the end of the pipe would never be seen.
        char c = 0;
        (void)!::read(go[0], &c, 1);
        sqlite3_close(db);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char held = 0;
    // Blocks until the child has reported, so the list is not read before the lock is in place.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, '1') << "the other writer could not take the file";
    EXPECT_EQ(qx::testing::RunInChild(read_list), 1) << "while held: 41837 with the store's reason";
    ::close(go[1]);
    int status = 0;
    // The child closes the database before it exits, so once it is reaped the lock is gone and the
    // second read can succeed.
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ::close(ready[0]);
    EXPECT_EQ(qx::testing::RunInChild(read_list), 0) << "once let go, the list is read";
}

}  // namespace
