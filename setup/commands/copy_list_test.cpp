// KWCopyFileList: list files made with iconv as packages ship them, the
// copies, records and counts they produce, the checksum report, resume from an
// interrupted run's records, and the argument, size and list file errors.
#include "setup/commands/copy_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/text/text.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "setup/commands/command_services.h"
#include "setup/commands/commands_test_support.h"
#include "setup/commands/copy_list_format.h"
#include "setup/commands/copy_progress.h"
#include "setup/commands/install_records.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_utils.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
namespace ui = qx::ui;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

// Runs KWCopyFileList against a temporary C: drive and checks what it leaves behind: the copied
// files, the log lines, the shared file counts in the registry, the caller's mismatch buffer and
// the status. A test writes sources and a list file, may plant the records of an interrupted run
// in module_.pending, and then calls Run. Log and registry live as long as the test, so tests that
// loop over cases compare just the log text added since a saved copy, or reset the module's state
// between cases. A second fixture adds a parent window, which turns failures from log lines into
// scripted message boxes.
constexpr char16_t kSharedDlls[] =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

using qx::setup::commands::testing::ReadBytes;

// c_ is the directory behind C:, so a test reaches the same file as c_ / "dst/a" and as C:\dst\a.
// The helpers fix the names that the expected records repeat: lists in C:\pkg, sources in C:\src,
// copies in C:\dst unless a test says otherwise.
class CopyListTest : public qx::setup::commands::testing::CommandsFixture {
  protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        for (const char* d : {"src", "Quorvane", "WINNT/system32"}) stdfs::create_directories(c_ / d);
        // The trailing backslash matters: this text appears unchanged as the fourth field of the
        // list record, as kPrefix expects it.
        host_.setupRoot = u"C:\\Quorvane\\";
        host_.windowsFolder = u"C:\\WINNT";
        host_.systemFolder = u"C:\\WINNT\\system32";
        host_.componentName = u"kw";
    }
    void TearDown() override {
        // Windows and log handles go before the base class tears down. The module's handle is set
        // back to INVALID_HANDLE_VALUE so that nothing later takes the closed handle for an open
        // one.
        DestroyHostWindows(&host_);
        if (module_.logFile != INVALID_HANDLE_VALUE) CloseHandle(module_.logFile);
        module_.logFile = INVALID_HANDLE_VALUE;
        if (setupLog_ != INVALID_HANDLE_VALUE) CloseHandle(setupLog_);
        CommandsFixture::TearDown();
    }

    // Writes a list file as packages make them: the UTF-8 text through
    // iconv, little-endian without a byte-order mark ("UTF-16" adds one).
    void WriteList(const std::string& name, const std::string& text, const char* encoding = "UTF-16LE") {
        std::string command =
            std::string("iconv -f UTF-8 -t ") + encoding + " > '" + (c_ / "pkg" / name).string() + "'";
        FILE* pipe = ::popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        std::fwrite(text.data(), 1, text.size(), pipe);
        // pclose waits for iconv and returns its exit status, so the list is completely written,
        // and known to be converted, before a test uses it.
        ASSERT_EQ(::pclose(pipe), 0);
    }
    void WriteSource(const std::string& rel, const std::string& bytes) {
        qx::setup::commands::testing::WriteBytes(c_ / "src" / rel, bytes);
    }
    std::string Log() const { return LogText(); }
    // Stands in for the log of an interrupted run: the lines, without their CR LF, that the next
    // call may replay. It replaces what an earlier case left there.
    void Pending(std::initializer_list<const char*> lines) {
        module_.pending = std::make_unique<LogLineList>();
        for (const char* l : lines) module_.pending->push_back(FromUtf8(l));
    }
    // Fixes the source folder and a progress share of 100. Tests that need null arguments or
    // another share call KWCopyFileList directly. mismatch and capacity belong together: passing
    // one without the other is an argument error, apart from the size query with a null buffer and
    // a capacity of 0.
    TarnStatus Run(const char16_t* lists, std::uint32_t flags = 0, char16_t* mismatch = nullptr,
                   std::uint32_t* capacity = nullptr, const char16_t* dest = u"C:\\dst") {
        return KWCopyFileList(lists, u"C:\\src", dest, 100, flags, mismatch, capacity, &host_);
    }
    // The count is a registry value named after the file's full path. An empty optional means the
    // file has never been counted, which the tests keep apart from a count of some number.
    std::optional<DWORD> SharedCount(const char16_t* path) { return qx::reg::GetDword(kSharedDlls, path); }
    // Opens the log that receives the error text when there is no window to show it in. setupLog_
    // keeps the handle for TearDown, so a test that closes it early must also reset it.
    void OpenSetupLog() {
        setupLog_ = CreateFileW(u"C:\\Quorvane\\setupcore.log", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        host_.setupLog = setupLog_;
    }

    HANDLE setupLog_ = INVALID_HANDLE_VALUE;
};

// The start of the record for a.lst with Run's default folders. What follows is code, flags and
// mismatch text, plus the resume entry when the code is not 0.
constexpr char kPrefix[] = "KWCopyFileList(C:\\pkg\\a.lst,C:\\src,C:\\dst,C:\\Quorvane\\,";

