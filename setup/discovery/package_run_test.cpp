#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dmi/dmi_fake.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/discovery/package_run.h"
#include "setup/framework/setup_utils.h"
#include "setup/framework/site_log.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

constexpr char16_t kRoot[] = u"C:\\Quorvane\\";
constexpr char16_t kMedia[] = u"C:\\media";

std::string Utf16File(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return ToUtf8(text);
}

std::string Lines(const stdfs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class PackageRun : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(c_ / "Quorvane");
        qx::dmi::testing::ClearForcedResults();
    }
    void TearDown() override {
        qx::dmi::testing::ClearForcedResults();
        list_.clear();
        if (setupLog_ != INVALID_HANDLE_VALUE) CloseHandle(setupLog_);
    }
    // A package "name" in the media folder with its log base name "kw" + name.
    void Add(const std::string& name, const std::string& script, int operation = kDmiInstall) {
        stdfs::path dir = c_ / "media" / name;
        stdfs::create_directories(dir);
        stdfs::copy_file(QX_TEST_PACKAGE, dir / "libqx_test_package.so",
                         stdfs::copy_options::overwrite_existing);
        std::ofstream(dir / "package.script") << "mif m.mif\nlog kw" << name << "\n" << script;
        std::ofstream(dir / "m.mif") << "x";
        std::u16string error;
        ASSERT_EQ(AddCatalogPackage(&list_, FromUtf8(name + "\\qx_test_package.dll").c_str(), kMedia, &error),
                  1)
            << ToUtf8(error);
        list_.back()->operation = operation;
        list_.back()->productName = u"Prod " + FromUtf8(name);
        list_.back()->version = u"1.0";
    }
    TarnStatus Run(int dmiOpen) {
        std::u16string error;
        EXPECT_EQ(OpenPackageLogs(&list_, GetProcessHeap(), kRoot, &error), 1) << ToUtf8(error);
        setupLog_ = CreateFileW(u"C:\\Quorvane\\setupcore.log", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return RunPackageInstall(&list_, GetProcessHeap(), kMedia, kRoot, nullptr, nullptr, &pending_, &font_,
                                 &colour_, setupLog_, &context_, dmiOpen, u"C:\\Windows",
                                 u"C:\\Windows\\system32", u"C:\\Temp");
    }
    std::string Trace(const std::string& name) const { return Lines(c_ / "media" / name / "package.trace"); }
    std::string SiteLog(const std::string& name) const {
        return Utf16File(c_ / "Quorvane" / ("kw" + name + ".ntr"));
    }
    std::string SetupLog() const { return Utf16File(c_ / "Quorvane" / "setupcore.log"); }

    qx::testing::TempRoot root_;
    stdfs::path c_ = root_.path() / "drive_c";
    PackageList list_;
    TarnHostContext context_{};
    char16_t* pending_ = nullptr;
    TarnFontRecord font_{};
    std::uint32_t colour_ = 0;
    HANDLE setupLog_ = INVALID_HANDLE_VALUE;
};

TEST_F(PackageRun, AFailedPhaseOneStopsBeforePassTwoAndLeavesTheRecordsOpen) {
    Add("a", "");
    Add("b", "phase1 return 41930\n");
    Add("c", "");
    EXPECT_EQ(Run(0), qx::setup::kStop);
    EXPECT_NE(Trace("a").find("phase1 end 0"), std::string::npos);
    EXPECT_EQ(Trace("a").find("phase2"), std::string::npos);
    EXPECT_EQ(Lines(c_ / "media/c/package.trace").find("phase1"), std::string::npos);
    EXPECT_NE(SiteLog("a").find("Operation Begin"), std::string::npos);
    EXPECT_EQ(SiteLog("a").find("Operation End"), std::string::npos);
    EXPECT_EQ(context_.packageFolder, nullptr);
    // The services of this folder are in the table.
    EXPECT_NE(context_.pfnExecute, nullptr);
    EXPECT_EQ(context_.pfnXCopyFile(u"C:\\missing\\", u"C:\\x\\"), qx::setup::kInternalError);
    EXPECT_EQ(context_.pfnQueryPatchInfo(u"a", u"b", u"c", u"d"), qx::setup::kKeyNotFound);
    int code = 0;
    EXPECT_EQ(context_.pfnExecute(u"C:\\none", nullptr, 0, 0, &code, nullptr, &context_),
              qx::setup::kBadArgument);
}

