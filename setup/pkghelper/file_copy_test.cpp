// The file copies and the corrupted-files list.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "setup/pkghelper/pkghelper_test_support.h"

using namespace pkgtest;

namespace {

class Copies : public PackageTest {
  protected:
    void SetUp() override {
        PackageTest::SetUp();
        pkg_.SetHostContext(&host_);
        stdfs::create_directories(Drive() / "src");
        stdfs::create_directories(Drive() / "dst");
        std::ofstream(Drive() / "src" / "a.dll") << "new contents";
    }
    // The one report of the last call (box text), or "" when none.
    std::u16string OnlyBox() {
        auto boxes = rec_.Of("MessageBox");
        if (boxes.size() != 1) return boxes.empty() ? u"" : u"(several)";
        return boxes[0].texts[0];
    }
    std::vector<std::u16string> CorruptedValue() {
        BYTE* data = nullptr;
        DWORD bytes = 0;
        std::vector<std::u16string> texts;
        if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kCorruptedFilesKey, kCorruptedFilesValue, heap_, &data,
                              REG_MULTI_SZ, &bytes) != 0)
            return texts;
        // Every unit of the stored value, split at zeros (the last piece is the closing zero's).
        std::u16string all(reinterpret_cast<char16_t*>(data), bytes / 2);
        HeapFree(heap_, 0, data);
        std::size_t at = 0;
        for (std::size_t z; (z = all.find(u'\0', at)) != std::u16string::npos; at = z + 1)
            texts.push_back(all.substr(at, z - at));
        return texts;
    }
};