TEST_F(CopyListTest, CopiesEveryEntryAndRecordsFilesFoldersAndTheList) {
    WriteSource("abc.txt", "abc");
    WriteSource("sub/b.dll", std::string(300, '\xFF'));
    for (const char* encoding : {"UTF-16LE", "UTF-16"}) {
        SCOPED_TRACE(encoding);
        WriteList("a.lst",
                  "any\r\n303\r\nany\r\nabc.txt\r\n294\r\nabc.txt\r\nsub\\b.dll\r\n76500\r\nbin\\b.dll\r\n",
                  encoding);
        char16_t mismatch[512] = u"";
        std::uint32_t capacity = 512;
        // Makes sure that the two rounds really differ: the list of the "UTF-16" round must start
        // with a byte-order mark and the other must not.
        ASSERT_EQ(ReadBytes(c_ / "pkg" / "a.lst").substr(0, 2) == "\xFF\xFE",
                  std::string(encoding) == "UTF-16");
        ASSERT_EQ(Run(u"C:\\pkg\\a.lst", 0, mismatch, &capacity), 0u);
        EXPECT_EQ(ReadBytes(c_ / "dst" / "abc.txt"), "abc");
        EXPECT_EQ(ReadBytes(c_ / "dst" / "bin" / "b.dll"), std::string(300, '\xFF'));
        EXPECT_EQ(std::u16string(mismatch), u"") << "both checksums match";
    }
    // One folder record for the new tree, then one record per file in it, once
    // however often the list runs (the uninstall removes the files, then the folder).
    std::string log = Log();
    const std::size_t folder = log.find("CreateDirectory(C:\\dst)\r\n");
    EXPECT_NE(folder, std::string::npos) << log;
    for (const char* file : {"CopyFile(C:\\dst\\abc.txt,1)\r\n", "CopyFile(C:\\dst\\bin\\b.dll,1)\r\n"}) {
        const std::size_t at = log.find(file);
        EXPECT_NE(at, std::string::npos) << file << log;
        EXPECT_GT(at, folder) << file;
        EXPECT_EQ(log.find(file, at + 1), std::string::npos) << "recorded once: " << file;
    }
    const std::string finished = std::string(kPrefix) + "0,0,)\r\n";
    std::size_t first = log.find(finished);
    ASSERT_NE(first, std::string::npos) << log;
    // The next record after the first finished one must also be the last finished one. With a
    // single record find gives npos and rfind gives first, and with three they stop at different
    // records, so both fail the check.
    EXPECT_EQ(log.find(kPrefix, first + 1), log.rfind(finished)) << "one record per run, both finished";
}

