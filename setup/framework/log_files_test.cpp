#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/text/text.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_utils.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;

std::string Utf16Bytes(std::u16string_view s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// A package log: the 100-byte header naming "offset", then "body".
std::string PackageLog(const std::string& offset, std::u16string_view body, bool bom = true) {
    std::u16string header = bom ? u"\xFEFF" : u"";
    header += qx::text::FromUtf8("Last Operation:" + offset);
    while (header.size() < 48) header += u' ';
    header += u"\r\n";
    return Utf16Bytes(header) + Utf16Bytes(body);
}

class LogFiles : public ::testing::Test {
  protected:
    void SetUp() override { stdfs::create_directories(root_.path() / "drive_c"); }
    void Put(const std::string& name, const std::string& bytes) {
        std::ofstream(root_.path() / "drive_c" / name, std::ios::binary) << bytes;
    }
    std::string Get(const std::string& name) {
        std::ifstream f(root_.path() / "drive_c" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    qx::testing::TempRoot root_;
    HANDLE heap_ = GetProcessHeap();
};

TEST_F(LogFiles, ReadLogTextTable) {
    const std::u16string first = u"KWCopy(a,b)\r\n";
    const std::u16string last = u"KWReg(c)\r\n";
    const std::string last_at = std::to_string(100 + first.size() * 2);
    struct Case {
        const char* name;
        std::string bytes;
        int whole;
        int ok;
        const char16_t* want;  // null: no text
    } kCases[] = {
        {"whole file less its byte-order mark", Utf16Bytes(u"\xFEFFline\r\n"), 1, 1, u"line\r\n"},
        {"whole file without a mark", Utf16Bytes(u"line"), 1, 1, u"line"},
        {"last operation from the header", PackageLog(last_at, first + last), 0, 1, last.c_str()},
        {"header without a mark", PackageLog(last_at, first + last, false), 0, 1, last.c_str()},
        {"header only", PackageLog("100", u""), 0, 1, nullptr},
        {"empty file", "", 0, 1, nullptr},
        {"odd size", Utf16Bytes(u"abc") + "x", 1, 0, nullptr},
        {"offset past the end", PackageLog("5000", first), 0, 0, nullptr},
        {"offset beyond 32 bits", PackageLog("4294967396", first), 0, 0, nullptr},
        {"header without a number", PackageLog("x", first), 0, 0, nullptr},
        {"no header text", Utf16Bytes(std::u16string(60, u'x')), 0, 0, nullptr},
        {"short of a header", Utf16Bytes(u"\xFEFFLast Operation:1"), 0, 0, nullptr},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        Put("log.ntr", k.bytes);
        HANDLE f =
            CreateFileW(u"C:\\log.ntr", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        char16_t* text = reinterpret_cast<char16_t*>(1);
        EXPECT_EQ(ReadLogText(&text, f, k.whole, heap_), k.ok);
        if (k.ok && k.want) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::u16string(text), k.want);
        } else {
            EXPECT_EQ(text, nullptr);
        }
        if (text) HeapFree(heap_, 0, text);
        CloseHandle(f);
    }
}

TEST_F(LogFiles, OpenAndReadLogCreatesOnlyWhenWritable) {
    char16_t* text = nullptr;
    HANDLE f = INVALID_HANDLE_VALUE;
    EXPECT_EQ(OpenAndReadLog(&text, u"C:\\new.ntr", &f, 1, heap_), 0);
    EXPECT_FALSE(stdfs::exists(root_.path() / "drive_c/new.ntr"));
    ASSERT_EQ(OpenAndReadLog(&text, u"C:\\new.ntr", &f, 0, heap_), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(stdfs::exists(root_.path() / "drive_c/new.ntr"));
    EXPECT_TRUE(CloseHandle(f));
    // The heap failing is a read failure, and the file is closed again.
    Put("full.ntr", Utf16Bytes(u"data"));
    qx::win::sys::FailHeapAllocAt(1);
    EXPECT_EQ(OpenAndReadLog(&text, u"C:\\full.ntr", &f, 1, heap_), 0);
    EXPECT_EQ(f, INVALID_HANDLE_VALUE);
    qx::win::sys::FailHeapAllocAt(0);
}

TEST_F(LogFiles, WriteSiteLogReadsBackWithIconvAndTheSilentLineIsExact) {
    HANDLE f = CreateFileW(u"C:\\site.log", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WriteSiteLog(u"Setup \u00e9tait l\u00e0 \u20ac\r\n", f), 1);
    ShowSetupMessage(u"Setup has encountered an internal error", nullptr, 0, nullptr, nullptr, f);
    CloseHandle(f);
    std::string cmd = "iconv -f UTF-16LE -t UTF-8 " + (root_.path() / "drive_c/site.log").string();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out,
              "Setup \xc3\xa9tait l\xc3\xa0 \xe2\x82\xac\r\n"
              "\n |SETUPCORE.DLL|  Setup has encountered an internal error\r\n");
    const std::string want = Utf16Bytes(u"\n |SETUPCORE.DLL|  Setup has encountered an internal error\r\n");
    std::string bytes = Get("site.log");
    ASSERT_GE(bytes.size(), want.size());
    EXPECT_EQ(bytes.substr(bytes.size() - want.size()), want);
    EXPECT_EQ(WriteSiteLog(u"x", INVALID_HANDLE_VALUE), 0);
    // The viewer's build writes the bare line.
    f = CreateFileW(u"C:\\viewer.log", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    UseViewerMessageLines(true);
    ShowSetupMessage(u"text", nullptr, 0, nullptr, nullptr, f);
    UseViewerMessageLines(false);
    CloseHandle(f);
    EXPECT_EQ(Get("viewer.log"), Utf16Bytes(u"text\r\n"));
}

TEST_F(LogFiles, AShortWriteIsAFailedWrite) {
    qx::win::fs::FaultyFileSystem faulty(&qx::win::fs::CurrentFileSystem());
    qx::win::fs::SetFileSystemForTest(&faulty);
    HANDLE f = CreateFileW(u"C:\\s.log", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    faulty.DiskFullAfter(3);
    EXPECT_EQ(WriteSiteLog(u"abcd", f), 0);
    CloseHandle(f);
    qx::win::fs::SetFileSystemForTest(nullptr);
}

TEST(LoggedLines, FindLoggedLineTable) {
    LogLineList lines = {u"DrawTimeDialog(Pick,1,2,x,answer1", u"KWCopy(a,b)",
                         u"drawtimedialog(pick,1,2,x,answer2", u"DrawTimeDialog>BACK",
                         u"DrawTimeDialog(Pick,1,2,x,answer3"};
    const char16_t* key = u"DrawTimeDialog(Pick,1,2,x,";
    const char16_t* marker = u"drawtimedialog>back";
    struct Step {
        int found;
        int position;
        std::u16string rest;
        int marker;
    } kSteps[] = {
        {1, 0, u"answer1", 0}, {1, 2, u"answer2", 0}, {1, 3, u"", 1}, {1, 4, u"answer3", 0}, {0, 4, u"", 0}};
    int pos = -1;
    for (const Step& s : kSteps) {
        SCOPED_TRACE(pos);
        std::u16string rest = u"unchanged";
        int m = 9;
        EXPECT_EQ(FindLoggedLine(&pos, &lines, marker, key, &rest, &m), s.found);
        EXPECT_EQ(pos, s.position);
        if (s.found) {
            EXPECT_EQ(rest, s.rest);
            EXPECT_EQ(m, s.marker);
        }
    }
    // Without a marker the marker line is passed over.
    pos = 2;
    std::u16string rest;
    int m = 0;
    EXPECT_EQ(FindLoggedLine(&pos, &lines, nullptr, key, &rest, &m), 1);
    EXPECT_EQ(pos, 4);
}

class CopyLines : public LogFiles {};

TEST_F(CopyLines, CopyEarlierAtAndAfterTheFailure) {
    struct Case {
        const char* name;
        int position;
        int copy_earlier;
        std::u16string written;
        std::vector<std::u16string> left;  // empty with "dropped"
        bool dropped;
    } kCases[] = {
        {"copy earlier", 1, 1, u"a\r\nb\r\n", {u"c"}, false},
        {"only the line at the position", 1, 0, u"b\r\n", {u"c"}, false},
        {"the last line", 2, 0, u"c\r\n", {}, false},
        {"position outside the list", 7, 1, u"", {}, true},
        {"no position", -1, 1, u"", {}, true},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        auto list = std::make_unique<LogLineList>(LogLineList{u"a", u"b", u"c"});
        HANDLE f = CreateFileW(u"C:\\copy.log", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        EXPECT_EQ(CopyLoggedLines(&list, k.position, f, k.copy_earlier), 0u);
        CloseHandle(f);
        EXPECT_EQ(Get("copy.log"), Utf16Bytes(k.written));
        if (k.dropped) {
            EXPECT_EQ(list, nullptr);
        } else {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(*list, k.left);
        }
    }
    // Without a file nothing is written and the list still moves on.
    auto list = std::make_unique<LogLineList>(LogLineList{u"a", u"b"});
    EXPECT_EQ(CopyLoggedLines(&list, 0, nullptr, 1), 0u);
    EXPECT_EQ(*list, LogLineList{u"b"});
    // A failed write drops the list and reports 41988.
    qx::win::fs::FaultyFileSystem faulty(&qx::win::fs::CurrentFileSystem());
    qx::win::fs::SetFileSystemForTest(&faulty);
    HANDLE f = CreateFileW(u"C:\\copy.log", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    faulty.DiskFullAfter(4);
    list = std::make_unique<LogLineList>(LogLineList{u"first", u"second"});
    EXPECT_EQ(CopyLoggedLines(&list, 1, f, 1), 41988u);
    EXPECT_EQ(list, nullptr);
    CloseHandle(f);
    qx::win::fs::SetFileSystemForTest(nullptr);
}

TEST_F(LogFiles, StandardDirectoriesAsTheSystemGivesThem) {
    char16_t* text = nullptr;
    ASSERT_EQ(GetSystemOrWindowsDir(&text, heap_, 1), 1);
    EXPECT_EQ(std::u16string(text), u"C:\\WINNT\\system32");
    HeapFree(heap_, 0, text);
    ASSERT_EQ(GetSystemOrWindowsDir(&text, heap_, 0), 1);
    EXPECT_EQ(std::u16string(text), u"C:\\WINNT");
    HeapFree(heap_, 0, text);
    ASSERT_EQ(GetTempDir(&text, heap_), 1);
    EXPECT_EQ(std::u16string(text), u"C:\\TEMP\\");
    HeapFree(heap_, 0, text);
    EXPECT_EQ(EnsureDirectory(u"C:\\one\\two\\three"), 1);
    EXPECT_TRUE(stdfs::is_directory(root_.path() / "drive_c/one/two/three"));
    EXPECT_EQ(EnsureDirectory(u"C:\\one\\two\\three\\"), 1);
    EXPECT_EQ(EnsureDirectory(u"C:"), 0);
    EXPECT_EQ(EnsureDirectory(u"C:\\"), 1);
    EXPECT_EQ(EnsureDirectory(u"Q:\\x"), 0);
}

}  // namespace
