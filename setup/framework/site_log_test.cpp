#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/framework/host_context.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/site_log.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;

std::string Bytes(std::u16string_view s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// A module record whose object is a plain package of the test's own.
class LogPackage : public CTarnCodeBase {
  public:
    explicit LogPackage(const char16_t* base) { logBaseName = CTarnText(base); }
};

class SiteLog : public ::testing::Test {
  protected:
    void SetUp() override { stdfs::create_directories(root_.path() / "drive_c"); }
    stdfs::path Linux(const std::string& name) { return root_.path() / "drive_c" / "Quorvane" / name; }
    std::string Read(const std::string& name) {
        std::ifstream f(Linux(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    void Put(const std::string& name, const std::string& bytes) {
        stdfs::create_directories(Linux(name).parent_path());
        std::ofstream(Linux(name), std::ios::binary) << bytes;
    }
    // Opens the package's log as the driver does, into a fresh module record.
    std::unique_ptr<CTarnCodeModule> Open(int carry, const char16_t* base = u"kw", int is_patch = 0,
                                          int* ok = nullptr) {
        auto m = std::make_unique<CTarnCodeModule>(u"kw\\patchact.dll");
        m->object = new LogPackage(base);
        int r = m->ReadLastOperation(GetProcessHeap(), u"C:\\Quorvane\\", carry, u"05.00.41", is_patch);
        if (ok) *ok = r;
        return m;
    }
    bool Reads(const std::string& name, const std::string& offset, const std::string& type) {
        std::string log = Linux(name).string();
        std::string cmd = std::string("/usr/bin/python3 ") + QX_SITE_LOG_CHECK + " '" + log + "' " + offset +
                          " '" + type + "' && iconv -f UTF-16LE -t UTF-8 '" + log + "' >/dev/null";
        return std::system(cmd.c_str()) == 0;
    }
    qx::testing::TempRoot root_;
};

OperationHeader Header(std::u16string version, std::u16string patch = u"",
                       std::u16string type = u"TEMPORARY") {
    return {version, u"Dravik", u"Voice Server", patch, type, u"C:\\Quorvane\\patch\\kw\\patchact.dll"};
}

TEST_F(SiteLog, NewLogIsOwnerOnlyAndItsRecordBeginsAtByte100) {
    int ok = 0;
    auto m = Open(0, u"kw", 0, &ok);
    ASSERT_EQ(ok, 1);
    ASSERT_NE(m->logFile, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m->pending, nullptr);
    ASSERT_EQ(WriteOperationBegin(m->logFile, Header(u"5.0"), m.get()), 1);
    struct stat st {};
    ASSERT_EQ(::stat(Linux("kw.ntr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(Reads("kw.ntr", "0", "N/A"));
    ASSERT_EQ(WriteOperationEnd(m->logFile), 1);

    // A second operation: the header names the size before its record, and
    // readers see only the new one.
    m.reset();
    size_t before = Read("kw.ntr").size();
    m = Open(1);
    EXPECT_EQ(m->pending && m->pending->empty(), true) << "a completed record leaves nothing to replay";
    ASSERT_EQ(WriteOperationBegin(m->logFile, Header(u"6.0", u"05.00.41", u"PERMANENT"), m.get()), 1);
    EXPECT_TRUE(Reads("kw.ntr", std::to_string(before), "PERMANENT"));
    char16_t* text = nullptr;
    ASSERT_EQ(ReadLogText(&text, m->logFile, 0, GetProcessHeap()), 1);
    std::u16string last(text);
    HeapFree(GetProcessHeap(), 0, text);
    EXPECT_EQ(last.find(u"5.0"), std::u16string::npos);
    OperationRecord r;
    ASSERT_EQ(ParseOperationRecord(last.c_str() + 15, &r), 1);
    EXPECT_EQ(r.version, u"6.0");
    EXPECT_EQ(r.manufacturer, u"Dravik");
    EXPECT_EQ(r.product, u"Voice Server");
    EXPECT_EQ(r.patchType, u"PERMANENT");
    EXPECT_EQ(r.timeStamp.size(), 20u);
    EXPECT_EQ(r.dllName, u"patchact.dll");
}

TEST_F(SiteLog, AnExistingLogKeepsItsModeAndPatchLogsTakeTheVersion) {
    Put("kw05.00.41.ntp", "");
    ASSERT_EQ(::chmod(Linux("kw05.00.41.ntp").c_str(), 0600), 0);
    int ok = 0;
    auto m = Open(0, u"kw", 1, &ok);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(WriteOperationBegin(m->logFile, Header(u""), m.get()), 1);
    struct stat st {};
    ASSERT_EQ(::stat(Linux("kw05.00.41.ntp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(SiteLogName(u"kw", u"05.00.41", true), u"kw05.00.41.ntp");
    EXPECT_EQ(SiteLogName(u"kw", u"05.00.41", false), u"kw.ntr");
}

TEST_F(SiteLog, EmptyIdentityFieldsReadNotAvailableAndBack) {
    auto m = Open(0);
    ASSERT_EQ(WriteOperationBegin(m->logFile, {u"", u"", u"", u"", u"X", u"lib.dll"}, m.get()), 1);
    char16_t* text = nullptr;
    ASSERT_EQ(ReadLogText(&text, m->logFile, 0, GetProcessHeap()), 1);
    std::u16string all(text);
    HeapFree(GetProcessHeap(), 0, text);
    OperationRecord r;
    ASSERT_EQ(ParseOperationRecord(all.c_str() + all.find(kOperationBegin) + 15, &r), 1);
    EXPECT_EQ(r.version, u"N/A");
    EXPECT_EQ(r.manufacturer, u"N/A");
    EXPECT_EQ(r.product, u"N/A");
    EXPECT_EQ(r.patchType, u"N/A");
    EXPECT_TRUE(Reads("kw.ntr", "0", "N/A"));
}

TEST(SiteLogFormat, TimeStampAndRecordParsing) {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 7, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
    EXPECT_EQ(FormatLogTime(t), u"Dec 07, 26  09:05:03");
    OperationRecord r;
    EXPECT_EQ(ParseOperationRecord(u"\r\n1\r\n2\r\n3\r\nplain type\r\n", &r), 0) << "four lines";
    ASSERT_EQ(ParseOperationRecord(u"\r\n1\r\n2\r\n3\r\n  plain type \r\n\r\nx.dll\r\n", &r), 1);
    EXPECT_EQ(r.patchType, u"plain type");
    EXPECT_EQ(r.timeStamp, u"");
    EXPECT_EQ(r.dllName, u"x.dll");
    ASSERT_EQ(ParseOperationRecord(u"\n1\n2\n3\nPatch Type:TEMPORARY\nx.dll\n", &r), 1);
    EXPECT_EQ(r.patchType, u"TEMPORARY");
    EXPECT_EQ(RecordLines(u"a\r\n b \r\n\r\ncut short"), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(SiteLog, CarryingSortsTheLastRecord) {
    const std::u16string kHead =
        u"Operation Begin\r\n5.0\r\nDravik\r\nCreateDirectory(C:\\header)\r\nPatch Type:N/ALast Operation "
        u"Time:x\r\n"
        u"patchact.dll\r\n";
    const std::u16string kBody =
        u"CreateDirectory(C:\\Quorvane\\new)\r\n"
        u"CopyFile(C:\\Quorvane\\a(1).dll,1)\r\n"
        u"RegDBCreateKey(2147483650,SOFTWARE\\X)\r\n"
        u"RegDBReSetKeyValue(2147483650,SOFTWARE\\X,V,1,4,4100)\r\n"
        u"RegDBCreateValue(2147483650,SOFTWARE\\X,W)\r\n"
        u"  DrawListDialog(1,1,0,t,l,d,x,0,h,a)  \r\n"
        u"KWCopyFile(a,b)\r\n"
        u"UnInstShutDown()\r\n"
        u"CheckPoint(3)\r\n"
        u"CopyFile(C:\\torn";  // cut short by a crash: not a line
    struct Case {
        const char* name;
        std::u16string body;
        int carry;
        bool pending_list;
        std::vector<std::u16string> pending, folders, files;
        size_t registry;
    } kCases[] = {
        {"interrupted",
         kHead + kBody,
         0,
         true,
         {u"DrawListDialog(1,1,0,t,l,d,x,0,h,a)", u"KWCopyFile(a,b)", u"UnInstShutDown()", u"CheckPoint(3)"},
         {u"C:\\Quorvane\\new"},
         {u"C:\\Quorvane\\a(1"},
         3},
        {"completed, carried",
         kHead + kBody + u"\r\nOperation End\r\n",
         1,
         true,
         {},
         {u"C:\\Quorvane\\new"},
         {u"C:\\Quorvane\\a(1", u"C:\\torn"},
         3},
        {"completed, not carried", kHead + kBody + u"\r\nOperation End\r\n", 0, false, {}, {}, {}, 0},
        {"header lines only", kHead, 0, true, {}, {}, {}, 0},
        {"no record", u"Last words\r\n", 0, false, {}, {}, {}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::u16string header = u"\xFEFFLast Operation:0";
        header.resize(48, u' ');
        Put("kw.ntr", Bytes(header + u"\r\n" + c.body));
        int ok = 0;
        auto m = Open(c.carry, u"kw", 0, &ok);
        ASSERT_EQ(ok, 1);
        ASSERT_EQ(m->pending != nullptr, c.pending_list);
        if (m->pending) {
            EXPECT_EQ(*m->pending, c.pending);
        }
        EXPECT_EQ(*m->createdFolders, c.folders);
        EXPECT_EQ(*m->copiedFiles, c.files);
        EXPECT_EQ(m->registryRecords->size(), c.registry);
        if (c.registry) {
            EXPECT_EQ((*m->registryRecords)[1], u"RegDBReSetKeyValue(2147483650,SOFTWARE\\X,V,1,4,4100)");
        }
    }
}

TEST_F(SiteLog, CarriedLinesOpenTheNextRecord) {
    std::u16string header = u"\xFEFFLast Operation:0";
    header.resize(48, u' ');
    Put("kw.ntr", Bytes(header + u"\r\nOperation Begin\r\n1\r\n2\r\n3\r\n4\r\n5\r\nCreateDirectory(C:\\d)\r\n"
                                 u"RegDBCreateKey(2147483650,K)\r\nCopyFile(C:\\f,1)\r\nOperation End\r\n"));
    auto m = Open(1);
    ASSERT_EQ(WriteOperationBegin(m->logFile, Header(u"2"), m.get()), 1);
    EXPECT_EQ(m->registryRecords, nullptr) << "written once, then dropped";
    std::string log = Read("kw.ntr");
    std::u16string text(reinterpret_cast<const char16_t*>(log.data()), log.size() / 2);
    std::u16string tail = text.substr(text.rfind(u"patchact.dll"));
    EXPECT_EQ(
        tail,
        u"patchact.dll\r\nCreateDirectory(C:\\d)\r\nRegDBCreateKey(2147483650,K)\r\nCopyFile(C:\\f,1)\r\n");
}

TEST_F(SiteLog, ZeroLengthLogAndUnreadableLogs) {
    Put("kw.ntr", "");
    int ok = 0;
    auto m = Open(1, u"kw", 0, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(m->pending, nullptr);
    EXPECT_TRUE(m->createdFolders->empty());
    m.reset();
    Put("kw.ntr",
        "no header at all, and long enough to hold one: ..........................................");
    m = Open(1, u"kw", 0, &ok);
    EXPECT_EQ(ok, 0);
    m = Open(1, u"", 0, &ok);
    EXPECT_EQ(ok, 0) << "a package without a log name";
    m.reset();

    // No memory for the text: the log is not taken as empty.
    std::u16string header = u"\xFEFFLast Operation:0";
    header.resize(48, u' ');
    Put("kw.ntr", Bytes(header + u"\r\nOperation Begin\r\n1\r\n2\r\n3\r\n4\r\n5\r\nCheckPoint(1)\r\n"));
    qx::win::sys::FailHeapAllocAt(1);
    m = Open(0, u"kw", 0, &ok);
    qx::win::sys::FailHeapAllocAt(0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(m->pending, nullptr);
    m = Open(0, u"kw", 0, &ok);
    EXPECT_EQ(ok, 1);
    ASSERT_NE(m->pending, nullptr);
    EXPECT_EQ(*m->pending, LogLineList{u"CheckPoint(1)"});
}

TEST_F(SiteLog, BackUpLogMovesTheLogOrDeletesIt) {
    Put("kw.ntr", "x");
    {
        CInstalledTarnCodeModule m(u"C:\\Quorvane\\", u"kw", u"C:\\Quorvane\\kw.ntr", u"patchact.dll",
                                   INVALID_HANDLE_VALUE);
        EXPECT_EQ(m.backupFolder.view(), u"C:\\Quorvane\\patch\\kw");
        CTarnText path;
        m.GetUninstallLogPath(&path);
        EXPECT_EQ(path.view(), u"C:\\Quorvane\\kw.ntu");
        CTarnText error;
        m.BackUpLog(&error);
        EXPECT_TRUE(error.empty());
        EXPECT_TRUE(stdfs::exists(Linux("kw.ntb")));
        EXPECT_FALSE(stdfs::exists(Linux("kw.ntr")));
    }
    {
        // The backup name is taken by a folder: the log is deleted instead.
        stdfs::remove(Linux("kw.ntb"));
        stdfs::create_directories(Linux("kw.ntb") / "inside");
        Put("kw.ntr", "x");
        CInstalledTarnCodeModule m(u"C:\\Quorvane\\", u"kw", u"C:\\Quorvane\\kw.ntr", u"d",
                                   INVALID_HANDLE_VALUE);
        CTarnText error;
        m.BackUpLog(&error);
        EXPECT_EQ(error.view(),
                  u"Setup is unable to back up the install/upgrade log. Instead, Setup will delete the "
                  u"install/upgrade log \"C:\\Quorvane\\kw.ntr\"");
        EXPECT_FALSE(stdfs::exists(Linux("kw.ntr")));
        m.BackUpLog(&error);
        EXPECT_EQ(
            error.view(),
            u"Setup is unable to delete the install/upgrade log \"C:\\Quorvane\\kw.ntr\". Please delete it "
            u"manually");
    }
}

// The host record of one package whose log and replay lines the test sets.
class Replay : public SiteLog {
  protected:
    void SetUp() override {
        SiteLog::SetUp();
        module_ = Open(0);
        host_.module = module_.get();
        host_.packageCount = 1;
    }
    void Pending(std::vector<std::u16string> lines) {
        module_->pending = std::make_unique<LogLineList>(std::move(lines));
    }
    std::u16string Log() {
        std::string bytes = Read("kw.ntr");
        return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    }
    std::unique_ptr<CTarnCodeModule> module_;
    TarnHostContext host_{};
};

TEST_F(Replay, CheckPointsAreWrittenAndFoundAgain) {
    EXPECT_EQ(QueryCheckPoint(1, &host_), 41982u) << "no replay lines";
    Pending({u"KWCopyFile(a,b)", u"CheckPoint(12)", u"CheckPoint(1)x", u"CheckPoint(1)", u"checkpoint(3)",
             u"MessageBox(t,,0,1)"});
    EXPECT_EQ(QueryCheckPoint(1, &host_), 0u);
    EXPECT_EQ(Log(), u"KWCopyFile(a,b)\r\nCheckPoint(12)\r\nCheckPoint(1)x\r\nCheckPoint(1)\r\n");
    EXPECT_EQ(*module_->pending, (LogLineList{u"checkpoint(3)", u"MessageBox(t,,0,1)"}));
    EXPECT_EQ(QueryCheckPoint(1, &host_), 41982u) << "used up";
    EXPECT_EQ(QueryCheckPoint(3, &host_), 0u) << "case is ignored";
    EXPECT_EQ(QueryCheckPoint(4, &host_), 41982u);
    EXPECT_EQ(*module_->pending, (LogLineList{u"MessageBox(t,,0,1)"}));
    EXPECT_EQ(CheckPoint(0, &host_), 0u);
    EXPECT_EQ(CheckPoint(-1, &host_), 0u);
    EXPECT_EQ(Log().substr(Log().find(u"checkpoint(3)")),
              u"checkpoint(3)\r\nCheckPoint(0)\r\nCheckPoint(-1)\r\n");
}

TEST_F(Replay, AFailedLogWriteIs41988AndDropsTheReplayLines) {
    CloseHandle(module_->logFile);
    module_->logFile = CreateFileW(u"C:\\Quorvane\\kw.ntr", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(CheckPoint(2, &host_), 41988u);
    Pending({u"CheckPoint(2)"});
    EXPECT_EQ(QueryCheckPoint(2, &host_), 41988u);
    EXPECT_EQ(module_->pending, nullptr);
    EXPECT_EQ(UnInstShutDown(&host_), 41988u);
}

TEST_F(Replay, UnInstShutDownIsWrittenOncePerCallAndReplayedNotRepeated) {
    EXPECT_EQ(UnInstShutDown(&host_), 0u);
    EXPECT_EQ(UnInstShutDown(&host_), 0u);
    EXPECT_EQ(Log(), u"UnInstShutDown()\r\nUnInstShutDown()\r\n");
    module_.reset();
    stdfs::resize_file(Linux("kw.ntr"), 0);
    module_ = Open(0);  // an interrupted run that had registered it
    host_.module = module_.get();
    Pending({u"CheckPoint(1)", u"UnInstShutDown()x", u"uninstshutdown()", u"KWCopyFile(a,b)"});
    EXPECT_EQ(UnInstShutDown(&host_), 0u);
    EXPECT_EQ(Log(), u"CheckPoint(1)\r\nUnInstShutDown()x\r\nuninstshutdown()\r\n");
    EXPECT_EQ(*module_->pending, (LogLineList{u"KWCopyFile(a,b)"}));
    EXPECT_EQ(UnInstShutDown(&host_), 0u) << "no more to replay: written";
    EXPECT_EQ(Log().substr(Log().size() - 18), u"UnInstShutDown()\r\n");
}

TEST(HostServices, SetTitleAndNoOpHostCallAnswerZeroInBothModes) {
    for (HWND parent : {static_cast<HWND>(nullptr), reinterpret_cast<HWND>(0x10)}) {
        TarnHostContext host{};
        host.parentWindow = parent;
        std::uint32_t colour = 7;
        EXPECT_EQ(SetTitle(u"t", nullptr, &colour, &host), 0u);
        EXPECT_EQ(NoOpHostCall(&host), 0u);
        EXPECT_EQ(colour, 7u);
    }
}

}  // namespace