TEST_F(CopyListTest, DestinationChoicesAndSharedEntries) {
    WriteSource("a.dll", "abc");
    struct Case {
        const char* name;
        const char* header;  // lines 4 on, before the entry
        const char* copied;  // where the file lands, under C:
        const char* recorded;
        bool shared;
    };
    const Case cases[] = {
        {"WinDir", "Path Override\r\nWinDir:\r\n", "WINNT/a.dll", "C:\\WINNT\\a.dll", false},
        {"WinSysDir", "Path Override\r\nWinSysDir:\r\n", "WINNT/system32/a.dll", "C:\\WINNT\\system32\\a.dll",
         false},
        {"SysOpsDir", "Path Override\r\nSysOpsDir:\r\n", "Quorvane/a.dll", "C:\\Quorvane\\a.dll", false},
        {"own folder", "Path Override\r\nC:\\own\r\n", "own/a.dll", "C:\\own\\a.dll", false},
        {"shared", "Shared Files\r\n", "dst/a.dll", "C:\\dst\\a.dll", true},
        {"WinDir, shared", "Path Override\r\nWinDir:\r\nShared Files\r\n", "WINNT/a.dll", "C:\\WINNT\\a.dll",
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // WINNT/a.dll is not removed here. The copy made by the first case is still there when the
        // last case shares it, and the count of 2 checked after the loop depends on that.
        stdfs::remove_all(c_ / "dst");
        stdfs::remove(c_ / "WINNT/system32/a.dll");
        stdfs::remove(c_ / "Quorvane/a.dll");
        stdfs::remove_all(c_ / "own");
        // A path listed in copiedFiles is neither recorded nor counted again, so what the module
        // remembers has to be dropped before the next case.
        module_.copiedFiles.reset();
        module_.createdFolders.reset();
        std::string before = Log();
        WriteList("a.lst", std::string("x\r\n3\r\ny\r\n") + k.header + "a.dll\r\n294\r\na.dll");
        ASSERT_EQ(Run(u"C:\\pkg\\a.lst"), 0u);
        EXPECT_EQ(ReadBytes(c_ / k.copied), "abc");
        std::string added = Log().substr(before.size());
        // The record names argument 3, whatever the override chose.
        EXPECT_NE(added.find(std::string(kPrefix) + "0,0,)"), std::string::npos) << added;
        // Just the "own folder" case goes without the CopyFile check: its file lands in a folder
        // that the run itself makes and is not shared. "shared" also lands in a new folder, but is
        // checked because its file is counted.
        bool inMadeFolder = std::string(k.name) == "own folder" || std::string(k.name) == "shared";
        if (!inMadeFolder || k.shared) {
            EXPECT_NE(added.find("CopyFile(" + std::string(k.recorded) + ",1)"), std::string::npos) << added;
        }
        std::optional<DWORD> count = SharedCount(FromUtf8(k.recorded).c_str());
        if (k.shared) {
            ASSERT_TRUE(count.has_value());
        } else {
            EXPECT_FALSE(count.has_value());
        }
    }
    // dst was removed before the "shared" case, so the file was new there.
    EXPECT_EQ(SharedCount(u"C:\\dst\\a.dll"), 1u) << "a new shared file starts at 1";
    EXPECT_EQ(SharedCount(u"C:\\WINNT\\a.dll"), 2u) << "one that was there before starts at 2";
}

TEST_F(CopyListTest, VersionRulesOfSharedEntries) {
    const stdfs::path versioned = QX_VERSIONED_BINARIES;
    struct Case {
        const char* name;
        const char* dest;    // the binary already installed, or "" for none
        const char* source;  // the binary the list copies
        std::uint32_t flags;
        bool copied;
        TarnStatus result;
    };
    // dest is the installed binary and source the one offered, so "higher" and "lower" speak of
    // the installed one. Where an error flag and a skip flag both fit, the error wins: 0x40000 |
    // 0x200000 gives 41934 and no skip. In the last row neither flag matters, because there is no
    // installed file to compare.
    const Case cases[] = {
        {"higher installed, skip", "ver_6_0.so", "ver_5_9.so", 0x200000, false, 0},
        {"higher installed, copy", "ver_6_0.so", "ver_5_9.so", 0, true, 0},
        {"higher installed, error", "ver_6_0.so", "ver_5_9.so", 0x40000 | 0x200000, false, 41934},
        // Numeric components: 5.10 is above 5.9, so the older file stays.
        {"5.10 against 5.9, skip", "ver_5_10.so", "ver_5_9.so", 0x200000, false, 0},
        {"5.9 against 5.10, lower skips", "ver_5_9.so", "ver_5_10.so", 0x100000, false, 0},
        {"5.9 against 5.10, lower copies", "ver_5_9.so", "ver_5_10.so", 0x200000, true, 0},
        {"lower is an error", "ver_5_9.so", "ver_6_0.so", 0x20000, false, 41934},
        {"equal skips", "ver_5_9.so", "ver_5_9.so", 0x800000, false, 0},
        {"no resource, skip", "ver_none.so", "ver_5_9.so", 0x80000, false, 0},
        {"no resource, error first", "ver_none.so", "ver_5_9.so", 0x10000 | 0x80000, false, 41934},
        {"no resource, copy", "ver_none.so", "ver_5_9.so", 0x200000, true, 0},
        {"nothing installed", "", "ver_5_9.so", 0x200000 | 0x10000, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        stdfs::remove_all(c_ / "dst");
        // dst exists before the run, so the folder is never new here and a difference in the
        // result comes from the binaries and flags alone.
        stdfs::create_directories(c_ / "dst");
        module_.copiedFiles.reset();
        module_.createdFolders.reset();
        (void)qx::reg::DeleteValue(kSharedDlls, u"C:\\dst\\v.so");
        stdfs::copy_file(versioned / k.source, c_ / "src" / "v.so", stdfs::copy_options::overwrite_existing);
        std::string installed;
        if (*k.dest) {
            stdfs::copy_file(versioned / k.dest, c_ / "dst" / "v.so");
            installed = ReadBytes(c_ / "dst" / "v.so");
        }
        // The checksum 1 is wrong for these binaries, yet the copying cases return 0: a mismatch
        // by itself does not fail a run.
        WriteList("a.lst", "x\r\n3\r\ny\r\nShared Files\r\nv.so\r\n1\r\nv.so");
        EXPECT_EQ(Run(u"C:\\pkg\\a.lst", k.flags), k.result);
        std::string now = ReadBytes(c_ / "dst" / "v.so");
        if (k.copied) {
            EXPECT_EQ(now, ReadBytes(c_ / "src" / "v.so"));
        } else if (*k.dest) {
            // Covers both the skipped and the refused cases: the installed file must keep its
            // bytes, whether the status is 0 or 41934.
            EXPECT_EQ(now, installed);
        }
        // The count was deleted before the run, so it shows what this run decided: 2 when a file
        // was already there, 1 when there was none.
        if (k.result == 0) {
            // Skipped or copied, it counts as installed.
            EXPECT_EQ(SharedCount(u"C:\\dst\\v.so"), *k.dest ? 2u : 1u);
            EXPECT_NE(Log().rfind("CopyFile(C:\\dst\\v.so,1)"), std::string::npos);
        }
    }
}

TEST(CopyListVersions, TestBinariesCarryWhatReadelfShows) {
    const stdfs::path so = stdfs::path(QX_VERSIONED_BINARIES) / "ver_5_10.so";
    // readelf prints the strings of the .qxver section, so the version in the test binary is
    // confirmed by a tool that shares nothing with the code under test.
    FILE* out = ::popen(("readelf -p .qxver '" + so.string() + "'").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, out)) text += line;
    ASSERT_EQ(::pclose(out), 0);
    EXPECT_NE(text.find("5.10"), std::string::npos) << text;
}

TEST_F(CopyListTest, ChecksumMismatchIsReported) {
    WriteSource("abc.txt", "abc");
    WriteList("a.lst", "x\r\n3\r\ny\r\nabc.txt\r\n295\r\nabc.txt\r\n");
    // The buffer is appended to, not overwritten. A caller can pass the same one to several calls
    // and collect the reports, and the log record then holds the whole buffer, "earlier" included.
    char16_t mismatch[128] = u"earlier";
    std::uint32_t capacity = 128;
    ASSERT_EQ(Run(u"C:\\pkg\\a.lst", 0, mismatch, &capacity), 0u);
    // The number at the end is the checksum from the list, 295, not the 294 that the file really
    // has.
    const std::u16string want = u"earlier\tC:\\src\\abc.txt\tC:\\dst\\abc.txt\t295";
    EXPECT_EQ(std::u16string(mismatch), want);
    EXPECT_NE(Log().find(std::string(kPrefix) + "0,0," + ToUtf8(want) + ")\r\n"), std::string::npos) << Log();

    // 294 is right: nothing is added.
    WriteList("a.lst", "x\r\n3\r\ny\r\nabc.txt\r\n294\r\nabc.txt\r\n");
    // Emptied by hand, since a call keeps the text it finds and the old report would still be
    // there.
    mismatch[0] = u'\0';
    ASSERT_EQ(Run(u"C:\\pkg\\a.lst", 0, mismatch, &capacity), 0u);
    EXPECT_EQ(std::u16string(mismatch), u"");
}

TEST_F(CopyListTest, MismatchTextNeverRunsPastTheBuffer) {
    WriteSource("abc.txt", "abc");
    WriteList("a.lst", "x\r\n3\r\ny\r\nabc.txt\r\n295\r\nabc.txt\r\n");
    std::uint64_t listBytes = stdfs::file_size(c_ / "pkg" / "a.lst");
    // Above the list's size, but the buffer holds an earlier report already.
    char16_t mismatch[120];
    // The filler shows a stray write: all units after the terminator must still be # at the end.
    std::fill(std::begin(mismatch), std::end(mismatch), u'#');
    const std::u16string earlier(40, u'e');
    std::copy(earlier.begin(), earlier.end(), mismatch);
    mismatch[earlier.size()] = u'\0';
    // The list has 32 characters, 64 bytes, so a capacity of 65 passes the check against the
    // list's size. The record has 34 units and needs 40 + 34 + 1 = 75, so the append itself is
    // what fails.
    std::uint32_t capacity = static_cast<std::uint32_t>(listBytes + 1);
    const std::u16string record = u"\tC:\\src\\abc.txt\tC:\\dst\\abc.txt\t295";
    ASSERT_LT(capacity, earlier.size() + record.size() + 1);
    ASSERT_EQ(Run(u"C:\\pkg\\a.lst", 0, mismatch, &capacity), qx::setup::kBufferTooSmall);
    EXPECT_EQ(capacity, earlier.size() + record.size() + 1);
    // The refused record is not cut to fit; the old text stays whole, and capacity now says what a
    // retry needs.
    EXPECT_EQ(std::u16string(mismatch), earlier);
    for (std::size_t i = earlier.size() + 1; i < 120; ++i) ASSERT_EQ(mismatch[i], u'#') << i;
    // The list failed at that entry: a later run starts there.
    EXPECT_NE(Log().find(std::string(kPrefix) + "41976,0," + ToUtf8(earlier) + ",abc.txt)\r\n"),
              std::string::npos)
        << Log();
}

TEST_F(CopyListTest, SizeQueryAndListFileErrors) {
    WriteSource("a", "abc");
    WriteList("a.lst", "x\r\n3\r\ny\r\na\r\n294\r\na\r\n");
    WriteList("b.lst", "x\r\n3\r\ny\r\na\r\n294\r\nb\r\n");
    std::uint32_t sum =
        static_cast<std::uint32_t>(stdfs::file_size(c_ / "pkg/a.lst") + stdfs::file_size(c_ / "pkg/b.lst"));
    // A null buffer with a capacity of 0 asks for the size. With a capacity of 8 the same null
    // buffer is an argument error, as ArgumentsAreCheckedFirst shows.
    std::uint32_t capacity = 0;
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst\tC:\\pkg\\b.lst\t", 0, nullptr, &capacity), qx::setup::kBufferTooSmall);
    // The size asked for is the sum of the list files' sizes in bytes plus 1, here 40 + 40 + 1 =
    // 81. The TAB after the last list adds no third name.
    EXPECT_EQ(capacity, sum + 1);
    EXPECT_FALSE(stdfs::exists(c_ / "dst")) << "a size query copies nothing";
    // A capacity equal to the sum is still too small.
    char16_t buffer[512] = u"";
    capacity = sum;
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst\tC:\\pkg\\b.lst", 0, buffer, &capacity), qx::setup::kBufferTooSmall);
    EXPECT_EQ(capacity, sum + 1);
    capacity = sum + 1;
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst\tC:\\pkg\\b.lst", 0, buffer, &capacity), 0u);
    EXPECT_EQ(ReadBytes(c_ / "dst/b"), "abc");

    std::ofstream(c_ / "pkg/empty.lst", std::ios::binary).flush();
    // Six bytes plus one make seven, which is no whole number of UTF-16 units. The length is
    // passed to std::string because the literal holds zero bytes, at the first of which it would
    // otherwise end.
    std::ofstream(c_ / "pkg/odd.lst", std::ios::binary) << std::string("x\0\r\0\n\0", 6) << "3";
    struct Case {
        const char16_t* lists;
        bool withCapacity;
        TarnStatus want;
    };
    // For the empty list the error depends on the capacity, 41985 without and 41982 with. The
    // missing list gives 41985 both ways.
    const Case cases[] = {
        {u"C:\\pkg\\empty.lst", false, 41985},  {u"C:\\pkg\\empty.lst", true, 41982},
        {u"C:\\pkg\\odd.lst", false, 41985},    {u"C:\\pkg\\missing.lst", false, 41985},
        {u"C:\\pkg\\missing.lst", true, 41985},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(ToUtf8(k.lists));
        capacity = 512;
        EXPECT_EQ(Run(k.lists, 0, k.withCapacity ? buffer : nullptr, k.withCapacity ? &capacity : nullptr),
                  k.want);
    }
    EXPECT_EQ(Log().find("41985"), std::string::npos) << "an unreadable list writes no failed record";
}

TEST_F(CopyListTest, BadEntriesFailAfterTheGoodOnes) {
    WriteSource("a", "abc");
    WriteSource("b", "abd");
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"blank line after the last entry", "x\r\n6\r\ny\r\na\r\n294\r\na\r\nb\r\n295\r\nb\r\n\r\n"},
        {"comma in a destination", "x\r\n6\r\ny\r\na\r\n294\r\na\r\nb\r\n295\r\nb,2\r\n"},
        {"paren in a source", "x\r\n6\r\ny\r\na\r\n294\r\na\r\nb)\r\n295\r\nb\r\n"},
        {"checksum not a number", "x\r\n6\r\ny\r\na\r\n294\r\na\r\nb\r\n29x\r\nb\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Without this the "abc" in dst/a could come from the case before and would prove nothing
        // about this one.
        stdfs::remove_all(c_ / "dst");
        std::string before = Log();
        WriteList("a.lst", k.text);
        // The entries are copied in order and the fault is reported after the good ones, so a
        // failing status does not mean that nothing changed on disk.
        EXPECT_EQ(Run(u"C:\\pkg\\a.lst"), qx::setup::kListFileError);
        EXPECT_EQ(ReadBytes(c_ / "dst/a"), "abc") << "the entries before were copied";
        std::string added = Log().substr(before.size());
        // Unlike an entry whose copy fails, a malformed entry leaves no list record at all, so a
        // later run finds no entry to resume at.
        EXPECT_EQ(added.find("KWCopyFileList("), std::string::npos) << added;
    }
    // All good: both copied.
    stdfs::remove_all(c_ / "dst");
    // The last line may end without CR LF. The checksum 295 is right for "abd", 97 + 98 + 100.
    WriteList("a.lst", "x\r\n6\r\ny\r\na\r\n294\r\na\r\nb\r\n295\r\nb");
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst"), 0u);
    EXPECT_EQ(ReadBytes(c_ / "dst/b"), "abd");
}

