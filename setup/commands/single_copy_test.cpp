// CreateDirectory and KWCopyFile: records, replay, argument checks, the cancel
// check, failures of the copy, a full disk that leaves the old file whole, and
// a destination held open by another process, replaced at the next boot.
#include "setup/commands/single_copy.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win/fs/file_system.h"
#include "setup/commands/command_services.h"
#include "setup/commands/commands_test_support.h"
#include "setup/commands/install_records.h"
#include "setup/framework/progress_window.h"

namespace qx::setup::commands::testing {
namespace {

using qx::win::fs::FaultyFileSystem;

class SingleCopy : public CommandsFixture {
  protected:
    void TearDown() override {
        DestroyHostWindows(&host_);
        qx::win::fs::SetFileSystemForTest(nullptr);
        CommandsFixture::TearDown();
    }
    // Files under C:\dst after a copy, beside the expected ones.
    std::vector<std::string> Listing(const stdfs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SingleCopy, CreateDirectoryRecordsOnlyTheOutermostNewFolder) {
    stdfs::create_directories(c_ / "A");
    EXPECT_EQ(CreateDirectory(u"C:\\A\\B\\C\\", &host_), 0u);
    EXPECT_TRUE(stdfs::is_directory(c_ / "A/B/C"));
    EXPECT_EQ(LogText(), "CreateDirectory(C:\\A\\B)\r\n");
    EXPECT_EQ(*module_.createdFolders, LogLineList{u"C:\\A\\B"});

    // A folder that is there (empty or not) or lies in a made one is not
    // recorded again; a plain file copied into it is recorded, so that the
    // uninstall takes it away before the folder.
    EXPECT_EQ(CreateDirectory(u"C:\\A\\B\\C", &host_), 0u);
    EXPECT_EQ(CreateDirectory(u"C:\\A\\B\\D", &host_), 0u);
    EXPECT_EQ(CreateDirectory(u"C:\\", &host_), 0u);
    WriteBytes(c_ / "src/a.txt", "abc");
    EXPECT_EQ(KWCopyFile(u"C:\\src\\a.txt", u"C:\\A\\B\\a.txt", &host_), 0u);
    EXPECT_EQ(LogText(),
              "CreateDirectory(C:\\A\\B)\r\nCopyFile(C:\\A\\B\\a.txt,1)\r\n"
              "KWCopyFile(C:\\src\\a.txt,C:\\A\\B\\a.txt)\r\n");
    EXPECT_TRUE(stdfs::is_directory(c_ / "A/B/D"));
}

TEST_F(SingleCopy, CreateDirectoryRefusesBadPathsBeforeAnything) {
    struct Case {
        const char16_t* path;
        TarnStatus want;
    } cases[] = {
        {nullptr, 41981},          {u"C:", 41981},
        {u"C:\\new\nline", 41981}, {u"C:\\a,b", 41981},  // a record field cannot hold the separators
        {u"C:\\a)b", 41981},       {u"\\\\server\\share\\dir", 41934},  // network paths are not taken
        {u"Q:\\unmapped", 41934},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? text::ToUtf8(c.path) : "null");
        EXPECT_EQ(CreateDirectory(c.path, &host_), c.want);
    }
    EXPECT_EQ(LogText(), "");
    EXPECT_FALSE(stdfs::exists(c_ / "a,b"));
    // Below a file: the folder is written down before making it fails, as
    // every record is; the undo's folder removal leaves a file alone.
    EXPECT_EQ(CreateDirectory(u"C:\\pkg\\kw.ntr\\sub", &host_), 41934u);
    EXPECT_EQ(LogText(), "CreateDirectory(C:\\pkg\\kw.ntr)\r\n");
}

TEST_F(SingleCopy, TheRecordIsWrittenBeforeTheFolderIsMade) {
    stdfs::create_directories(c_ / "A");
    CloseHandle(module_.logFile);
    module_.logFile = INVALID_HANDLE_VALUE;
    EXPECT_EQ(CreateDirectory(u"C:\\A\\B", &host_), 41988u);
    EXPECT_FALSE(stdfs::exists(c_ / "A/B"));
    // A parent that fails so is reported as the folder's own failure.
    EXPECT_EQ(CreateDirectory(u"C:\\A\\C\\D", &host_), 41934u);
    EXPECT_FALSE(stdfs::exists(c_ / "A/C"));
}

TEST_F(SingleCopy, LeavingSetupAtTheCancelCheckMakesAndCopiesNothing) {
    ui::CWnd parent;
    host_.parentWindow = parent.GetSafeHwnd();
    ASSERT_EQ(SetProgress(10, u"Copying", &host_), 0u);
    WriteBytes(c_ / "src/a.txt", "abc");
    for (int which = 0; which < 2; ++which) {
        host_.progressWindow->cancelFlag = 1;
        script_.Press(qx::setup::kExitSetupButton);
        TarnStatus got = which == 0 ? CreateDirectory(u"C:\\New", &host_)
                                    : KWCopyFile(u"C:\\src\\a.txt", u"C:\\New\\a.txt", &host_);
        EXPECT_EQ(got, 41930u);
    }
    EXPECT_FALSE(stdfs::exists(c_ / "New"));
    EXPECT_EQ(LogText(), "");
    // Argument errors come before the check: nothing is asked.
    host_.progressWindow->cancelFlag = 1;
    EXPECT_EQ(KWCopyFile(u"C:\\src\\a.txt", u"C:\\New\\a\nb", &host_), 41981u);
    EXPECT_EQ(host_.progressWindow->cancelFlag, 1);
}

TEST_F(SingleCopy, KWCopyFileCopiesMakesTheFolderAndRecords) {
    WriteBytes(c_ / "src/a.txt", "new data");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\src\\a.txt", FILE_ATTRIBUTE_READONLY));
    WriteBytes(c_ / "dst/a.txt", "old");
    EXPECT_EQ(KWCopyFile(u"C:\\src\\a.txt", u"C:\\dst\\a.txt", &host_), 0u);
    EXPECT_EQ(ReadBytes(c_ / "dst/a.txt"), "new data");
    EXPECT_EQ(GetFileAttributesW(u"C:\\dst\\a.txt") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(KWCopyFile(u"C:\\src\\a.txt", u"C:\\dst\\new\\b.txt", &host_), 0u);
    EXPECT_EQ(LogText(),
              "CopyFile(C:\\dst\\a.txt,1)\r\nKWCopyFile(C:\\src\\a.txt,C:\\dst\\a.txt)\r\n"
              "CreateDirectory(C:\\dst\\new)\r\nCopyFile(C:\\dst\\new\\b.txt,1)\r\n"
              "KWCopyFile(C:\\src\\a.txt,C:\\dst\\new\\b.txt)\r\n");
    EXPECT_EQ(Listing(c_ / "dst"), (std::vector<std::string>{"a.txt", "new"}));

    // A program stays a program.
    WriteBytes(c_ / "src/tool", "#!/bin/sh\n");
    stdfs::permissions(c_ / "src/tool", stdfs::perms(0755));
    EXPECT_EQ(KWCopyFile(u"C:\\src\\tool", u"C:\\dst\\tool", &host_), 0u);
    EXPECT_EQ(stdfs::status(c_ / "dst/tool").permissions() & stdfs::perms::all, stdfs::perms(0755));
}

TEST_F(SingleCopy, KWCopyFileRefusesAndMapsFailures) {
    WriteBytes(c_ / "src/a.txt", "abc");
    WriteBytes(c_ / "dst/ro.txt", "keep");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\dst\\ro.txt", FILE_ATTRIBUTE_READONLY));
    struct Case {
        const char16_t* source;
        const char16_t* destination;
        TarnStatus want;
    } cases[] = {
        {nullptr, u"C:\\dst\\a.txt", 41981},
        {u"C:\\src\\a.txt", nullptr, 41981},
        {u"C:", u"C:\\dst\\a.txt", 41981},
        {u"C:\\src\\a.txt", u"C:\\dst\\a,1.txt", 41981},
        {u"C:\\src\\a).txt", u"C:\\dst\\a.txt", 41981},
        {u"C:\\src\\a.txt\r", u"C:\\dst\\a.txt", 41981},
        {u"C:\\src\\none.txt", u"C:\\dst\\a.txt", 41986},
        {u"C:\\nosrc\\a.txt", u"C:\\dst\\a.txt", 41936},
        {u"C:\\src\\a.txt", u"C:\\dst\\ro.txt", 41982},  // denied
        {u"C:\\src\\a.txt", u"C:\\dst", 41982},          // a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.source ? text::ToUtf8(c.source) : "null") << " -> "
                                          << (c.destination ? text::ToUtf8(c.destination) : "null"));
        EXPECT_EQ(KWCopyFile(c.source, c.destination, &host_), c.want);
    }
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(ReadBytes(c_ / "dst/ro.txt"), "keep");
    EXPECT_EQ(Listing(c_ / "dst"), std::vector<std::string>{"ro.txt"});
}

// The copy goes into a file beside the target and is renamed over it only when
// complete: a full disk leaves the old file whole and nothing half-written.
TEST_F(SingleCopy, AFullDiskLeavesTheOldFileWhole) {
    WriteBytes(c_ / "src/big.bin", std::string(200000, 'n'));
    WriteBytes(c_ / "dst/big.bin", "the old file");
    FaultyFileSystem faulty(&qx::win::fs::CurrentFileSystem());
    qx::win::fs::SetFileSystemForTest(&faulty);
    faulty.DiskFullAfter(70000);
    EXPECT_EQ(KWCopyFile(u"C:\\src\\big.bin", u"C:\\dst\\big.bin", &host_), 38501u);
    qx::win::fs::SetFileSystemForTest(nullptr);
    EXPECT_EQ(ReadBytes(c_ / "dst/big.bin"), "the old file");
    EXPECT_EQ(Listing(c_ / "dst"), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(LogText(), "");
}

TEST_F(SingleCopy, AnAbandonedReplacingWriteChangesNothing) {
    WriteBytes(c_ / "dst/a.txt", "old");
    {
        ReplacingWrite w;
        bool existed = false;
        ASSERT_EQ(w.Open(u"C:\\dst\\a.txt", &existed), 0u);
        EXPECT_TRUE(existed);
        ASSERT_EQ(w.Write("half", 4), 0u);
    }
    EXPECT_EQ(ReadBytes(c_ / "dst/a.txt"), "old");
    EXPECT_EQ(Listing(c_ / "dst"), std::vector<std::string>{"a.txt"});
    ReplacingWrite w;
    bool existed = true;
    ASSERT_EQ(w.Open(u"C:\\dst\\b.txt", &existed), 0u);
    EXPECT_FALSE(existed);
    ASSERT_EQ(w.Write("whole", 5), 0u);
    ASSERT_EQ(w.Commit(), 0u);
    EXPECT_EQ(ReadBytes(c_ / "dst/b.txt"), "whole");
    EXPECT_EQ(w.Open(u"C:\\nofolder\\b.txt", nullptr), 3u);
}

TEST_F(SingleCopy, AnUnwritableLogFailsTheCopyWith41988) {
    WriteBytes(c_ / "src/a.txt", "abc");
    CloseHandle(module_.logFile);
    module_.logFile = INVALID_HANDLE_VALUE;
    stdfs::create_directories(c_ / "dst");
    EXPECT_EQ(KWCopyFile(u"C:\\src\\a.txt", u"C:\\dst\\a.txt", &host_), 41988u);
    EXPECT_EQ(ReadBytes(c_ / "dst/a.txt"), "abc") << "the copy stays: nothing is undone here";
}

TEST_F(SingleCopy, AnExactReplayLineCopiesNothing) {
    WriteBytes(c_ / "src/a.txt", "abc");
    module_.pending = std::make_unique<LogLineList>(LogLineList{
        u"CheckPoint(1)",
        u"KWCopyFile(C:\\src\\a.txt,C:\\dst\\a.txt)tail",  // only begins with it
        u"kwcopyfile(c:\\SRC\\a.txt,c:\\dst\\A.txt)",
        u"CheckPoint(2)",
    });
    EXPECT_EQ(KWCopyFile(u"C:\\src\\a.txt", u"C:\\dst\\a.txt", &host_), 0u);
    EXPECT_FALSE(stdfs::exists(c_ / "dst"));
    EXPECT_EQ(LogText(),
              "CheckPoint(1)\r\nKWCopyFile(C:\\src\\a.txt,C:\\dst\\a.txt)tail\r\n"
              "kwcopyfile(c:\\SRC\\a.txt,c:\\dst\\A.txt)\r\n");
    ASSERT_NE(module_.pending, nullptr);
    EXPECT_EQ(*module_.pending, LogLineList{u"CheckPoint(2)"});
    // Without a matching line the file is copied.
    EXPECT_EQ(KWCopyFile(u"C:\\src\\a.txt", u"C:\\dst\\a.txt", &host_), 0u);
    EXPECT_EQ(ReadBytes(c_ / "dst/a.txt"), "abc");
}

TEST(DeleteOnRebootName, CarriesTheVersionAndTheLocalTime) {
    std::tm t{};
    t.tm_mday = 5, t.tm_mon = 2, t.tm_year = 102, t.tm_hour = 14, t.tm_min = 7, t.tm_sec = 9;
    EXPECT_EQ(DeleteOnRebootName(u"C:\\Q\\bin\\a.dll", u"05.00.41", t),
              u"C:\\Q\\bin\\a.dll.05.00.41.05_03_02_14_07_09.delete_on_reboot");
}

// A second process holds the destination open, as a loaded library is held:
// it shares reading and deleting, not writing. The copy onto it meets 32, the
// file is renamed aside, the new one copied in and the old one listed for
// deletion at the next boot.
TEST_F(SingleCopy, AFileHeldByAnotherProcessIsReplacedAtTheNextBoot) {
    WriteBytes(c_ / "src/a.dll", "new library");
    WriteBytes(c_ / "Q/bin/a.dll", "old library");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        alarm(20);
        close(release[1]);  // the parent's close is the release
        HANDLE h = CreateFileW(u"C:\\Q\\bin\\a.dll", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        char c = h == INVALID_HANDLE_VALUE ? 'n' : 'y';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    {
        ReplacingWrite probe;
        EXPECT_EQ(probe.Open(u"C:\\Q\\bin\\a.dll", nullptr), 32u) << "the file layer's copy meets the holder";
    }
    EXPECT_EQ(KWCopyFile(u"C:\\src\\a.dll", u"C:\\Q\\bin\\a.dll", &host_), 0u);
    close(release[1]);
    int status = 0;
    EXPECT_EQ(waitpid(holder, &status, 0), holder);
    close(ready[0]), close(ready[1]), close(release[0]);

    EXPECT_EQ(host_.rebootFlag, 2);
    EXPECT_EQ(ReadBytes(c_ / "Q/bin/a.dll"), "new library");
    std::vector<std::string> names = Listing(c_ / "Q/bin");
    ASSERT_EQ(names.size(), 2u);
    const std::string& aside = names[0] == "a.dll" ? names[1] : names[0];
    EXPECT_EQ(aside.rfind("a.dll.05.00.41.", 0), 0u) << aside;
    EXPECT_NE(aside.find(".delete_on_reboot"), std::string::npos);
    EXPECT_EQ(ReadBytes(c_ / "Q/bin" / aside), "old library");
    std::string pending = ReadBytes(root_.path() / "run/pending_moves");
    EXPECT_NE(pending.find("C:\\Q\\bin\\" + aside + "\t\n"), std::string::npos) << pending;
    EXPECT_EQ(LogText(), "CopyFile(C:\\Q\\bin\\a.dll,1)\r\nKWCopyFile(C:\\src\\a.dll,C:\\Q\\bin\\a.dll)\r\n");

    // The boot step deletes the old file.
    EXPECT_EQ(ApplyPendingMoves(), 0);
    EXPECT_EQ(Listing(c_ / "Q/bin"), std::vector<std::string>{"a.dll"});
}

TEST_F(SingleCopy, AHolderThatDoesNotShareDeletingKeepsItsFile) {
    WriteBytes(c_ / "src/a.dll", "new");
    WriteBytes(c_ / "Q/a.dll", "old");
    HANDLE h =
        CreateFileW(u"C:\\Q\\a.dll", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(KWCopyFile(u"C:\\src\\a.dll", u"C:\\Q\\a.dll", &host_), 32u) << "the rename's own error";
    CloseHandle(h);
    EXPECT_EQ(ReadBytes(c_ / "Q/a.dll"), "old");
    EXPECT_EQ(host_.rebootFlag, 0);
    EXPECT_EQ(LogText(), "");
}

TEST_F(SingleCopy, TheHostRecordCarriesEntriesSixteenAndSeventeen) {
    TarnHostContext context{};
    SetCommandServices(&context);
    EXPECT_EQ(context.pfnCreateDirectory, &CreateDirectory);
    EXPECT_EQ(context.pfnKWCopyFile, &KWCopyFile);
}

}  // namespace
}  // namespace qx::setup::commands::testing
