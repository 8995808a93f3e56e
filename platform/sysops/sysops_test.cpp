#include "platform/sysops/sysops.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sm/service_manager.h"
#include "platform/text/text.h"
#include "platform/win/fs/library_path.h"
#include "platform/win/library.h"
#include "platform/win/process/process.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;

// A library bound by name for one test, as the callers do.
class Bound {
  public:
    explicit Bound(HMODULE module) : module_(module) {}
    ~Bound() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    template <typename Fn>
    Fn Get(const char* name) {
        return module_ != nullptr ? reinterpret_cast<Fn>(GetProcAddress(module_, name)) : nullptr;
    }
    HMODULE module() const { return module_; }

  private:
    HMODULE module_;
};

std::string ReadFile(const stdfs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(KwLibrary, FindProcessCountsACopyRunAsCompviewer) {
    qx::testing::TempRoot root;
    Bound kw(LoadLibraryW(u"kw.dll"));
    ASSERT_NE(kw.module(), nullptr);
    auto find = kw.Get<KWsop_tFindProcess>("KWsop_FindProcess");
    ASSERT_NE(find, nullptr);
    stdfs::create_directories(root.path() / "drive_c" / "bin");
    stdfs::copy_file("/bin/sleep", root.path() / "drive_c" / "bin" / "compviewer");
    DWORD first = 7, before = 99;
    ASSERT_EQ(find(u"compviewer.exe", nullptr, 18, u"", &first, &before), 0);
    std::unique_ptr<qx::win::process::Process> p;
    ASSERT_EQ(qx::win::process::StartProcess({u"C:\\bin\\compviewer 30", std::nullopt, true}, &p),
              ERROR_SUCCESS);
    DWORD count = 0;
    ASSERT_EQ(find(u"COMPVIEWER.EXE", nullptr, 18, u"", &first, &count), 0);
    EXPECT_EQ(count, before + 1);  // another copy elsewhere on the machine counts too
    EXPECT_NE(first, 0u);
    ASSERT_TRUE(p->Terminate(0));
    ASSERT_EQ(p->Wait(10000), WAIT_OBJECT_0);
    ASSERT_EQ(find(u"compviewer.exe", nullptr, 18, u"", &first, &count), 0);
    EXPECT_EQ(count, before);
    EXPECT_EQ(find(nullptr, nullptr, 18, u"", &first, &count), ERROR_INVALID_PARAMETER);
}

void AddStandIn(const std::u16string& name, DWORD start) {
    const std::u16string key = std::u16string(qx::sm::kServicesKey) + u"\\" + name;
    ASSERT_TRUE(
        qx::reg::SetString(key, u"ImagePath", qx::text::FromUtf8(QX_BINARY_DIR "/bin/qx_service_standin"))
            .ok());
    ASSERT_TRUE(qx::reg::SetDword(key, u"Start", start).ok());
}

TEST(KwLibrary, IndividualServiceCallsAnswerZeroThenAlreadyInState) {
    qx::testing::TempRoot root;
    AddStandIn(u"QXStandIn", SERVICE_DEMAND_START);
    for (const char16_t* lib : {u"kw.dll", u"qvsrvcs"}) {
        SCOPED_TRACE(qx::text::ToUtf8(lib));
        Bound kw(LoadLibraryW(lib));
        ASSERT_NE(kw.module(), nullptr);
        auto start = kw.Get<KWsop_tStartUpIndividualService>("KWsop_StartUpIndividualService");
        auto stop = kw.Get<KWsop_tShutDownIndividualService>("KWsop_ShutDownIndividualService");
        auto change = kw.Get<KWsop_tChangeStateIndividualService>("KWsop_ChangeStateIndividualService");
        ASSERT_TRUE(start && stop && change);
        EXPECT_EQ(start(u"QXStandIn", 30, 18, u""), 0);
        EXPECT_EQ(start(u"QXStandIn", 30, 18, u""), KWsop_kAlreadyInState);
        EXPECT_EQ(stop(u"QXStandIn", 30, 1, 18, u"5.1"), 0);
        EXPECT_EQ(stop(u"QXStandIn", 30, 1, 18, u"5.1"), KWsop_kAlreadyInState);
        EXPECT_EQ(change(u"QXStandIn", SERVICE_DISABLED, 18, u""), 0);
        EXPECT_EQ(change(u"QXStandIn", SERVICE_DISABLED, 18, u""), KWsop_kAlreadyInState);
        EXPECT_EQ(start(u"QXStandIn", 30, 18, u""), ERROR_SERVICE_DISABLED);
        EXPECT_EQ(change(u"QXStandIn", SERVICE_DEMAND_START, 18, u""), 0);
        EXPECT_EQ(start(u"Absent", 30, 18, u""), ERROR_SERVICE_DOES_NOT_EXIST);
        EXPECT_EQ(change(u"QXStandIn", 9, 18, u""), ERROR_INVALID_PARAMETER);
    }
}

TEST(KwLibrary, GroupCallsWalkTheLibrarysServiceList) {
    qx::testing::TempRoot root;
    // Both libraries stay mapped to the end of the test process: the leak
    // checker's tracer crashes on the thread-local blocks of a library that was
    // unloaded after use (its own limit, not a leak).
    ASSERT_NE(LoadLibraryW(u"kw"), nullptr);
    ASSERT_NE(LoadLibraryW(u"qvsrvcs"), nullptr);
    AddStandIn(u"QXStandIn", SERVICE_DEMAND_START);
    AddStandIn(u"Second", SERVICE_DEMAND_START);
    ASSERT_TRUE(qx::reg::SetMultiString(std::u16string(kSysOpsKey) + u"\\ServiceLibraries\\kw", u"Services",
                                        {u"QXStandIn"})
                    .ok());
    ASSERT_TRUE(qx::reg::SetMultiString(std::u16string(kSysOpsKey) + u"\\ServiceLibraries\\qvsrvcs",
                                        u"Services", {u"Absent"})
                    .ok());
    {
        Bound kw(LoadLibraryW(u"kw"));
        auto change = kw.Get<KWsop_tChangeState>("KWsop_ChangeState");
        auto start = kw.Get<KWsop_tStartUp>("KWsop_StartUp");
        auto stop = kw.Get<KWsop_tShutDown>("KWsop_ShutDown");
        ASSERT_TRUE(change && start && stop);
        EXPECT_EQ(start(30, 18, u""), 0);
        EXPECT_EQ(stop(30, 1, 18, u""), 0);
        EXPECT_EQ(change(SERVICE_AUTO_START, 18, u""), 0);
        EXPECT_EQ(qx::reg::GetDword(std::u16string(qx::sm::kServicesKey) + u"\\QXStandIn", u"Start"),
                  SERVICE_AUTO_START);
        EXPECT_EQ(qx::reg::GetDword(std::u16string(qx::sm::kServicesKey) + u"\\Second", u"Start"),
                  SERVICE_DEMAND_START);
    }
    {
        Bound qv(LoadLibraryW(u"qvsrvcs"));
        auto qv_start = qv.Get<KWsop_tStartUp>("KWsop_StartUp");
        ASSERT_NE(qv_start, nullptr);
        EXPECT_EQ(qv_start(30, 18, u""), ERROR_SERVICE_DOES_NOT_EXIST);
    }
}

TEST(KwsusdLibrary, ReadsTheShutdownListAndApplicationInfo) {
    qx::testing::TempRoot root;
    ASSERT_TRUE(qx::reg::SetMultiString(std::u16string(kSysOpsKey) + u"\\ShutdownLists\\100", u"Applications",
                                        {u"Mail", u"Voice"})
                    .ok());
    const std::u16string app = std::u16string(kSysOpsKey) + u"\\Applications\\Mail";
    ASSERT_TRUE(qx::reg::SetString(app, u"Description", u"Mail services").ok());
    ASSERT_TRUE(qx::reg::SetString(app, u"ServiceLibrary", u"qvsrvcs.dll").ok());
    ASSERT_TRUE(qx::reg::SetDword(app, u"Flag", 1).ok());
    Bound lib(LoadLibraryW(u"kwsusd.dll"));
    auto list = lib.Get<KWsop_tGetAppShutdownList>("KWsop_GetAppShutdownList");
    auto info = lib.Get<KWsop_tGetAppInfo>("KWsop_GetAppInfo");
    ASSERT_TRUE(list && info);
    std::vector<std::u16string> apps{u"stale"};
    ASSERT_EQ(list(u"100", apps), 0);
    EXPECT_EQ(apps, (std::vector<std::u16string>{u"Mail", u"Voice"}));
    EXPECT_EQ(list(u"200", apps), ERROR_NOT_FOUND);
    EXPECT_TRUE(apps.empty());
    EXPECT_EQ(list(u"..\\100", apps), ERROR_INVALID_PARAMETER);
    std::u16string desc, library;
    DWORD flag = 0;
    ASSERT_EQ(info(u"Mail", desc, library, flag), 0);
    EXPECT_EQ(desc, u"Mail services");
    EXPECT_EQ(library, u"qvsrvcs.dll");
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(info(u"Voice", desc, library, flag), ERROR_NOT_FOUND);
}

TEST(LogLibrary, MessagesAreReadBackInOrderAndAMissingLocationDropsThem) {
    qx::testing::TempRoot root;
    // The library sits in a package's folder and is loaded from there.
    const stdfs::path pkg = root.path() / "drive_c" / "pkg";
    stdfs::create_directories(pkg);
    stdfs::copy_file(QX_LOG_LIBRARY, pkg / "liblog.so");
    stdfs::create_directories(root.path() / "drive_c" / "Quorvane");
    Bound log(LoadLibraryFromPathW(u"C:\\pkg\\log.dll"));
    ASSERT_NE(log.module(), nullptr);
    auto ref = log.Get<KWsop_tGetRefIDWithLogLoc>("KWsop_GetRefIDWithLogLoc");
    auto msg = log.Get<KWsop_tLogMsgForISWithLogLoc>("KWsop_LogMsgForISWithLogLoc");
    ASSERT_TRUE(ref && msg);
    const char16_t* loc = u"C:\\Quorvane\\";
    DWORD id = 0;
    ASSERT_EQ(ref(&id, loc), 0);
    const std::u16string two_part =
        std::u16string(u"Setup is not able to stop service \"X\"") + u'\0' + u"Details:  due to 5" + u'\0';
    msg(id, 18, 0, u"5.1.2", 0, static_cast<WORD>(two_part.size()), two_part.data(), loc);
    const std::u16string plain = u"Copying files\r\nstep 2";
    msg(id, 2, 0, u"5.1.2", 5, static_cast<WORD>(plain.size()), plain.data(), loc);
    const std::u16string wide = u"Grüße";
    msg(id, 0, 0, u"", 6, static_cast<WORD>(wide.size() + 1), wide.c_str(), loc);

    std::string text = ReadFile(root.path() / "drive_c" / "Quorvane" / "setup.log");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 3u);
    auto after_time = [](const std::string& l) { return l.size() > 20 ? l.substr(20) : l; };
    EXPECT_EQ(after_time(lines[0]),
              "18\t0\t5.1.2\tSetup is not able to stop service \"X\" | Details:  due to 5");
    EXPECT_EQ(after_time(lines[1]), "2\t5\t5.1.2\tCopying files  step 2");
    EXPECT_EQ(after_time(lines[2]), "0\t6\t\tGrüße");
    EXPECT_EQ(lines[0][4], '-');
    EXPECT_EQ(lines[0][19], '\t');

    // A location that does not exist: no reference, and a message is dropped.
    EXPECT_NE(ref(&id, u"C:\\Missing\\"), 0);
    EXPECT_NE(msg(id, 0, 0, u"", 0, 4, u"lost", u"C:\\Missing\\"), 0);
    EXPECT_FALSE(stdfs::exists(root.path() / "drive_c" / "Missing"));
}

}  // namespace