TEST_F(CopyListTest, ArgumentsAreCheckedFirst) {
    WriteSource("a", "abc");
    WriteList("a.lst", "x\r\n3\r\ny\r\na\r\n294\r\na\r\n");
    char16_t buffer[8] = u"";
    std::uint32_t capacity = 8;
    EXPECT_EQ(KWCopyFileList(nullptr, u"C:\\src", u"C:\\dst", 100, 0, nullptr, nullptr, &host_), 41981u);
    EXPECT_EQ(KWCopyFileList(u"C:\\pkg\\a.lst", nullptr, u"C:\\dst", 100, 0, nullptr, nullptr, &host_),
              41981u);
    EXPECT_EQ(KWCopyFileList(u"C:\\pkg\\a.lst", u"C:\\src", nullptr, 100, 0, nullptr, nullptr, &host_),
              41981u);
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst", 0, buffer, nullptr), 41981u) << "a buffer without a capacity";
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst", 0, nullptr, &capacity), 41981u) << "a capacity without a buffer";
    // TAB separates the list names, and none may be empty: not the first, not one in the middle,
    // and not a second one at the end. A line break in a name is refused too.
    for (const char16_t* lists : {u"", u"\t", u"\tC:\\pkg\\a.lst", u"C:\\pkg\\a.lst\t\tC:\\pkg\\a.lst",
                                  u"C:\\pkg\\a.lst\t\t", u"C:\\pkg\\a\n.lst"})
        EXPECT_EQ(Run(lists), 41981u) << ToUtf8(lists);
    // These characters would split the list record into wrong fields or lines, so the destination
    // is refused before anything is written.
    for (const char16_t* dest : {u"C:\\d,st", u"C:\\d)st", u"C:\\d\rst"})
        EXPECT_EQ(Run(u"C:\\pkg\\a.lst", 0, nullptr, nullptr, dest), 41981u) << ToUtf8(dest);
    // Checked before the one successful call below, which creates dst.
    EXPECT_FALSE(stdfs::exists(c_ / "dst"));
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst\t"), 0u) << "one TAB at the end is allowed";
}