TEST_F(PackageRun, RebootFlagOneSkipsTheRestOfBothPassesAndTheRunSucceeds) {
    Add("a", "phase1 ClearRebootRequired\n");  // rebootFlag 1
    Add("b", "");
    EXPECT_EQ(Run(0), 0u);
    EXPECT_EQ(context_.rebootFlag, 1);
    EXPECT_EQ(Trace("a").find("phase2"), std::string::npos);
    EXPECT_EQ(Lines(c_ / "media/b/package.trace").find("phase1"), std::string::npos);
    EXPECT_EQ(SiteLog("a").find("Operation End"), std::string::npos);
}

TEST_F(PackageRun, AnExceptionInPhaseTwoIsCaughtReportedAndTheReplayLinesGoBack) {
    // An earlier run of a stopped after its first check point.
    {
        HANDLE f = CreateFileW(u"C:\\Quorvane\\kwa.ntr", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        OperationHeader h{u"1.0", u"Dravik", u"Prod a", u"", u"", u"C:\\media\\a\\qx_test_package.dll"};
        ASSERT_EQ(WriteOperationBegin(f, h, nullptr), 1);
        ASSERT_EQ(WriteSiteLog(u"CheckPoint(1)\r\n", f), 1);
        CloseHandle(f);
    }
    Add("a", "phase2 throw\n");
    qx::dmi::testing::ForceResult(6, 0, 0, u"");
    qx::dmi::testing::ForceResult(3, 41938, 2, u"");
    EXPECT_EQ(Run(1), qx::setup::kInternalError);
    std::string log = SetupLog();
    EXPECT_NE(log.find(" |SETUPCORE DLL|  Exception has been caught in _DoIndividualInstall\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("Error in executing the install script for Prod a(1.0)"), std::string::npos);
    EXPECT_NE(log.find("Setup has an error code 2 from DMI module"), std::string::npos);  // the end was told
    std::string site = SiteLog("a");
    EXPECT_EQ(Count(site, "Operation Begin"), 2u);
    EXPECT_EQ(Count(site, "CheckPoint(1)"), 2u);  // written back into the new record
    EXPECT_EQ(site.find("Operation End"), std::string::npos);
    EXPECT_EQ(context_.rebootFlag, 0);
}

TEST_F(PackageRun, InventoryCallsAroundPassTwo) {
    struct Case {
        const char* name;
        int operation;
        int beginCode, endCode;
        TarnStatus status;
        bool unloaded;
        const char* logged;  // "" for nothing
    } cases[] = {
        {"reinstall makes no calls", kDmiReinstall, 41938, 41938, 0, true, ""},
        {"install unloads after the end", kDmiInstall, 0, 0, 0, true, ""},
        {"begin fails", kDmiInstall, 41939, 0, qx::setup::kInternalError, false,
         "Setup has an undetermined action from DMI"},
        {"end fails", kDmiUpgrade, 0, 41991, 0, false,
         "Setup has found that a PEP is inapplicable to this system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        list_.clear();
        setupLog_ = INVALID_HANDLE_VALUE;
        stdfs::remove_all(c_);
        SetUp();
        Add("a", "", c.operation);
        qx::dmi::testing::ForceResult(6, c.beginCode, 0, u"");
        qx::dmi::testing::ForceResult(3, c.endCode, 0, u"");
        EXPECT_EQ(Run(1), c.status);
        EXPECT_EQ(list_[0]->module == nullptr, c.unloaded);
        if (c.unloaded) {
            EXPECT_NE(Trace("a").find("phase2 end 0\ndestroy"), std::string::npos);
        }
        std::string log = SetupLog();
        if (*c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    // Without the inventory a finished package stays loaded until the records go.
    TearDown();
    list_.clear();
    setupLog_ = INVALID_HANDLE_VALUE;
    stdfs::remove_all(c_);
    SetUp();
    Add("a", "");
    EXPECT_EQ(Run(0), 0u);
    ASSERT_NE(list_[0]->module, nullptr);
    EXPECT_NE(SiteLog("a").find("Operation End"), std::string::npos);
}

}  // namespace

namespace {

// Runs the driver; returns its pid.
pid_t StartDriver() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(QX_RUN_DRIVER, QX_RUN_DRIVER, "C:\\media", "C:\\Quorvane\\", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int WaitStatus(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return st;
        ::usleep(50000);
    }
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return -1;
}

TEST(PackageRunDriver, AKillDuringPhaseTwoLeavesARecordThatTheNextRunResumes) {
    qx::testing::TempRoot root;
    stdfs::path c = root.path() / "drive_c";
    stdfs::create_directories(c / "Quorvane");
    stdfs::create_directories(c / "bin");
    stdfs::create_directories(c / "media/a");
    std::ofstream(c / "bin/once") << "#!/bin/sh\necho run >> '" << (c / "runs").string() << "'\n";
    std::ofstream(c / "bin/hang") << "#!/bin/sh\necho $$ > '" << (c / "hang.pid").string()
                                  << "'\nexec sleep 60\n";
    ::chmod((c / "bin/once").c_str(), 0755);
    ::chmod((c / "bin/hang").c_str(), 0755);
    stdfs::copy_file(QX_TEST_PACKAGE, c / "media/a/libqx_test_package.so");
    std::ofstream(c / "media/a/m.mif") << "x";
    std::ofstream(c / "media/a/readme.txt") << "r";
    std::u16string catalog = u"\uFEFFa\\qx_test_package.dll\r\n";
    std::ofstream(c / "media/catalog.vrq", std::ios::binary)
        .write(reinterpret_cast<const char*>(catalog.data()), catalog.size() * 2);
    std::ofstream(c / "media/a/package.script") << "mif m.mif\nlog kwa\n"
                                                   "phase2 Execute C:\\bin\\once 0\nphase2 CheckPoint 1\n"
                                                   "phase2 Execute C:\\bin\\hang 0\n";
    pid_t driver = StartDriver();
    ASSERT_GT(driver, 0);
    stdfs::path log = c / "Quorvane/kwa.ntr";
    bool hanging = false;
    for (int i = 0; i < 200 && !hanging; ++i) {
        hanging = stdfs::exists(c / "hang.pid") && Utf16File(log).find("CheckPoint(1)") != std::string::npos;
        if (!hanging) ::usleep(50000);
    }
    ::kill(driver, SIGKILL);
    int st = 0;
    ::waitpid(driver, &st, 0);
    std::ifstream pidFile(c / "hang.pid");
    pid_t hang = 0;
    pidFile >> hang;
    if (hang > 0) ::kill(hang, SIGKILL);
    ASSERT_TRUE(hanging);
    std::string first = Utf16File(log);
    EXPECT_EQ(first.find("Operation End"), std::string::npos);
    EXPECT_NE(first.find("Execute(C:\\bin\\once,,1,0,0)"), std::string::npos);

    // The next run: the recorded call and check point are answered from the
    // log, the program that hung is not asked for again.
    std::ofstream(c / "media/a/package.script")
        << "mif m.mif\nlog kwa\n"
           "phase2 Execute C:\\bin\\once 0\nphase2 QueryCheckPoint 1\n";
    driver = StartDriver();
    EXPECT_EQ(WaitStatus(driver, 30), 0);
    EXPECT_EQ(Lines(c / "runs"), "run\n");
    std::string trace = Lines(c / "media/a/package.trace");
    EXPECT_NE(trace.find("phase2 QueryCheckPoint -> 0"), std::string::npos) << trace;
    std::string second = Utf16File(log);
    EXPECT_EQ(Count(second, "Operation Begin"), 2u);
    EXPECT_EQ(second.substr(second.size() - 15), "Operation End\r\n");
    EXPECT_TRUE(stdfs::exists(c / "Quorvane/patch/kwa1.0/libqx_test_package.so"));
}

}  // namespace