TEST_F(Copies, KWCopyOneFileCopiesOverAReadOnlyTarget) {
    std::ofstream(Drive() / "dst" / "a.dll") << "old";
    ASSERT_TRUE(SetFileAttributesW(u"C:\\dst\\a.dll", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(pkg_.KWCopyOneFile(u"C:\\src\\a.dll", u"C:\\dst\\a.dll", 1, heap_), 0u);
    std::ifstream in(Drive() / "dst" / "a.dll");
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "new contents");
    EXPECT_EQ(GetFileAttributesW(u"C:\\dst\\a.dll") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(Copies, KWCopyOneFileWithAMissingSourceOrFolder) {
    struct Case {
        const char* name;
        const char16_t* source;
        int mustExist;
        TarnStatus want;
    };
    const Case cases[] = {
        {"missing file, may be missing", u"C:\\src\\none.dll", 0, 0},
        {"missing folder, may be missing", u"C:\\nosrc\\none.dll", 0, 0},
        {"missing file, must exist", u"C:\\src\\none.dll", 1, 41986},
        {"missing folder, must exist", u"C:\\nosrc\\none.dll", 1, 41936},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.calls.clear();
        EXPECT_EQ(pkg_.KWCopyOneFile(c.source, u"C:\\dst\\a.dll", c.mustExist, heap_), c.want);
        if (c.want == 0) {
            EXPECT_EQ(OnlyBox(), u"");
            continue;
        }
        const unsigned e = c.want == 41986 ? 2 : 3;
        EXPECT_EQ(OnlyBox(), u"Setup is not able to perform file copy operation because source file \"" +
                                 std::u16string(c.source) +
                                 u"\" does not exist\r\nDetails:  Setup is not able to copy "
                                 u"file from \"" +
                                 std::u16string(c.source) + u"\" to \"C:\\dst\\a.dll\" due to " +
                                 W(std::to_string(e)));
    }
}

TEST_F(Copies, AFullDiskGives38501) {
    qx::win::fs::PosixFileSystem posix;
    qx::win::fs::FaultyFileSystem faulty(&posix);
    faulty.DiskFullAfter(0);
    qx::win::fs::SetFileSystemForTest(&faulty);
    TarnStatus r = pkg_.KWCopyOneFile(u"C:\\src\\a.dll", u"C:\\dst\\a.dll", 1, heap_);
    qx::win::fs::SetFileSystemForTest(nullptr);
    EXPECT_EQ(r, 38501u);
    EXPECT_EQ(OnlyBox(),
              u"Setup is not able to copy file to destination \"C:\\dst\\a.dll\" due to full "
              u"disk\r\nDetails:  Setup is not able to copy file from \"C:\\src\\a.dll\" to "
              u"\"C:\\dst\\a.dll\" due to 112");
}

TEST_F(Copies, ATargetHeldByAnotherProcessGives38502) {
    std::ofstream(Drive() / "dst" / "a.dll") << "in use";
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        HANDLE h = CreateFileW(u"C:\\dst\\a.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        char c = h == INVALID_HANDLE_VALUE ? 'n' : 'y';
        (void)::write(ready[1], &c, 1);
        (void)::read(done[0], &c, 1);
        ::_exit(0);
    }
    ASSERT_GT(kid, 0);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    TarnStatus r = c == 'y' ? pkg_.KWCopyOneFile(u"C:\\src\\a.dll", u"C:\\dst\\a.dll", 1, heap_) : 0;
    (void)::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(kid, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(r, 38502u);
    EXPECT_EQ(OnlyBox(),
              u"Setup is not able to perform file copy operation due to sharing violation in target file "
              u"\"C:\\dst\\a.dll\"\r\nDetails:  Setup is not able to copy file from \"C:\\src\\a.dll\" to "
              u"\"C:\\dst\\a.dll\" due to 32");
}

TEST_F(Copies, KWCopyFileFromDirJoinsThePaths) {
    stdfs::create_directories(Drive() / "src" / "bin");
    std::ofstream(Drive() / "src" / "bin" / "b.dll") << "b";
    EXPECT_EQ(pkg_.KWCopyFileFromDir(u"bin\\", u"b.dll", u"C:\\src\\", u"C:\\dst\\", heap_), 1);
    EXPECT_TRUE(stdfs::exists(Drive() / "dst" / "b.dll"));
    EXPECT_EQ(pkg_.KWCopyFileFromDir(u"bin\\", u"none.dll", u"C:\\src\\", u"C:\\dst\\", heap_), 0);
}

TEST_F(Copies, FormatCopyErrorNamesTheRightFile) {
    struct Case {
        TarnStatus code;
        std::u16string want;
    };
    const Case cases[] = {
        {38501, u"Setup is not able to copy file to destination \"T\" due to full disk"},
        {38502,
         u"Setup is not able to perform file copy operation due to sharing violation in target file \"T\""},
        {41933, u"Setup is not able to perform file copy operation due to error in source file \"S\""},
        {41934, u"Setup is not able to perform file copy operation due to error in target file \"T\""},
        {41936, u"Setup is not able to perform file copy operation because source file \"S\" does not exist"},
        {41986, u"Setup is not able to perform file copy operation because source file \"S\" does not exist"},
        {41988, u"Setup is not able to access the log file for component \"Voice Mail 05.00.41\""},
        {41950, u"Setup has encountered an internal error"},
    };
    for (const Case& c : cases) {
        std::u16string out;
        pkg_.FormatCopyError(c.code, &out, u"S", u"T");
        EXPECT_EQ(out, c.want) << c.code;
    }
}

TEST_F(Copies, TheHostCopiesReportTheirFailureOnce) {
    rec_.results = {{"KWCopyFile", 41934}, {"XCopyFile", 38501}};
    EXPECT_EQ(pkg_.KWCopyFile(u"C:\\s.dll", u"C:\\t.dll", heap_), 41934u);
    EXPECT_EQ(OnlyBox(),
              u"Setup is not able to perform file copy operation due to error in target file "
              u"\"C:\\t.dll\"\r\nDetails:  Setup is not able to copy file from \"C:\\s.dll\" to "
              u"\"C:\\t.dll\" due to 41934");
    rec_.calls.clear();
    EXPECT_EQ(pkg_.KWXcopyFile(u"C:\\from", u"C:\\to", heap_), 38501u);
    EXPECT_EQ(OnlyBox(),
              u"Setup is not able to copy file to destination \"C:\\to\" due to full disk\r\nDetails:  "
              u"CDERIVED_TarnCodeBase::KWXcopyFile(C:\\from, C:\\to) failed. rc = 38501");
    TestPackage bare;
    EXPECT_EQ(bare.KWXcopyFile(u"C:\\from", u"C:\\to", heap_), 41982u) << "no host context";
}

TEST_F(Copies, AChecksumReportLogsTwoLinesAndAppendsSixTextsAndOneClosingZero) {
    rec_.listSize = 64;
    rec_.listReport = u"\tA\tB\t123\tC\tD\t456";
    EXPECT_EQ(pkg_.KWCopyFileList(u"main.lst", u"C:\\src", u"C:\\dst", 80, 0, heap_), 0u);
    auto lists = rec_.Of("KWCopyFileList");
    ASSERT_EQ(lists.size(), 2u) << "the size query, then the copy";
    EXPECT_EQ(lists[0].numbers, (std::vector<long long>{80, 0, 0, 0}));
    EXPECT_EQ(lists[1].numbers, (std::vector<long long>{80, 0, 64, 1}));
    EXPECT_TRUE(rec_.Of("MessageBox").empty());
    auto lines = Logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].units,
              u"Setup has found a checksum error (SourceFileCheckSum = 123) while copying file from \"A\" to "
              u"\"B\"");
    EXPECT_EQ(lines[1].units,
              u"Setup has found a checksum error (SourceFileCheckSum = 456) while copying file from \"C\" to "
              u"\"D\"");
    EXPECT_EQ(lines[0].level, 1u);
    EXPECT_EQ(CorruptedValue(), (std::vector<std::u16string>{u"A", u"B", u"123", u"C", u"D", u"456", u""}));

    // A second report: one closing zero still, the groups in order.
    rec_.calls.clear();
    rec_.listReport = u"\tE\tF\tbad";
    EXPECT_EQ(pkg_.KWCopyFileList(u"main.lst", u"C:\\src", u"C:\\dst", 80, 0, heap_), 0u);
    EXPECT_EQ(Logged().size(), 2u) << "a checksum that is not a number is not logged";
    EXPECT_EQ(CorruptedValue(),
              (std::vector<std::u16string>{u"A", u"B", u"123", u"C", u"D", u"456", u"E", u"F", u"bad", u""}));

    std::vector<std::u16string> sources, targets, sums;
    EXPECT_EQ(pkg_.ReadCorruptedFiles(heap_, &sources, &targets, &sums), 0);
    EXPECT_EQ(sources, (std::vector<std::u16string>{u"A", u"C", u"E"}));
    EXPECT_EQ(targets, (std::vector<std::u16string>{u"B", u"D", u"F"}));
    EXPECT_EQ(sums, (std::vector<std::u16string>{u"123", u"456", u"bad"}));
}

TEST_F(Copies, AReportThatFillsTheWholeBufferStaysInsideIt) {
    // The host's report uses every unit it asked for, terminator included.
    rec_.listReport = u"\tA\tB\t7";
    rec_.listSize = static_cast<std::uint32_t>(rec_.listReport.size() + 1);
    EXPECT_EQ(pkg_.KWCopyFileList(u"main.lst", u"C:\\src", u"C:\\dst", 80, 0, heap_), 0u);
    EXPECT_EQ(CorruptedValue(), (std::vector<std::u16string>{u"A", u"B", u"7", u""}));
}

TEST_F(Copies, TheListCopyPassesTheHostsOwnAnswersAndNamesAFailedList) {
    struct Case {
        const char* name;
        const char16_t* lists;
        TarnStatus query, fill;
        TarnStatus want;
        std::u16string box;  // empty: no report
    };
    const Case cases[] = {
        {"cancelled at the query", u"main.lst", 41930, 0, 41930, u""},
        {"another query answer", u"main.lst", 41985, 0, 41985, u""},
        {"cancelled during the copy", u"main.lst", 0, 41930, 41930, u""},
        {"one list", u"main.lst", 0, 41986, 41986, u"Setup has found an error in list file \"main.lst\""},
        {"several lists", u"main.lst\tx.lst", 0, 41986, 41986,
         u"Setup has found an error in list file \"main.lst...\""},
        {"begins with a tab", u"\tx.lst", 0, 41986, 41986,
         u"Setup has found an error in list file \"unknown\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.calls.clear();
        stdfs::remove(RecordingLog());
        rec_.results = {{"KWCopyFileList", c.query}, {"KWCopyFileList.fill", c.fill}};
        rec_.listSize = 16;
        rec_.listReport = u"";
        EXPECT_EQ(pkg_.KWCopyFileList(c.lists, u"C:\\src", u"C:\\dst", 80, 0, heap_), c.want);
        auto boxes = rec_.Of("MessageBox");
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        const std::u16string name = c.box.substr(c.box.find(u'"'));
        EXPECT_EQ(boxes[0].texts[0],
                  c.box + u"\r\nDetails:  Setup is not able to copy file list " + name + u" due to 41986");
    }
    rec_.results = {};
    rec_.listSize = 16;
    qx::win::sys::FailHeapAllocAt(1);
    EXPECT_EQ(pkg_.KWCopyFileList(u"main.lst", u"C:\\src", u"C:\\dst", 80, 0, heap_), 41980u);
    qx::win::sys::FailHeapAllocAt(0);
    EXPECT_TRUE(CorruptedValue().empty()) << "no report, nothing recorded";
}

TEST_F(Copies, AppendCreatesTheListAndReadKeepsWholeGroupsOnly) {
    std::vector<std::u16string> sources, targets, sums;
    EXPECT_EQ(pkg_.ReadCorruptedFiles(heap_, &sources, &targets, &sums), ERROR_FILE_NOT_FOUND)
        << "a missing list is the registry's error";
    const char16_t group[] =
        u"S\0T\0"
        u"9\0";  // three texts and the closing zero
    pkg_.AppendCorruptedFiles(group, 7, heap_);
    EXPECT_EQ(CorruptedValue(), (std::vector<std::u16string>{u"S", u"T", u"9", u""}));
    // A stored list cut after a source and a target: the part group is left out.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCorruptedFilesKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const char16_t cut[] =
        u"S\0T\0"
        u"9\0U\0V\0";
    ASSERT_EQ(
        RegSetValueExW(key, kCorruptedFilesValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(cut), 20),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(pkg_.ReadCorruptedFiles(heap_, &sources, &targets, &sums), 0);
    EXPECT_EQ(sources, (std::vector<std::u16string>{u"S"}));
    EXPECT_EQ(targets, (std::vector<std::u16string>{u"T"}));
    EXPECT_EQ(sums, (std::vector<std::u16string>{u"9"}));
}

}  // namespace