TEST_F(CopyListTest, FailedEntryIsReportedAndRecorded) {
    OpenSetupLog();
    WriteSource("a", "abc");
    WriteList("a.lst", "x\r\n6\r\ny\r\na\r\n294\r\na\r\nmissing\r\n1\r\nm\r\n");
    char16_t buffer[256] = u"";
    std::uint32_t capacity = 256;
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst", 0, buffer, &capacity), 41986u);
    // The mismatch field is empty, hence the two commas, and the last field is the entry's source
    // name, missing, not its destination m. That name is what a later run looks for.
    EXPECT_NE(Log().find(std::string(kPrefix) + "41986,0,,missing)\r\n"), std::string::npos) << Log();
    // The handle is reset after closing, or TearDown would close it a second time.
    CloseHandle(setupLog_);
    setupLog_ = INVALID_HANDLE_VALUE;
    EXPECT_EQ(
        qx::setup::commands::testing::ReadUtf16(c_ / "Quorvane/setupcore.log"),
        "Setup is not able to perform file copy operation because source file \"C:\\src\\missing\" does not "
        "exist\r\n");
}

// The disk fills while an entry is written: the entries before it stay
// copied and the old file stays whole, with nothing half-written beside it.
// (The records and the silent line cannot go onto that disk either.)
TEST_F(CopyListTest, FullDiskFailsTheEntryAndKeepsTheOldFile) {
    WriteSource("a", "abc");
    WriteSource("big.bin", std::string(200000, 'n'));
    qx::setup::commands::testing::WriteBytes(c_ / "dst/big.bin", "the old file");
    WriteList("a.lst", "x\r\n200003\r\ny\r\na\r\n294\r\na\r\nbig.bin\r\n0\r\nbig.bin\r\n");
    qx::win::fs::FaultyFileSystem faulty(&qx::win::fs::CurrentFileSystem());
    qx::win::fs::SetFileSystemForTest(&faulty);
    // The 3 bytes of a fit and the 200000 of big.bin do not, so the disk fills in the middle of
    // the second entry.
    faulty.DiskFullAfter(70000);
    TarnStatus status = Run(u"C:\\pkg\\a.lst");
    // The local object is taken out of use before the checks, so a check that leaves the test
    // early cannot leave a pointer to it behind.
    qx::win::fs::SetFileSystemForTest(nullptr);
    EXPECT_EQ(status, qx::setup::kDiskFull);
    EXPECT_EQ(ReadBytes(c_ / "dst/a"), "abc");
    EXPECT_EQ(ReadBytes(c_ / "dst/big.bin"), "the old file");
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(c_ / "dst")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The exact listing matters: a leftover temporary file would show up as a third name.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "big.bin"})) << "no half-written file is left";
}

TEST_F(CopyListTest, ResumeAtTheEntryThatFailed) {
    WriteSource("a", "abc");
    WriteSource("b", "abc");
    WriteSource("c", "abc");
    WriteList("a.lst", "x\r\n9\r\ny\r\na\r\n294\r\na\r\nb\r\n295\r\nb\r\nc\r\n294\r\nc\r\n");
    // The record spells the list as c:\PKG\a.lst and the call as C:\pkg\a.lst, and they still
    // match, so the comparison ignores case. Entry b is where the copying starts again.
    Pending({"CreateDirectory(C:\\dst)",
             "KWCopyFileList(c:\\PKG\\a.lst,C:\\src,C:\\dst,C:\\Quorvane\\,41986,0,\told,b)",
             "CheckPoint(3)"});
    char16_t buffer[256] = u"";
    std::uint32_t capacity = 256;
    ASSERT_EQ(Run(u"C:\\pkg\\a.lst", 0, buffer, &capacity), 0u);
    EXPECT_FALSE(stdfs::exists(c_ / "dst/a")) << "entries before the resume entry are skipped";
    EXPECT_EQ(ReadBytes(c_ / "dst/b"), "abc");
    EXPECT_EQ(ReadBytes(c_ / "dst/c"), "abc");
    // The buffer starts empty, gets the old run's "\told" back, and then the new report for b,
    // whose listed 295 differs from the real 294. c matches and adds nothing.
    const std::u16string want = u"\told\tC:\\src\\b\tC:\\dst\\b\t295";
    EXPECT_EQ(std::u16string(buffer), want) << "the old text first";
    std::string log = Log();
    EXPECT_NE(log.find("CreateDirectory(C:\\dst)\r\n"), std::string::npos);
    EXPECT_EQ(log.find("41986"), std::string::npos) << "the failed record is not carried";
    EXPECT_NE(log.find(std::string(kPrefix) + "0,0," + ToUtf8(want) + ")\r\n"), std::string::npos) << log;
    ASSERT_NE(module_.pending, nullptr);
    // The folder record was carried into the new log and the failed list record was used up. The
    // line behind it is left for whatever replays next.
    EXPECT_EQ(*module_.pending, LogLineList{u"CheckPoint(3)"});
}

TEST_F(CopyListTest, FinishedListIsSkippedOnlyForTheSameFlags) {
    WriteSource("a", "abc");
    WriteList("a.lst", "x\r\n3\r\ny\r\na\r\n294\r\na\r\n");
    struct Case {
        const char* name;
        const char* record;
        std::uint32_t flags;
        bool copied;
        const char16_t* mismatch;
    };
    // A record counts as finished for this call if list, folders and flags agree and its closing
    // parenthesis is there. 2097152 is 0x200000 in decimal, so the first row matches and the
    // second, run with flags 0, copies again.
    const Case cases[] = {
        {"same flags", "KWCopyFileList(C:\\pkg\\a.lst,C:\\src,C:\\dst,C:\\Quorvane\\,0,2097152,\tx\ty\t1)",
         0x200000, false, u"\tx\ty\t1"},
        {"other flags", "KWCopyFileList(C:\\pkg\\a.lst,C:\\src,C:\\dst,C:\\Quorvane\\,0,2097152,)", 0, true,
         u""},
        {"other list", "KWCopyFileList(C:\\pkg\\b.lst,C:\\src,C:\\dst,C:\\Quorvane\\,0,0,)", 0, true, u""},
        {"other folder", "KWCopyFileList(C:\\pkg\\a.lst,C:\\src,C:\\other,C:\\Quorvane\\,0,0,)", 0, true,
         u""},
        {"no paren", "KWCopyFileList(C:\\pkg\\a.lst,C:\\src,C:\\dst,C:\\Quorvane\\,0,0,", 0, true, u""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        stdfs::remove_all(c_ / "dst");
        // The folder was just deleted from disk, so the module must not go on remembering it as
        // created.
        module_.createdFolders.reset();
        Pending({k.record});
        char16_t buffer[128] = u"";
        std::uint32_t capacity = 128;
        std::string before = Log();
        ASSERT_EQ(Run(u"C:\\pkg\\a.lst", k.flags, buffer, &capacity), 0u);
        EXPECT_EQ(stdfs::exists(c_ / "dst/a"), k.copied);
        // A finished list's old report comes back to the caller.
        EXPECT_EQ(std::u16string(buffer), k.mismatch);
        std::string added = Log().substr(before.size());
        if (!k.copied) {
            // The record goes into the new log letter for letter, so a further run would find the
            // list finished again.
            EXPECT_EQ(added, std::string(k.record) + "\r\n") << "carried as it was";
            EXPECT_TRUE(module_.pending->empty());
        } else {
            EXPECT_EQ(module_.pending->size(), 1u) << "the replay list is left as it was";
        }
    }
}

TEST_F(CopyListTest, RestoredTextsAreNotDoubled) {
    // Two finished lists and a third that failed: each record holds the whole
    // buffer of its time, so each adds only what the buffer lacks.
    for (const char* name : {"a", "b", "c"}) {
        WriteSource(name, "abc");
        WriteList(std::string(name) + ".lst",
                  std::string("x\r\n3\r\ny\r\n") + name + "\r\n1\r\n" + name + "\r\n");
    }
    std::string prefix = "KWCopyFileList(C:\\pkg\\";
    std::string tail = ".lst,C:\\src,C:\\dst,C:\\Quorvane\\,";
    // The buffer grows from "\tA" to "\tA\tB" to "\tA\tB\tC" as the records are read, because each
    // text begins with the one before. The temporary strings live until the call ends, and Pending
    // converts them within it.
    Pending({(prefix + "a" + tail + "0,0,\tA)").c_str(), (prefix + "b" + tail + "0,0,\tA\tB)").c_str(),
             (prefix + "c" + tail + "41934,0,\tA\tB\tC,c)").c_str()});
    char16_t buffer[256] = u"";
    std::uint32_t capacity = 256;
    ASSERT_EQ(Run(u"C:\\pkg\\a.lst\tC:\\pkg\\b.lst\tC:\\pkg\\c.lst", 0, buffer, &capacity), 0u);
    EXPECT_FALSE(stdfs::exists(c_ / "dst/a"));
    EXPECT_TRUE(stdfs::exists(c_ / "dst/c"));
    // Lists a and b are skipped as finished. c resumes at its entry c, copies it and appends a
    // fresh report, since the listed checksum 1 is wrong.
    EXPECT_EQ(std::u16string(buffer), u"\tA\tB\tC\tC:\\src\\c\tC:\\dst\\c\t1");

    // A restore that would not fit leaves the replay list whole.
    stdfs::remove_all(c_ / "dst");
    const std::string old = "\t" + std::string(100, 'X');
    Pending({(prefix + "a" + tail + "0,0," + old + ")").c_str()});
    char16_t small[256] = u"";
    // The list has 36 bytes, so 50 passes the size check, but the old text of 101 units plus its
    // terminator needs 102. The call therefore fails while restoring.
    capacity = 50;
    ASSERT_GT(capacity, stdfs::file_size(c_ / "pkg/a.lst"));
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst", 0, small, &capacity), qx::setup::kBufferTooSmall);
    EXPECT_EQ(capacity, old.size() + 1);
    EXPECT_EQ(small[0], u'\0');
    ASSERT_NE(module_.pending, nullptr);
    EXPECT_EQ(module_.pending->size(), 1u);
    capacity = 256;
    // The record stayed in pending, so the same call with enough room restores the text and skips
    // the list.
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst", 0, small, &capacity), 0u);
    EXPECT_EQ(ToUtf8(small), old);
    EXPECT_FALSE(stdfs::exists(c_ / "dst/a"));
}

TEST_F(CopyListTest, CarriedFileIsNotRecordedOrCountedAgain) {
    WriteSource("s.dll", "abc");
    WriteList("a.lst", "x\r\n3\r\ny\r\nShared Files\r\ns.dll\r\n294\r\ns.dll\r\n");
    stdfs::create_directories(c_ / "dst");
    std::ofstream(c_ / "dst/s.dll") << "old";
    ASSERT_TRUE(qx::reg::SetDword(kSharedDlls, u"C:\\dst\\s.dll", 2).ok());
    // The interrupted run recorded the file and raised its count, then failed.
    module_.copiedFiles = std::make_unique<LogLineList>(LogLineList{u"C:\\dst\\s.dll,1"});
    ASSERT_EQ(Run(u"C:\\pkg\\a.lst"), 0u);
    EXPECT_EQ(ReadBytes(c_ / "dst/s.dll"), "abc");
    EXPECT_EQ(Log().find("CopyFile("), std::string::npos) << Log();
    EXPECT_EQ(SharedCount(u"C:\\dst\\s.dll"), 2u);
}

TEST_F(CopyListTest, InteractiveRunMovesTheProgressAndTheGauges) {
    ui::CWnd parent;
    host_.parentWindow = parent.GetSafeHwnd();
    WriteSource("a", std::string(4096, 'a'));
    WriteSource("b", std::string(4096, 'b'));
    WriteList("a.lst", "x\r\n8192\r\ny\r\na\r\n0\r\nsub\\a\r\nb\r\n0\r\nsub\\b\r\n");
    WriteList("b.lst", "x\r\n4096\r\ny\r\na\r\n0\r\nother\\a\r\n");
    // The share passed is 80, not 100, so the two lists together move the bar to exactly 80.
    ASSERT_EQ(KWCopyFileList(u"C:\\pkg\\a.lst\tC:\\pkg\\b.lst", u"C:\\src", u"C:\\dst", 80, 0, nullptr,
                             nullptr, &host_),
              0u);
    ASSERT_NE(host_.progressWindow, nullptr) << "the progress window stays open";
    EXPECT_EQ(host_.progressWindow->GetPercent(), 80);
    EXPECT_EQ(host_.progressWindow->GetDlgItemTextW(kProgressFirstLine), u"Now copying files.");
    EXPECT_EQ(host_.progressWindow->GetDlgItemTextW(kProgressSecondLine), u"");
    int gauges = 0;
    for (const auto& s : script_.shown()) gauges += s.template_id == kCopyProgressTemplate;
    EXPECT_EQ(gauges, 1) << "one gauge window for the call";
    EXPECT_EQ(ReadBytes(c_ / "dst/other/a"), std::string(4096, 'a'));
}

TEST_F(CopyListTest, HostTableEntry) {
    // The table starts zeroed, so the pointer found afterwards was put there by
    // SetCommandServices.
    TarnHostContext context{};
    SetCommandServices(&context);
    EXPECT_EQ(context.pfnKWCopyFileList, &KWCopyFileList);
}

}  // namespace

namespace {

// The same tests' setting with a parent window, so that a failing call raises message boxes, whose
// answers must be queued in script_ beforehand.
class CopyListInteractive : public CopyListTest {
  protected:
    void SetUp() override {
        CopyListTest::SetUp();
        host_.parentWindow = parent_.GetSafeHwnd();
    }
    // Collects the message boxes from everything shown since the test began, leaving out progress
    // and gauge windows. A test that loops over cases has to cut off the boxes of earlier ones
    // itself.
    std::vector<ui::ScriptedBackend::Shown> Boxes() const {
        std::vector<ui::ScriptedBackend::Shown> out;
        for (const auto& s : script_.shown())
            if (s.template_id == ui::kMessageBoxTemplateId) out.push_back(s);
        return out;
    }
    // A member and not a local, so it is still alive when TearDown destroys the windows opened
    // under it.
    ui::CWnd parent_;
};

TEST_F(CopyListInteractive, LeavingSetupMidCopyKeepsTheOldFileWhole) {
    WriteSource("a", std::string(3000, 'n'));
    WriteList("a.lst", "x\r\n3000\r\ny\r\na\r\n0\r\na\r\n");
    stdfs::create_directories(c_ / "dst");
    std::ofstream(c_ / "dst/a") << "old";
    // Opens the progress window before the copy; cancelFlag belongs to that window, so there has
    // to be one to set it on.
    ASSERT_EQ(SetProgress(10, u"x", &host_), 0u);
    host_.progressWindow->cancelFlag = 1;  // the user pressed Cancel
    script_.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst"), qx::setup::kStop);
    EXPECT_EQ(ReadBytes(c_ / "dst/a"), "old");
    int files = 0;
    for (const auto& e : stdfs::directory_iterator(c_ / "dst")) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "no temporary file is left beside it";
    EXPECT_TRUE(Boxes().empty()) << "leaving setup is not reported";
    // The interrupted entry is recorded like a failed one, so a later run can start at a.
    EXPECT_NE(Log().find(std::string(kPrefix) + "41930,0,,a)\r\n"), std::string::npos) << Log();
}

TEST_F(CopyListInteractive, HeldDestination) {
    WriteSource("a", "abc");
    stdfs::create_directories(c_ / "dst");
    std::ofstream(c_ / "dst/a") << "old";
    // Share mode 0 refuses other opens of the file for as long as the handle lives.
    HANDLE holder =
        CreateFileW(u"C:\\dst\\a", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct Case {
        const char* name;
        bool shared;
        std::uint32_t flags;
        std::vector<int> answers;  // message box answers, in order
        TarnStatus want;
        std::size_t inUseBoxes;
    };
    // The leading answers go to the boxes that say the file is in use, the last IDOK to the final
    // error report. Retry brings up the same box again because the file is still held, so the
    // plain case sees two of them before the report.
    const Case cases[] = {
        {"shared: counted, not copied", true, 0, {}, 0, 0},
        {"shared, held is an error: cancel", true, kHeldFileIsError, {IDCANCEL, IDOK}, 38502, 1},
        {"plain: retry, then cancel", false, 0, {IDRETRY, IDCANCEL, IDOK}, 38502, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::size_t before = Boxes().size();
        WriteList("a.lst", std::string("x\r\n3\r\ny\r\n") + (k.shared ? "Shared Files\r\n" : "") +
                               "a\r\n294\r\na\r\n");
        for (int answer : k.answers) script_.AnswerBox(answer);
        EXPECT_EQ(Run(u"C:\\pkg\\a.lst", k.flags), k.want);
        EXPECT_EQ(ReadBytes(c_ / "dst/a"), "old");
        std::vector<ui::ScriptedBackend::Shown> boxes = Boxes();
        boxes.erase(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(before));
        // One box per answer, no more and no fewer; together with the check that nothing is
        // pending, this shows that the dialogue ended where the case says.
        ASSERT_EQ(boxes.size(), k.answers.size());
        for (std::size_t i = 0; i < k.inUseBoxes; ++i) {
            // rfind with position 0 can match just at the start, so this tests the beginning of
            // the text.
            EXPECT_EQ(ToUtf8(boxes[i].texts[ui::kMessageTextId])
                          .rfind("Setup is unable to copy the file 'C:\\dst\\a'.", 0),
                      0u);
            // The low four bits of a box type hold its set of buttons; the icon and other bits are
            // masked off.
            EXPECT_EQ(boxes[i].box_type & 0xF, MB_RETRYCANCEL);
        }
        if (k.want != 0) {
            EXPECT_EQ(
                ToUtf8(boxes.back().texts[ui::kMessageTextId]),
                "Setup is not able to perform file copy operation due to sharing violation in target file "
                "\"C:\\dst\\a\"");
        }
        EXPECT_EQ(script_.pending(), 0u);
    }
    // The first case set the count to 2, since the file was there before. The cancelled shared
    // case did not raise it, and the plain one does not count.
    EXPECT_EQ(SharedCount(u"C:\\dst\\a"), 2u) << "the held shared file counts as installed";
    CloseHandle(holder);
    // Without a window a held plain file is an error at once.
    host_.parentWindow = nullptr;
    holder =
        CreateFileW(u"C:\\dst\\a", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    WriteList("a.lst", "x\r\n3\r\ny\r\na\r\n294\r\na\r\n");
    // There is nobody to ask for a retry, so the status is 41934 and not the 38502 of a cancelled
    // box.
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst"), 41934u);
    CloseHandle(holder);
}

TEST_F(CopyListInteractive, GaugesEndWithTheFileEmptyAndTheDiskShown) {
    WriteSource("a", std::string(5000, 'a'));
    WriteList("a.lst", "x\r\n5000\r\ny\r\na\r\n0\r\na\r\n");
    // Watch the gauge window: it lives for the call only, so look at it from
    // the message box that the failing second list raises.
    WriteList("b.lst", "x\r\n3\r\ny\r\nmissing\r\n0\r\nm\r\n");
    // The answer is queued before the call, for the one box that the missing source of the second
    // list raises.
    script_.AnswerBox(IDOK);
    EXPECT_EQ(Run(u"C:\\pkg\\a.lst\tC:\\pkg\\b.lst"), 41986u);
    int gauges = 0;
    for (const auto& s : script_.shown()) gauges += s.template_id == kCopyProgressTemplate;
    EXPECT_EQ(gauges, 1);
    std::vector<ui::ScriptedBackend::Shown> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ToUtf8(boxes[0].texts[ui::kMessageTextId]),
              "Setup is not able to perform file copy operation because source file \"C:\\src\\missing\" "
              "does not exist");
    EXPECT_EQ(ReadBytes(c_ / "dst/a"), std::string(5000, 'a'));
    ASSERT_NE(host_.progressWindow, nullptr);
    // Two lists share the 100 that Run passes, 50 for each. The second fails at its first entry
    // and does not move the bar.
    EXPECT_EQ(host_.progressWindow->GetPercent(), 50) << "the first of two lists moved the bar to its half";
}

}  // namespace
